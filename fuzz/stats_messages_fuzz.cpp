// The statistics object fed with agent messages: the first byte picks the
// message (0 state, 1 statistics, 2 session information, 3 its trusted-
// network form), the rest is its payload. Whatever is applied must print,
// copy into an object that prints the same, and clear.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "Api/VPNStats.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "support/FuzzSupport.h"

namespace {

// Joins both printed forms in one text, so that a single string comparison covers the stream
// operator and StreamStats.
std::string Printed(VPNStats& stats)
{
    std::ostringstream out;
    out << stats;
    stats.StreamStats(out);
    return out.str();
}

// Parses the frame as the message its kind calls for and applies it only if the constructor
// reports 0. After a refused parse the statistics stay as constructed, and the caller's checks
// still run on them.
void Apply(uint8_t kind, const fuzzsupport::FramePtr& frame, VPNStats& stats)
{
    long result = 0;
    if (kind == 0) {
        CStateTlv message(result, *frame);
        if (result == 0) {
            // These only give setStateInfo somewhere to put its values; nothing here reads them.
            STATE session, mgmt;
            VPNCON_SUBSTATE subState, mgmtSubState;
            NETENV_STATE netEnv;
            NETCTRL_STATE netCtrl;
            NETWORK_TYPE netType;
            stats.setStateInfo(&message, session, subState, mgmt, mgmtSubState, netEnv, netCtrl, netType);
        }
    } else if (kind == 1) {
        CStatisticsTlv message(result, *frame);
        if (result == 0) {
            stats.setConnectionStatistics(&message);
        }
    } else {
        CSessionInfoTlv message(result, *frame);
        if (result == 0) {
            if (kind == 2) {
                stats.setSessionInfo(&message);
            } else {
                stats.setTNDInfo(message);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size == 0) {
        return 0;
    }
    // The remainder is also the row index into kIds, so it must stay below the number of rows: a
    // first byte of 6 gives kind 2.
    const uint8_t kind = data[0] % 4;
    // Rows 2 and 3 are equal on purpose: both kinds travel as session information, and only Apply
    // treats them differently.
    static const unsigned int kIds[4][2] = {{MESSAGE_ID_STATE, MESSAGE_TYPE_STATE},
                                            {MESSAGE_ID_STATISTICS, MESSAGE_TYPE_SESSION_INFO},
                                            {MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO},
                                            {MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO}};
    // A one-byte input gives an empty payload; FrameOf then does not touch the pointer, which is
    // already past the end.
    fuzzsupport::FramePtr frame = fuzzsupport::FrameOf(kIds[kind][0], kIds[kind][1], data + 1, size - 1);
    if (frame == nullptr) {
        return 0;
    }
    VPNStats stats;
    Apply(kind, frame, stats);
    VPNStats copy(stats);
    if (Printed(copy) != Printed(stats)) {
        abort();
    }
    if (!stats.ClearVPNSessionStats()) {
        abort();
    }
    // Taken after the printing and clearing calls and held until return, so the three getters
    // below run under the statistics lock.
    CManualLockGuard hold(VPNStatsBase::sm_statsLock);
    // A cleared object is not wholly empty: one protocol entry has to remain, while the route and
    // firewall lists must be empty.
    if (stats.getProtocolInfo().size() != 1 || !stats.getSecureRoutes().empty() || !stats.getFirewallInfo().empty()) {
        abort();
    }
    return 0;
}
