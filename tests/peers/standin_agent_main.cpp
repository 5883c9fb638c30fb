// The stand-in agent as a program of its own, for trying the command-line
// program by hand (scripts/run.sh): it listens on 127.0.0.1:29754 (run it
// in a private network namespace), lets the given number of full clients
// attach one after the other, exchanges the session key with each and
// answers its state request with the given state, then serves them until
// it is told to stop (SIGTERM or SIGINT). What went wrong, if anything,
// goes to standard error.
//
//   standin-agent [connected|disconnected] [clients]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/TLV/StateTlv.h"
#include "peers/StandInAgent.h"

int main(int argc, char** argv)
{
    const std::string stateName = argc > 1 ? argv[1] : "connected";
    const int clients = argc > 2 ? std::atoi(argv[2]) : 1;
    if ((stateName != "connected" && stateName != "disconnected") || clients < 1) {
        std::fprintf(stderr, "usage: standin-agent [connected|disconnected] [clients]\n");
        return 2;
    }
    const STATE state = stateName == "connected" ? STATE_CONNECTED : STATE_DISCONNECTED;

    // Taken by sigwait below; blocked before the agent's process is forked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    peers::StandInAgent::Options options;
    // Clients come when the person running it types them.
    options.limitMs = 24 * 3600 * 1000;
    peers::StandInAgent agent(options);
    for (int i = 0; i < clients; ++i) {
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(state);
    }
    if (!agent.Start()) {
        std::fprintf(stderr, "standin-agent: %s\n", agent.Finish().c_str());
        return 1;
    }
    std::printf("standin-agent: listening on 127.0.0.1:29754\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    agent.Kill();
    return 0;
}
