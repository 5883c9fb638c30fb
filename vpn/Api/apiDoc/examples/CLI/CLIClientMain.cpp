#include <cstdio>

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
    (void)argv;
    if (argc < 2) {
        usage();
        return 0;
    }
    // The commands need the API front, which is not part of this build yet.
    usage();
    return 1;
}
