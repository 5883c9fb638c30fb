// The stand-in agent as a program of its own, for trying the command-line
// program by hand (scripts/run.sh): it listens on 127.0.0.1:29754 (run it
// in a private network namespace) and serves until it is told to stop
// (SIGTERM or SIGINT). What went wrong, if anything, goes to standard error.
//
//   standin-agent [connected|disconnected] [clients]
//       the given number of full clients attach one after the other; each
//       exchanges the session key and has its state request answered with
//       the given state.
//   standin-agent session <gateway address>
//       three clients, one after the other: a connect (the agent lets the
//       attempt go to the gateway at that address, takes the start
//       parameters and reports the tunnel up), a stats request while the
//       tunnel is up (answered with a tunnel, its counters and its session
//       information, as a running agent reports them), and a disconnect
//       (Disconnecting, then Disconnected).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/ExtensibleStats.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "peers/StandInAgent.h"
#include "peers/StopSignal.h"

namespace {

void SendState(peers::StandInAgent& agent, STATE state)
{
    long rc = 0;
    CStateTlv message(rc);
    message.setSessionState(state);
    agent.Send(message);
}

// What an agent reports of an up tunnel: one TLS tunnel, a few minutes of
// traffic and a split-include session. Sent ahead of the state answer, so
// the figures are in when the client asks for them.
void SendTunnelReport(peers::StandInAgent& agent)
{
    long rc = 0;
    CStateTlv state(rc);
    state.setSessionState(STATE_CONNECTED);
    state.setTunnelCount(1);
    state.addTunnelState(STATE_CONNECTED);
    state.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS_1_2);
    state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(1));
    state.addTunnelComprAlgorithm(COMPR_DEFLATE);
    agent.Send(state);

    CExtensibleStats counters(rc);
    counters.AddUserVisibleStat(1, 5, 184320);  // bytes sent
    counters.AddUserVisibleStat(1, 6, 2621440);  // bytes received
    counters.Aggregate();
    counters.SetUserVisibleStat(STAT_SUBCATEGORY_TOTAL, 21, 754);  // seconds connected
    CStatisticsTlv statistics(rc);
    statistics.SetStatisticsInfo(counters);
    agent.Send(statistics);

    CSessionInfoTlv info(rc);
    info.setClientIPv4Addr("10.10.0.5");
    info.setSGHostName("vpn.example.com");
    info.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_INCLUDE);
    info.SetProfileName("sample");
    agent.Send(info);
}

void ScriptSession(peers::StandInAgent& agent, const std::string& gatewayAddress)
{
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
    agent.AnswerConnectHost(true, gatewayAddress).Expect(MESSAGE_ID_START_PARAMETERS);
    SendState(agent, STATE_CONNECTED);
    agent.ExpectClientGone();
    agent.ExpectClient(0x111D).ExchangeKey();
    SendTunnelReport(agent);
    agent.AnswerState(STATE_CONNECTED).ExpectClientGone();
    agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_CONNECTED)
        .Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT);
    SendState(agent, STATE_DISCONNECTING);
    SendState(agent, STATE_DISCONNECTED);
    agent.ExpectClientGone();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "connected";
    const bool session = mode == "session" && argc == 3;
    const int clients = !session && argc > 2 ? std::atoi(argv[2]) : 1;
    if (!session && ((mode != "connected" && mode != "disconnected") || clients < 1)) {
        std::fprintf(stderr,
                     "usage: standin-agent [connected|disconnected] [clients]\n"
                     "       standin-agent session <gateway address>\n");
        return 2;
    }

    const sigset_t stop = peers::BlockStopSignals();

    peers::StandInAgent::Options options;
    // Clients come when the person running it types them.
    options.limitMs = 24 * 3600 * 1000;
    peers::StandInAgent agent(options);
    if (session) {
        ScriptSession(agent, argv[2]);
    } else {
        const STATE state = mode == "connected" ? STATE_CONNECTED : STATE_DISCONNECTED;
        for (int i = 0; i < clients; ++i) {
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(state);
        }
    }
    if (!agent.Start()) {
        std::fprintf(stderr, "standin-agent: %s\n", agent.Finish().c_str());
        return 1;
    }
    std::printf("standin-agent: listening on 127.0.0.1:29754\n");
    std::fflush(stdout);
    peers::WaitForStopSignal(stop);
    agent.Kill();
    return 0;
}
