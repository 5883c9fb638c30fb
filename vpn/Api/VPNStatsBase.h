#pragma once
// Everything the client can show about the current VPN session, as text: a
// value under each of the fixed label keys of VPNStats (timers and counters
// in the statistics map, the rest in the session map), the secure and
// non-secure routes, one entry per tunnel and the firewall rules. The agent
// link owns one object for the whole run and fills it on the IPC thread from
// the agent's state, statistics and session-info messages; every other
// thread works on copies. Values are formatted when stored, so a reader
// never interprets one; a label without a value reads as NotAvailable.
//
// Locking: sm_statsLock is one recursive lock for every statistics object.
// A copy, a printout, each value access and each whole message are done
// under it, so a copy sees all or none of one message. The lists and the
// maps themselves go only to a caller that holds the lock, for as long as it
// uses them. A value's reference stays valid while the object is not
// changed: read it on a copy the reader owns, or copy it under the lock.

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <string>

#include "Api/FirewallInfo.h"
#include "Api/ProtocolInfo.h"
#include "Api/RouteInfo.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"

class CExtensibleStats;
class CSessionInfoTlv;
class CStatisticsTlv;

// The words of the session-disconnect text; each is also its catalogue id.
extern const char* const STR_SESSION_DISCONNECT_DAY;  // "%u Day"
extern const char* const STR_SESSION_DISCONNECT_DAYS;  // "%u Days"
extern const char* const STR_SESSION_DISCONNECT_HOUR;  // "%u Hour"
extern const char* const STR_SESSION_DISCONNECT_HOURS;  // "%u Hours"
extern const char* const STR_SESSION_DISCONNECT_MINUTE;  // "%u Minute"
extern const char* const STR_SESSION_DISCONNECT_MINUTES;  // "%u Minutes"
extern const char* const STR_SESSION_DISCONNECT_SECONDS;  // "Less Than 1 Minute"
extern const char* const STR_SESSION_DISCONNECT_REMAINING;  // "%s Remaining"
extern const char* const STR_SESSION_DISCONNECT_REMAINING_2;  // "%s %s Remaining"
extern const char* const STR_SESSION_DISCONNECT_EXPIRING;  // "Session Expiring"

// The plural-aware translation of the pair for count, formatted with count;
// at most 19 characters.
std::string formatSessionDisconnectFragment(uint32_t count, const char* singular, const char* plural);

class VPNStatsBase {
public:
    typedef std::map<std::string, std::string> StatsMap;
    typedef std::list<RouteInfo*> RouteList;
    typedef std::list<ProtocolInfo*> ProtocolList;
    typedef std::list<FirewallInfo*> FirewallList;

    VPNStatsBase();
    VPNStatsBase(const VPNStatsBase& other);
    // Deep copy under the lock; self-assignment changes nothing.
    VPNStatsBase& operator=(const VPNStatsBase& other);
    virtual ~VPNStatsBase();

    void init();

    // The statistics map's value even when empty, else a non-empty session
    // value, else NotAvailable. Never fails. The reference is for a copy the
    // caller owns; on an object another thread fills, copy the text under
    // sm_statsLock.
    const std::string& getStatValue(const std::string& label);
    // Replaces any earlier value of label in map (one of this object's maps).
    void setStatValue(StatsMap& map, const std::string& label, std::string value);
    // The same on the statistics map.
    void setStatValue(const std::string& label, std::string value);

    // The maps themselves, for a caller that holds sm_statsLock for as long
    // as it uses them.
    StatsMap& getStatsMap() REQUIRES(sm_statsLock) { return m_statsMap; }
    StatsMap& getSessionStatsMap() REQUIRES(sm_statsLock) { return m_sessionStatsMap; }

    // The lists themselves, for a caller that holds sm_statsLock for as long
    // as it uses them (a message on another thread replaces the entries).
    RouteList& getSecureRoutes() REQUIRES(sm_statsLock);
    RouteList& getNonsecureRoutes() REQUIRES(sm_statsLock);
    ProtocolList& getProtocolInfo() REQUIRES(sm_statsLock);
    FirewallList& getFirewallInfo() REQUIRES(sm_statsLock);

    // Delete every entry of one list, under the lock.
    void clearSecureRoutes();
    void clearNonSecureRoutes();
    void clearProtocolInfo();
    void clearFirewallInfo();

    // Replaces the four lists by deep copies of other's, in other's order,
    // under the lock.
    void synchronizeLists(const VPNStatsBase& other);

    // Under the lock: the IPC thread clears the flag while a client thread
    // copies the statistics.
    bool hasSessionInfo() const;
    void setDisconnected();

    // The 47 key texts in table order, then a null entry.
    static const char* const* getVpnStatsStringTable() { return sm_pVpnStatsStringTable; }

    // --- Filling from the agent's messages (IPC thread) ---
    // Applies a state message: session state (with the aggregate tunnel
    // state), network facts, state texts, appliance status, one protocol
    // entry per tunnel. The outputs feed the agent link's own state mirror.
    // False when the last tunnel's attributes could not be read.
    bool setStateInfo(CStateTlv* message, STATE& sessionState, VPNCON_SUBSTATE& sessionSubState,
                      STATE& mgmtTunState, VPNCON_SUBSTATE& mgmtTunSubState, NETENV_STATE& netEnv,
                      NETCTRL_STATE& netCtrl, NETWORK_TYPE& netType);
    void setConnectionStatistics(CStatisticsTlv* message);
    void setIndividualStats(CExtensibleStats* stats);
    // Counters 0, connected time 00:00:00, session disconnect "None".
    bool ClearConnectionStatistics();
    // Ends a session: counters cleared, addresses, modes and names not
    // available, one inactive-state protocol entry, no routes or rules.
    bool ClearVPNSessionStats();
    void setClientOperatingMode(uint32_t operatingMode);
    // Applies a session-info message whole.
    void setSessionInfo(CSessionInfoTlv* message);
    // Applies only the trusted-network-detection and always-on settings.
    void setTNDInfo(CSessionInfoTlv& message);
    bool IsFirewallInfoEqual(VPNStatsBase& other);

    // The counters only: header, "VPN Stats" and the statistics map.
    void StreamStats(std::ostream& out);

    static CManualLock sm_statsLock;
    // The not-available text: the translation of "Not Available", set by
    // every construction of a statistics object (empty before).
    static std::string NotAvailable;

private:
    friend std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats);

    // setStateInfo's steps, under sm_statsLock.
    void readSessionState(CStateTlv& message, STATE& sessionState, VPNCON_SUBSTATE& sessionSubState,
                          unsigned int& tunnelCount) REQUIRES(sm_statsLock);
    void readNetworkState(CStateTlv& message, NETENV_STATE& env, NETCTRL_STATE& ctrl, NETENV_STATE& netEnv,
                          NETCTRL_STATE& netCtrl, NETWORK_TYPE& netType) REQUIRES(sm_statsLock);
    void readMgmtTunnelState(CStateTlv& message, NETENV_STATE env, STATE& mgmtTunState,
                             VPNCON_SUBSTATE& mgmtTunSubState) REQUIRES(sm_statsLock);
    void readKWNState(CStateTlv& message) REQUIRES(sm_statsLock);
    bool readTunnelProtocols(CStateTlv& message, unsigned int tunnelCount) REQUIRES(sm_statsLock);
    // Applies an empty statistics map; false when it cannot be built.
    bool applyEmptyStatistics();
    // setSessionInfo's steps, under sm_statsLock.
    void readSecureRoutes(CSessionInfoTlv& message, int familyIndex) REQUIRES(sm_statsLock);
    void readNonsecureRoutes(CSessionInfoTlv& message, int familyIndex) REQUIRES(sm_statsLock);
    void readFirewallRules(CSessionInfoTlv& message) REQUIRES(sm_statsLock);
    void readOperatingMode(CSessionInfoTlv& message) REQUIRES(sm_statsLock);
    // The header line, an empty line and "VPN Stats".
    static void streamHeader(std::ostream& out);
    void streamRoutes(std::ostream& out, const RouteList& routes, const char* heading, uint32_t applied);

    static const char* const sm_pVpnStatsStringTable[48];

    // Every field is under sm_statsLock: the IPC thread fills the agent
    // link's instance while client threads copy and print it.
    StatsMap m_statsMap GUARDED_BY(sm_statsLock);
    StatsMap m_sessionStatsMap GUARDED_BY(sm_statsLock);
    std::string m_stateText GUARDED_BY(sm_statsLock);
    std::string m_mgmtTunStateText GUARDED_BY(sm_statsLock);
    bool m_bHasSessionInfo GUARDED_BY(sm_statsLock);
    RouteList m_secureRoutes GUARDED_BY(sm_statsLock);
    // Routes the agent applied per family (IPv4, IPv6); may exceed the list.
    uint16_t m_appliedSecureRouteCount[2] GUARDED_BY(sm_statsLock);
    RouteList m_nonsecureRoutes GUARDED_BY(sm_statsLock);
    uint16_t m_appliedNonsecureRouteCount[2] GUARDED_BY(sm_statsLock);
    ProtocolList m_protocolInfo GUARDED_BY(sm_statsLock);
    FirewallList m_firewallInfo GUARDED_BY(sm_statsLock);
};

// The full printout: state, counters, protocols, tunnel modes, routes and
// firewall rules.
std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats);
