// The stand-in gateway as a program of its own, for trying the command-line
// program by hand (scripts/run.sh): it makes a CA and a server certificate
// for the given name in the directory (the CA is <directory>/ca.pem, for the
// client to trust), listens on <address>:443 (run it in a private network
// namespace) and serves one login, then stays up until it is told to stop
// (SIGTERM or SIGINT). The login: the first post gets the sign-in form
// (user name, password and the groups "Staff" and "Contractors"), the
// second the completed authentication with a session token. Whatever the
// client asked that the script did not foresee goes to standard error.
//
//   standin-gateway <directory> <server name> [address]

#include <cstdio>
#include <string>

#include "peers/StandInGateway.h"
#include "peers/StopSignal.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: standin-gateway <directory> <server name> [address]\n");
        return 2;
    }
    const sigset_t stop = peers::BlockStopSignals();

    peers::GatewayPki pki;
    const std::string failure = peers::MakeGatewayPki(argv[1], argv[2], pki);
    if (!failure.empty()) {
        std::fprintf(stderr, "standin-gateway: %s\n", failure.c_str());
        return 1;
    }
    peers::StandInGateway::Options options;
    options.address = argc > 3 ? argv[3] : "127.0.0.1";
    options.port = 443;
    peers::StandInGateway gateway(pki, options);
    gateway
        .On("POST", "/",
            peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument(
                "auth-request",
                "<auth id=\"main\"><message>Please enter your username and password.</message>"
                "<form method=\"post\" action=\"/\">"
                "<input type=\"text\" name=\"username\" label=\"Username:\"/>"
                "<input type=\"password\" name=\"password\" label=\"Password:\"/>"
                "<select name=\"group_list\" label=\"GROUP:\"><option>Staff</option>"
                "<option>Contractors</option></select></form></auth>")))
        .On("POST", "/",
            peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument(
                "complete",
                "<auth id=\"success\"><message>Welcome.</message></auth>"
                "<session-token>STAND-IN-SESSION</session-token>"
                "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
                "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>")));
    if (!gateway.Start()) {
        std::fprintf(stderr, "standin-gateway: %s\n", gateway.Finish().c_str());
        return 1;
    }
    std::printf("standin-gateway: listening on %s\n", gateway.Url().c_str());
    std::fflush(stdout);
    peers::WaitForStopSignal(stop);
    const std::string report = gateway.Finish();
    if (!report.empty()) {
        std::fprintf(stderr, "standin-gateway: %s\n", report.c_str());
    }
    return 0;
}
