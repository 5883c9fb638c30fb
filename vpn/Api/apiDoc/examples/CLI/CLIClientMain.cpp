#include <cstdio>
#include <cstring>
#include <string>

#include "CLIClientImpl.h"
#include "Common/Utility/SecureWipe.h"

namespace {

void usage()
{
    std::printf(
        "usage: example [connect <host> <username> <pswd>, disconnect, stats, state, "
        "hosts, defaultHost, showGroups <host>]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        usage();
        return 0;
    }
    // The password is copied and then overwritten in the argument vector,
    // so the process list does not show it for the whole run.
    std::string password;
    if (argc >= 5 && std::strcmp(argv[1], "connect") == 0) {
        password = argv[4];
        SecureWipe(argv[4], std::strlen(argv[4]));
    }

    int status = 0;
    {
        CLIClientImpl client(CLIClientImpl::Limits::FromEnvironment());
        bool runLoop = true;
        bool unreachable = false;
        const std::string command = argv[1];
        if (command == "hosts" || command == "defaultHost") {
            if (command == "hosts") {
                client.printHostList();
            } else {
                client.printDefaultHost();
            }
        } else if (!client.attach(ClientType_CLI, true, true)) {
            std::printf("Failed to contact vpn service, check log\n");
            std::fflush(stdout);
            // Ends through the client's destructor rather than exit(), so
            // the agent link's thread is collected before the process ends.
            unreachable = true;
        } else {
            if (command == "connect" && argc >= 5) {
                client.connect(argv[2], argv[3], password, argc == 6 ? argv[5] : "");
            } else if (command == "disconnect") {
                client.disconnect();
            } else if (command == "stats") {
                client.getStats();
            } else if (command == "state") {
                client.showState();
            } else if (command == "showGroups" && argc == 3) {
                client.showGroups(argv[2]);
            } else {
                usage();
                runLoop = false;
            }
            if (runLoop) {
                client.ProcessEvents();
            }
            client.detach();
        }
        status = unreachable || client.hasFailed() ? 1 : 0;
    }
    if (!password.empty()) {
        SecureWipe(&password[0], password.size());
    }
    return status;
}
