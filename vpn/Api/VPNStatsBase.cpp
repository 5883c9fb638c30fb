/*
 * Stores the connection's statistics as label and value rows plus lists of routes, protocols and
 * firewall rules, and prints them. State messages, statistics messages and session information
 * each enter through their own setter, which turns the message's fields into translated text.
 * Counters go to one map and session values to another; getStatValue searches both. A single
 * class-wide lock guards the maps, the lists and the shared not-available text. A state message
 * that reports connecting empties the session map, so session information has to be applied after
 * it.
 */
#include "Api/VPNStatsBase.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "Api/VPNStateTexts.h"
#include "Api/VPNStats.h"
#include "Common/ExtensibleStats.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/safe_string.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "include/ProductVersion.h"
#include "include/ResultCodes.h"

// These are catalogue ids as well as formats. The %u texts come in singular and plural pairs for
// formatSessionDisconnectFragment; the %s texts take one or two finished fragments, so a
// translation must keep its placeholders.
const char* const STR_SESSION_DISCONNECT_DAY = "%u Day";
const char* const STR_SESSION_DISCONNECT_DAYS = "%u Days";
const char* const STR_SESSION_DISCONNECT_HOUR = "%u Hour";
const char* const STR_SESSION_DISCONNECT_HOURS = "%u Hours";
const char* const STR_SESSION_DISCONNECT_MINUTE = "%u Minute";
const char* const STR_SESSION_DISCONNECT_MINUTES = "%u Minutes";
const char* const STR_SESSION_DISCONNECT_SECONDS = "Less Than 1 Minute";
const char* const STR_SESSION_DISCONNECT_REMAINING = "%s Remaining";
const char* const STR_SESSION_DISCONNECT_REMAINING_2 = "%s %s Remaining";
const char* const STR_SESSION_DISCONNECT_EXPIRING = "Session Expiring";

// One lock serves every object, so copying from one object to another needs no lock order. It has
// to be re-entrant: setStateInfo, for example, holds it while calling setStatValue, which takes it
// again.
CManualLock VPNStatsBase::sm_statsLock;
// Set by every construction of a statistics object, under sm_statsLock: all
// objects share the text of the latest one.
std::string VPNStatsBase::NotAvailable;

// Holds 47 labels and a closing nullptr, in the order in which VPNStats defines its constants. An
// added label needs a new row and a larger array size.
const char* const VPNStatsBase::sm_pVpnStatsStringTable[48] = {
    "Connection State: ",
    "Time Connected: ",
    "Bytes Sent: ",
    "Bytes Received: ",
    "Packets Sent: ",
    "Packets Received: ",
    "Control Bytes Sent: ",
    "Control Bytes Received: ",
    "Control Packets Sent: ",
    "Control Packets Received: ",
    "Encrypted Bytes Sent: ",
    "Encrypted Bytes Received: ",
    "Encrypted Packets Sent: ",
    "Encrypted Packets Received: ",
    "Compressed Bytes Sent: ",
    "Compressed Bytes Received: ",
    "Compressed Packets Sent: ",
    "Compressed Packets Received: ",
    "Inbound Discarded Packets: ",
    "Outbound Discarded Packets: ",
    "Inbound Bypassed Packets: ",
    "Outbound Bypassed Packets: ",
    "Client Address (IPv4): ",
    "Server Address: ",
    "Client Address (IPv6): ",
    "Connected To: ",
    "Proxy Address: ",
    "Proxy Host Name: ",
    "Proxy Port: ",
    "Connection Mode (IPv4):",
    "Connection Mode (IPv6):",
    "Dynamic Tunnel Exclusion:",
    "Dynamic Tunnel Inclusion:",
    "Enabled",
    "Disabled",
    "Unconfirmed",
    "FIPS Mode:",
    "Trusted Network Detection:",
    "Always On:",
    "Network Status:",
    "DAP Message:",
    "Appliance:",
    "VDL Status:",
    "Administrative Domain:",
    "Profile Name:",
    "Session Disconnect: ",
    "Management Connection State: ",
    nullptr,
};

namespace {

const char* const kIndent = "    ";
// Index 0 is IPv4 and index 1 is IPv6. The same index selects the applied route counts and, in
// setSessionInfo, the tunnelling mode label, so the order here must not change alone.
const ADDR_FAMILY kFamilies[2] = {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6};

std::string EnabledText(bool enabled)
{
    return VPNStats::getTranslatedLabel(enabled ? VPNStats::Enabled : VPNStats::Disabled);
}

// The lists own their entries through plain pointers, so each entry is deleted before the list is
// emptied; clear() alone would leak them. A null entry does no harm, since deleting a null pointer
// has no effect.
template <typename List>
void DeleteEntries(List& list)
{
    for (auto* entry : list) {
        delete entry;
    }
    list.clear();
}

// Makes a deep copy, so that each object can delete its own entries. The destination is emptied
// first, which means the two lists must be different ones. Null entries are left out, so the copy
// can be shorter than the source.
template <typename Entry>
void CopyEntries(const std::list<Entry*>& source, std::list<Entry*>& destination)
{
    DeleteEntries(destination);
    for (const Entry* entry : source) {
        if (entry != nullptr) {
            destination.push_back(new Entry(*entry));
        }
    }
}

// ProtocolInfo and RouteInfo copy from a pointer.
template <>
void CopyEntries<ProtocolInfo>(const std::list<ProtocolInfo*>& source, std::list<ProtocolInfo*>& destination)
{
    DeleteEntries(destination);
    for (const ProtocolInfo* entry : source) {
        if (entry != nullptr) {
            destination.push_back(new ProtocolInfo(entry));
        }
    }
}

template <>
void CopyEntries<RouteInfo>(const std::list<RouteInfo*>& source, std::list<RouteInfo*>& destination)
{
    DeleteEntries(destination);
    for (const RouteInfo* entry : source) {
        if (entry != nullptr) {
            destination.push_back(new RouteInfo(entry));
        }
    }
}

// The counters of the statistics message, in the order they are stored.
struct CounterKey {
    StatType type;
    // Holds the label's address and not its text, because the strings are defined in another
    // source file and may not be constructed yet when this table is set up. They are read only
    // when statistics are applied.
    const std::string* label;
};

// Each row names its type explicitly, so row order and type number are independent: types 1 to 4,
// the encrypted counters, come after 5 to 12. The 20 rows cover types 1 to 20 once each.
const CounterKey kCounters[] = {
    {5, &VPNStats::BytesSent},
    {6, &VPNStats::BytesReceived},
    {7, &VPNStats::PacketsSent},
    {8, &VPNStats::PacketsReceived},
    {9, &VPNStats::ControlBytesSent},
    {10, &VPNStats::ControlBytesReceived},
    {11, &VPNStats::ControlPacketsSent},
    {12, &VPNStats::ControlPacketsReceived},
    {1, &VPNStats::EncryptedBytesSent},
    {2, &VPNStats::EncryptedBytesReceived},
    {3, &VPNStats::EncryptedPacketsSent},
    {4, &VPNStats::EncryptedPacketsReceived},
    {13, &VPNStats::CompressedBytesSent},
    {14, &VPNStats::CompressedBytesReceived},
    {15, &VPNStats::CompressedPacketsSent},
    {16, &VPNStats::CompressedPacketsReceived},
    {17, &VPNStats::InboundDiscarded},
    {18, &VPNStats::OutboundDiscarded},
    {19, &VPNStats::InboundBypassed},
    {20, &VPNStats::OutboundBypassed},
};

// These two are read from the user-visible category and shown as times, so they stay out of
// kCounters, whose rows are read from the aggregated category and printed as plain numbers.
const StatType kTimeConnectedType = 21;
const StatType kSessionDisconnectType = 22;

std::string ClockText(unsigned long long seconds)
{
    const uint32_t hours = static_cast<uint32_t>(seconds / 3600);
    const uint32_t minutes = static_cast<uint32_t>((seconds % 3600) / 60);
    const uint32_t rest = static_cast<uint32_t>(seconds % 60);
    char text[64];
    // The days field appears only from 24 hours on. 3661 seconds give "01:01:01"; 90061 seconds
    // are 25 hours, 1 minute and 1 second and give "01:01:01:01".
    if (hours < 24) {
        safe_snprintfA(text, sizeof(text), "%02u:%02u:%02u", hours, minutes, rest);
    } else {
        safe_snprintfA(text, sizeof(text), "%02u:%02u:%02u:%02u", hours / 24, hours % 24, minutes, rest);
    }
    return text;
}

// Days and hours, hours and minutes, or one piece alone; minutes are not
// shown next to days.
std::string SessionDisconnectText(unsigned long long seconds)
{
    // Splits the time into days, the hours within the day and the minutes within the hour, then
    // keeps the largest non-zero unit and at most the one directly below it. 93600 seconds are 1
    // day and a rest of 7200, so the English text is "1 Day 2 Hours Remaining".
    const uint32_t days = static_cast<uint32_t>(seconds / 86400);
    const unsigned long long dayRest = seconds % 86400;
    const uint32_t hours = static_cast<uint32_t>(dayRest / 3600);
    const uint32_t minutes = static_cast<uint32_t>((seconds % 3600) / 60);
    std::string first;
    std::string second;
    if (days != 0) {
        first =
            formatSessionDisconnectFragment(days, STR_SESSION_DISCONNECT_DAY, STR_SESSION_DISCONNECT_DAYS);
        // With days shown, a rest below one hour is dropped: 88200 seconds are 1 day and 30
        // minutes but read "1 Day Remaining".
        if (dayRest >= 3600) {
            second = formatSessionDisconnectFragment(hours, STR_SESSION_DISCONNECT_HOUR,
                                                     STR_SESSION_DISCONNECT_HOURS);
        }
    } else if (dayRest >= 3600) {
        first =
            formatSessionDisconnectFragment(hours, STR_SESSION_DISCONNECT_HOUR, STR_SESSION_DISCONNECT_HOURS);
        if (seconds % 3600 >= 60) {
            second = formatSessionDisconnectFragment(minutes, STR_SESSION_DISCONNECT_MINUTE,
                                                     STR_SESSION_DISCONNECT_MINUTES);
        }
    } else if (seconds % 3600 >= 60) {
        first = formatSessionDisconnectFragment(minutes, STR_SESSION_DISCONNECT_MINUTE,
                                                STR_SESSION_DISCONNECT_MINUTES);
    } else if (seconds % 60 != 0) {
        // Reached only when there is no full minute, so 45 seconds read "Less Than 1 Minute
        // Remaining", while 61 seconds have already become "1 Minute Remaining".
        first = Translated(STR_SESSION_DISCONNECT_SECONDS);
    }

    // An input of 0 fills no fragment and gets the expiring text. A message without this value
    // does not come here; setIndividualStats handles that case itself.
    if (first.empty()) {
        return Translated(STR_SESSION_DISCONNECT_EXPIRING);
    }
    // The number of fragments selects the sentence, so that the arguments added below match its
    // placeholders. The fragments are translated already; the sentence around them is translated
    // last, which lets a language place them where it needs them.
    MsgWithArg sentence(second.empty() ? STR_SESSION_DISCONNECT_REMAINING
                                       : STR_SESSION_DISCONNECT_REMAINING_2);
    sentence.addArgument(first);
    if (!second.empty()) {
        sentence.addArgument(second);
    }
    std::string text;
    MsgCatalog::getMessage(sentence, text, true);
    return text;
}

std::string TunnelingModeText(TUNNELING_MODE mode)
{
    static const char* const kModes[] = {"Tunnel All Traffic",
                                         "Split Include",
                                         "Split Exclude",
                                         "Application Tunnel",
                                         "Drop All Traffic",
                                         "Bypass All Traffic",
                                         "N/A"};
    // The mode's number is the index, so the array has to follow the order of TUNNELING_MODE.
    // Valid indexes are 0 to 6; a larger number from a message, such as 7, reads "Undefined" and
    // does not reach past the array.
    const char* text = mode < sizeof(kModes) / sizeof(kModes[0]) ? kModes[mode] : "Undefined";
    return VPNStats::getTranslatedLabel(text);
}

unsigned int CountAttributes(const CTLV& message, unsigned short type)
{
    unsigned int found = 0;
    const unsigned int count = message.GetAttributeCount();
    for (unsigned int index = 0; index < count; ++index) {
        unsigned short foundType = 0;
        // An attribute whose type cannot be read is not counted, and the walk goes on to the next
        // one.
        if (message.GetType(index, foundType) == 0 && foundType == type) {
            ++found;
        }
    }
    return found;
}

// A list read the way the session-info message hands it out: a size query,
// then a read into a buffer of that size. records/count describe what was
// read; count never claims more records than the buffer holds.
struct RecordBuffer {
    std::vector<unsigned char> bytes;
    // Points into bytes, so it is valid only until the buffer is filled again. The route readers
    // use one buffer for two lists and therefore append the first list's routes before reading the
    // second.
    const unsigned char* records = nullptr;
    unsigned int count = 0;
};

enum class SizeQuery
{
    Read,  // records (possibly none) are in the buffer
    Absent,  // the message has no such list
    Failed  // logged
};

// Status is the message's list structure and Getter a call that fills it. recordOffset is where
// the records start behind the header and recordSize the length of one record; together they let
// one function read routes, routes with host names and firewall rules.
template <typename Status, typename Getter>
SizeQuery ReadRecords(Getter get, const char* getterName, bool absentIsQuiet, unsigned int recordOffset,
                      unsigned int recordSize, RecordBuffer& out)
{
    unsigned int size = 0;
    // The null pointer asks for the size alone. The expected answer is the insufficient-buffer
    // code with size filled in, so even a return of 0 counts as a failure here.
    long rc = get(static_cast<Status*>(nullptr), size);
    // For a list that may normally be missing, the caller sets absentIsQuiet and nothing is
    // logged. Without it the same code falls through to the check below and is logged as an error.
    if (rc == TLV_ERROR_NO_ATTRIBUTE && absentIsQuiet) {
        return SizeQuery::Absent;
    }
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', getterName, rc);
        return SizeQuery::Failed;
    }
    // The buffer is at least as long as the header, even if the message reports a smaller size.
    // This keeps the subtraction below from wrapping around to a huge number of records.
    out.bytes.assign(size < recordOffset ? recordOffset : size, 0);
    unsigned int room = size;
    rc = get(reinterpret_cast<Status*>(out.bytes.data()), room);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', getterName, rc);
        return SizeQuery::Failed;
    }
    uint16_t count = 0;
    memcpy(&count, out.bytes.data(), sizeof(count));
    // The count in the header is held against the space really read. With a header of 4 bytes,
    // records of 20 and a buffer of 64 bytes, 60 / 20 gives 3, so a header that claims 5 records
    // still yields 3.
    const size_t fits = (out.bytes.size() - recordOffset) / recordSize;
    out.count = count < fits ? count : static_cast<unsigned int>(fits);
    out.records = out.bytes.data() + recordOffset;
    return SizeQuery::Read;
}

// Appends one route per ROUTE (or DYN_ROUTE) record; an address the
// address class refuses ends the walk of this buffer.
void AppendRoutes(const RecordBuffer& buffer, unsigned int recordSize, bool withHostNames,
                  VPNStatsBase::RouteList& routes)
{
    for (unsigned int i = 0; i < buffer.count; ++i) {
        const unsigned char* record = buffer.records + static_cast<size_t>(recordSize) * i;
        ROUTE route;
        // The record lies at some byte position in the buffer, so it is copied into an aligned
        // structure before use. For DYN_ROUTE records this also requires that the structure starts
        // with the same fields as ROUTE.
        memcpy(&route, record, sizeof(route));
        long rc = 0;
        // The length tells the address class how many bytes to use: 16 when isIPv6 is exactly 1,
        // and 4 for every other value.
        CIPAddr address(rc, route.address, route.isIPv6 == 1 ? 16u : 4u);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CIPAddr", rc);
            // Routes appended before the refused one stay in the list. The list can then be
            // shorter than the applied count, which streamRoutes reports in its note.
            return;
        }
        std::string network = address.getIPAddrStr();
        std::string subnet = std::to_string(static_cast<unsigned int>(route.prefixLength));
        if (!withHostNames) {
            routes.push_back(new RouteInfo(network, subnet));
            continue;
        }
        // The names are copied within their field even when it lacks its NUL.
        const char* names = reinterpret_cast<const char*>(record + offsetof(DYN_ROUTE, hostNames));
        std::string hostNames(names, strnlen(names, sizeof(DYN_ROUTE::hostNames)));
        routes.push_back(new RouteInfo(network, subnet, hostNames));
    }
}

}  // namespace

std::string formatSessionDisconnectFragment(uint32_t count, const char* singular, const char* plural)
{
    std::string format;
    // The catalogue chooses between the two forms by count and returns the format, which must keep
    // its %u. A count of 2 with the day texts gives "2 Days" in English. The finished fragment has
    // room for 19 characters and the closing NUL.
    MsgCatalog::getMessage(singular, plural, count, format);
    char text[20];
    safe_snprintfA(text, sizeof(text), format.c_str(), count);
    return text;
}

// --- The store ---

VPNStatsBase::VPNStatsBase()
    : m_bHasSessionInfo(false), m_appliedSecureRouteCount{0, 0}, m_appliedNonsecureRouteCount{0, 0}
{
    init();
}

VPNStatsBase::VPNStatsBase(const VPNStatsBase& other)
    : m_bHasSessionInfo(false), m_appliedSecureRouteCount{0, 0}, m_appliedNonsecureRouteCount{0, 0}
{
    // The object is made valid first, with empty lists and a not-available text in place. The
    // assignment below can then delete the old lists and copy the rows as it would for any
    // existing object.
    init();
    *this = other;
}

VPNStatsBase& VPNStatsBase::operator=(const VPNStatsBase& other)
{
    // Without this check an object assigned to itself would lose its lists, because CopyEntries
    // empties the destination before it reads the source.
    if (this == &other) {
        return *this;
    }
    // The lock covers the source as well, since all objects share it. It is held across maps,
    // flag, counts and lists, so the copy shows one moment and not a mixture of two messages.
    CManualLockGuard hold(sm_statsLock);
    m_statsMap = other.m_statsMap;
    m_sessionStatsMap = other.m_sessionStatsMap;
    m_bHasSessionInfo = other.m_bHasSessionInfo;
    m_stateText = other.m_stateText;
    m_mgmtTunStateText = other.m_mgmtTunStateText;
    for (int i = 0; i < 2; ++i) {
        m_appliedSecureRouteCount[i] = other.m_appliedSecureRouteCount[i];
        m_appliedNonsecureRouteCount[i] = other.m_appliedNonsecureRouteCount[i];
    }
    synchronizeLists(other);
    return *this;
}

VPNStatsBase::~VPNStatsBase()
{
    // Waits until a copy or printout on another thread is done with these entries before deleting
    // them.
    CManualLockGuard hold(sm_statsLock);
    DeleteEntries(m_protocolInfo);
    DeleteEntries(m_secureRoutes);
    DeleteEntries(m_nonsecureRoutes);
    DeleteEntries(m_firewallInfo);
}

namespace {

// Every not-available text there has been, kept for the life of the
// process: getStatValue hands out references that callers read after the
// statistics lock is released, so a text it has handed out never changes
// or goes away, even when a new translation replaces it. Call with
// sm_statsLock held.
const std::string* InternedNotAvailable(const std::string& text)
{
    // The set is allocated and not deleted, so its strings outlive static destruction too.
    // Inserting into a std::set does not move existing elements, and inserting a text it already
    // has returns the old element, so switching back to an earlier language adds nothing.
    static std::set<std::string>* texts = new std::set<std::string>();
    return &*texts->insert(text).first;
}

// Null until the first statistics object is constructed. Each constructor runs init(), which sets
// it, so the methods of an existing object may follow it without a check.
const std::string* g_notAvailable = nullptr;

// A copy of the current not-available text, read under the lock.
std::string notAvailableText()
{
    CManualLockGuard hold(VPNStatsBase::sm_statsLock);
    return *g_notAvailable;
}

}  // namespace

void VPNStatsBase::init()
{
    // Every construction follows the current translation, for every object.
    const std::string translated = Translated(UITranslator::NotAvailable.c_str());
    {
        CManualLockGuard hold(sm_statsLock);
        // The pointer moves only when the translation differs from the current one. References to
        // the earlier text stay valid, because the set still holds it; NotAvailable is overwritten
        // in place.
        if (g_notAvailable == nullptr || *g_notAvailable != translated) {
            g_notAvailable = InternedNotAvailable(translated);
            NotAvailable = translated;
        }
        m_bHasSessionInfo = false;
        m_appliedSecureRouteCount[0] = m_appliedSecureRouteCount[1] = 0;
        m_appliedNonsecureRouteCount[0] = m_appliedNonsecureRouteCount[1] = 0;
    }
}

bool VPNStatsBase::hasSessionInfo() const
{
    // The flag turns true in setSessionInfo and false in setDisconnected. Clearing the session
    // statistics does not change it, and a copied object takes over the source's flag.
    CManualLockGuard hold(sm_statsLock);
    return m_bHasSessionInfo;
}

void VPNStatsBase::setDisconnected()
{
    CManualLockGuard hold(sm_statsLock);
    // Only the flag changes here. Rows and lists keep their last values until they are cleared or
    // a new message replaces them.
    m_bHasSessionInfo = false;
}

const std::string& VPNStatsBase::getStatValue(const std::string& label)
{
    CManualLockGuard hold(sm_statsLock);
    // The statistics map wins if a label is in both maps. Its value is returned even when empty,
    // whereas an empty session value is treated as missing, as happens with the empty state text
    // for some network waits.
    auto stat = m_statsMap.find(label);
    if (stat != m_statsMap.end()) {
        return stat->second;
    }
    auto session = m_sessionStatsMap.find(label);
    if (session != m_sessionStatsMap.end() && !session->second.empty()) {
        return session->second;
    }
    return *g_notAvailable;
}

void VPNStatsBase::setStatValue(StatsMap& map, const std::string& label, std::string value)
{
    CManualLockGuard hold(sm_statsLock);
    // Erasing first makes the new value replace the old one, since emplace on its own does not
    // overwrite an existing row.
    map.erase(label);
    map.emplace(label, std::move(value));
}

void VPNStatsBase::setStatValue(const std::string& label, std::string value)
{
    CManualLockGuard hold(sm_statsLock);
    setStatValue(m_statsMap, label, std::move(value));
}

// This getter and the three after it return the live list, not a copy. The caller has to hold
// sm_statsLock for as long as it walks the list, because a message on another thread can delete
// the entries.
VPNStatsBase::RouteList& VPNStatsBase::getSecureRoutes()
{
    return m_secureRoutes;
}

VPNStatsBase::RouteList& VPNStatsBase::getNonsecureRoutes()
{
    return m_nonsecureRoutes;
}

VPNStatsBase::ProtocolList& VPNStatsBase::getProtocolInfo()
{
    return m_protocolInfo;
}

VPNStatsBase::FirewallList& VPNStatsBase::getFirewallInfo()
{
    return m_firewallInfo;
}

void VPNStatsBase::clearSecureRoutes()
{
    CManualLockGuard hold(sm_statsLock);
    DeleteEntries(m_secureRoutes);
}

void VPNStatsBase::clearNonSecureRoutes()
{
    CManualLockGuard hold(sm_statsLock);
    DeleteEntries(m_nonsecureRoutes);
}

void VPNStatsBase::clearProtocolInfo()
{
    CManualLockGuard hold(sm_statsLock);
    DeleteEntries(m_protocolInfo);
}

void VPNStatsBase::clearFirewallInfo()
{
    CManualLockGuard hold(sm_statsLock);
    DeleteEntries(m_firewallInfo);
}

void VPNStatsBase::synchronizeLists(const VPNStatsBase& other)
{
    CManualLockGuard hold(sm_statsLock);
    CopyEntries(other.m_protocolInfo, m_protocolInfo);
    CopyEntries(other.m_secureRoutes, m_secureRoutes);
    CopyEntries(other.m_nonsecureRoutes, m_nonsecureRoutes);
    CopyEntries(other.m_firewallInfo, m_firewallInfo);
}

// --- State and statistics messages ---

bool VPNStatsBase::setStateInfo(CStateTlv* message, STATE& sessionState, VPNCON_SUBSTATE& sessionSubState,
                                STATE& mgmtTunState, VPNCON_SUBSTATE& mgmtTunSubState, NETENV_STATE& netEnv,
                                NETCTRL_STATE& netCtrl, NETWORK_TYPE& netType)
{
    CManualLockGuard hold(sm_statsLock);
    // The outputs receive defaults before anything is read. The readers below overwrite them only
    // on success, so a message that lacks a field still leaves the caller with defined values.
    sessionState = STATE_DISCONNECTED;
    sessionSubState = VPNCON_SUBSTATE_NONE;
    mgmtTunState = STATE_DISCONNECTED;
    mgmtTunSubState = VPNCON_SUBSTATE_NONE;
    NETENV_STATE env = NETENV_ACCESSIBLE;
    NETCTRL_STATE ctrl = NETCTRL_AVAILABLE;
    unsigned int tunnelCount = 0;

    // This has to be the first reader: when the state is connecting it empties the session map,
    // and any row written before it would be lost.
    readSessionState(*message, sessionState, sessionSubState, tunnelCount);
    readNetworkState(*message, env, ctrl, netEnv, netCtrl, netType);

    m_stateText =
        VPNStateTexts::getStateText(VPNStateTexts::convertState(sessionState),
                                    VPNStateTexts::convertSubState(sessionSubState), env, std::string());
    // The text is also kept in m_stateText, from which setSessionInfo writes the same row again.
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);

    readMgmtTunnelState(*message, env, mgmtTunState, mgmtTunSubState);

    // A quarantine set by the session information outlives state messages
    // while the session stays connected.
    if (!(getStatValue(VPNStats::NetworkStatus) == VPNStateTexts::getQuarantinedStatusText() &&
          sessionState == STATE_CONNECTED)) {
        // While connected, a stored quarantine text is left alone. A reconnecting message does
        // replace it, and a later connected message then shows the plain network status until
        // session information reports the quarantine again.
        setStatValue(m_sessionStatsMap, VPNStats::NetworkStatus,
                     VPNStateTexts::getNetworkStatusSimpleText(env, ctrl));
    }

    readKWNState(*message);
    // The result reflects the tunnel list alone. Failures in the readers above are handled with
    // defaults and do not turn it false.
    return readTunnelProtocols(*message, tunnelCount);
}

// The session's state and sub-state (the aggregate tunnel state while it
// is not yet connected) and its tunnel count.
void VPNStatsBase::readSessionState(CStateTlv& message, STATE& sessionState, VPNCON_SUBSTATE& sessionSubState,
                                    unsigned int& tunnelCount)
{
    STATE state = STATE_DISCONNECTED;
    long rc = message.getSessionState(state);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStateTlv::getSessionState", rc);
        // Leaves the caller's disconnected state and its tunnel count of 0, so readTunnelProtocols
        // later produces an empty list.
        return;
    }
    // A new connection starts with no session labels.
    if (state == STATE_CONNECTING) {
        // Only the session map is emptied. Counters, routes and firewall rules of the previous
        // connection remain until their own setters or a clear replace them.
        m_sessionStatsMap.clear();
    }
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NONE;
    rc = message.getSessionSubState(subState);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStateTlv::getSessionSubState", rc);
        subState = VPNCON_SUBSTATE_NONE;
    }
    STATE aggregate = STATE_DISCONNECTED;
    // A connected session whose tunnels are, say, reconnecting is reported as reconnecting. An
    // aggregate of disconnected does not override the session. The sub-state is dropped along with
    // the state it described, so the text cannot combine the two wrongly.
    if (message.getAggregateTunnelState(aggregate) == 0 && state == STATE_CONNECTED &&
        aggregate != STATE_CONNECTED && aggregate != STATE_DISCONNECTED) {
        state = aggregate;
        subState = VPNCON_SUBSTATE_NONE;
    }
    sessionState = state;
    sessionSubState = subState;
    rc = message.getTunnelCount(tunnelCount);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStateTlv::getTunnelCount", rc);
        // A count of 0 is used after a failed read, so no tunnel is looked up on the strength of
        // an unreliable number.
        tunnelCount = 0;
    }
}

// The network environment, control state and type: env and ctrl are the
// working values for the texts, the others the caller's outputs.
void VPNStatsBase::readNetworkState(CStateTlv& message, NETENV_STATE& env, NETCTRL_STATE& ctrl,
                                    NETENV_STATE& netEnv, NETCTRL_STATE& netCtrl, NETWORK_TYPE& netType)
{
    NETWORK_TYPE type = NETWORK_TYPE_UNDEFINED;
    // The caller's value is set to the default first and replaced after a successful read. On
    // failure env is put back too, as the getter may have written to it, so text and output agree
    // on accessible. The control state below follows the same pattern.
    netEnv = env;
    long rc = message.getNetEnvState(env);
    if (rc == 0) {
        netEnv = env;
    } else {
        APPLOG_RETURN_CODE('E', "CStateTlv::getNetEnvState", rc);
        env = NETENV_ACCESSIBLE;
    }
    netCtrl = ctrl;
    rc = message.getNetCtrlState(ctrl);
    if (rc == 0) {
        netCtrl = ctrl;
    } else {
        APPLOG_RETURN_CODE('E', "CStateTlv::getNetCtrlState", rc);
        ctrl = NETCTRL_AVAILABLE;
    }
    netType = type;
    rc = message.getNetType(type);
    if (rc == 0) {
        netType = type;
    } else {
        APPLOG_RETURN_CODE('E', "CStateTlv::getNetType", rc);
    }
}

// The management tunnel's state, sub-state and state text.
void VPNStatsBase::readMgmtTunnelState(CStateTlv& message, NETENV_STATE env, STATE& mgmtTunState,
                                       VPNCON_SUBSTATE& mgmtTunSubState)
{
    long rc = 0;
    STATE mgmtState = STATE_DISCONNECTED;
    // A message without a management tunnel state is accepted without a log entry; the outputs
    // stay disconnected with no sub-state.
    if (message.getMgmtTunSessionState(mgmtState) == 0) {
        mgmtTunState = mgmtState;
        VPNCON_SUBSTATE mgmtSubState = VPNCON_SUBSTATE_NONE;
        rc = message.getMgmtTunSessionSubState(mgmtSubState);
        if (rc == 0) {
            mgmtTunSubState = mgmtSubState;
        } else {
            APPLOG_RETURN_CODE('E', "CStateTlv::getMgmtTunSessionSubState", rc);
        }
    }
    std::string mgmtHost;
    rc = message.getMgmtTunSGHostName(mgmtHost);
    if (rc != 0) {
        // A missing host name is an ordinary case and is not logged. The name is left empty, and
        // getStateText then chooses the text without brackets, such as "Connected" and not
        // "Connected (%s)".
        if (rc != TLV_ERROR_NO_ATTRIBUTE) {
            APPLOG_RETURN_CODE('E', "CStateTlv::getMgmtTunSGHostName", rc);
        }
        mgmtHost.clear();
    }
    m_mgmtTunStateText =
        VPNStateTexts::getStateText(VPNStateTexts::convertState(mgmtTunState),
                                    VPNStateTexts::convertSubState(mgmtTunSubState), env, mgmtHost);
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtTunStateText);
}

// The known-network appliance's status and host.
void VPNStatsBase::readKWNState(CStateTlv& message)
{
    KWN_STATUS kwnStatus = static_cast<KWN_STATUS>(0);
    if (message.GetKWNStatus(kwnStatus) != 0) {
        kwnStatus = static_cast<KWN_STATUS>(0);
    }
    // Any status other than enabled or disabled reads "Unconfirmed", and so does one that could
    // not be read unless 0 is itself one of those two.
    const std::string& statusWord = kwnStatus == KWN_STATUS_ENABLED    ? VPNStats::Enabled
                                    : kwnStatus == KWN_STATUS_DISABLED ? VPNStats::Disabled
                                                                       : VPNStats::Unconfirmed;
    setStatValue(m_sessionStatsMap, VPNStats::KWNStatus, VPNStats::getTranslatedLabel(statusWord));
    std::string kwnHost;
    long rc = message.GetKWNHostAddr(kwnHost);
    if (rc != 0) {
        // A missing host deserves a warning only when the status says enabled; in the other cases
        // the row simply shows the not-available text.
        if (kwnStatus == KWN_STATUS_ENABLED) {
            APPLOG_RETURN_CODE('W', "CStateTlv::GetKWNHostAddr", rc);
        }
        kwnHost.clear();
    }
    setStatValue(m_sessionStatsMap, VPNStats::KWNHost, kwnHost.empty() ? notAvailableText() : kwnHost);
}

// One protocol entry per tunnel; false when the last tunnel's attributes
// could not be read.
bool VPNStatsBase::readTunnelProtocols(CStateTlv& message, unsigned int tunnelCount)
{
    long rc = 0;
    unsigned int activeTunnel = 0;
    // The list is rebuilt from nothing with each state message, so a tunnel count of 0 leaves it
    // empty.
    clearProtocolInfo();
    if (tunnelCount != 0) {
        rc = message.getActiveTunnelIndex(activeTunnel);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CStateTlv::getActiveTunnelIndex", rc);
            // Without a readable index the first tunnel is marked as the active one.
            activeTunnel = 0;
        }
    }
    // The count comes from outside and may be far larger than the tunnels
    // the message describes. Past the last tunnel state it carries every
    // further tunnel fails its first read alike, so the walk stops there
    // with the same entries and result instead of looping up to 2^32 times.
    const unsigned int carried = CountAttributes(message, CStateTlv::ATTR_TUNNEL_STATE);
    bool lastRead = true;
    for (unsigned int tunnel = 0; tunnel < tunnelCount; ++tunnel) {
        // If the count says 1000 and the message carries 2 tunnel states, tunnels 0 and 1 are
        // read, tunnel 2 is logged once and the result is false.
        if (tunnel >= carried) {
            STATE missing = STATE_DISCONNECTED;
            APPLOG_RETURN_CODE('E', "CStateTlv::getTunnelState", message.getTunnelState(tunnel, missing));
            lastRead = false;
            break;
        }
        STATE tunnelState = STATE_DISCONNECTED;
        ProtocolVersion version = static_cast<ProtocolVersion>(0);
        ProtocolCipher cipher = static_cast<ProtocolCipher>(0);
        COMPR_ALGORITHM compression = static_cast<COMPR_ALGORITHM>(0);
        const char* failed = nullptr;
        // The chain stops at the first getter that fails and remembers its name and code for the
        // log. An entry is therefore built from four good values or not at all.
        if ((rc = message.getTunnelState(tunnel, tunnelState)) != 0) {
            failed = "CStateTlv::getTunnelState";
        } else if ((rc = message.getTunnelProtocolVersion(tunnel, version)) != 0) {
            failed = "CStateTlv::getTunnelProtocolVersion";
        } else if ((rc = message.getTunnelProtocolCipher(tunnel, cipher)) != 0) {
            failed = "CStateTlv::getTunnelProtocolCipher";
        } else if ((rc = message.getTunnelComprAlgorithm(tunnel, compression)) != 0) {
            failed = "CStateTlv::getTunnelComprAlgorithm";
        }
        // Overwritten for each tunnel, so only the last one counts: if tunnel 0 fails and tunnel 1
        // is read, the list has one entry and the result is true.
        lastRead = failed == nullptr;
        if (!lastRead) {
            APPLOG_RETURN_CODE('E', failed, rc);
            continue;
        }
        m_protocolInfo.push_back(
            new ProtocolInfo(tunnelState, version, cipher, compression, tunnel == activeTunnel));
    }
    return lastRead;
}

void VPNStatsBase::setConnectionStatistics(CStatisticsTlv* message)
{
    CManualLockGuard hold(sm_statsLock);
    long rc = 0;
    CExtensibleStats stats(rc);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CExtensibleStats stats", rc);
        return;
    }
    rc = message->GetStatisticsInfo(stats);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStatisticsTLV::GetStatisticsInfo", rc);
        // Both early returns come before any row is written, so after a failure the previous
        // statistics remain on display.
        return;
    }
    setIndividualStats(&stats);
}

void VPNStatsBase::setIndividualStats(CExtensibleStats* stats)
{
    if (stats == nullptr) {
        APPLOG_DEBUG('E', "NULL input parameter");
        return;
    }
    setStatValue(
        VPNStats::TimeConnected,
        ClockText(stats->getStat(STAT_CATEGORY_USER_VISIBLE, STAT_SUBCATEGORY_TOTAL, kTimeConnectedType)));

    // Asks whether the value exists before reading it, because absent and 0 mean different things:
    // an absent value gets the "none" text, while 0 would read "Session Expiring".
    if (!stats->ContainsStat(STAT_CATEGORY_USER_VISIBLE, STAT_SUBCATEGORY_TOTAL, kSessionDisconnectType)) {
        setStatValue(VPNStats::SessionDisconnect, Translated(UITranslator::SessionDisconnectNone.c_str()));
    } else {
        setStatValue(VPNStats::SessionDisconnect,
                     SessionDisconnectText(stats->getStat(STAT_CATEGORY_USER_VISIBLE, STAT_SUBCATEGORY_TOTAL,
                                                          kSessionDisconnectType)));
    }

    for (const CounterKey& counter : kCounters) {
        setStatValue(*counter.label, std::to_string(stats->getStat(STAT_CATEGORY_AGGREGATED,
                                                                   STAT_SUBCATEGORY_TOTAL, counter.type)));
    }
}

bool VPNStatsBase::applyEmptyStatistics()
{
    long rc = 0;
    CExtensibleStats empty(rc);
    if (rc != 0) {
        return false;
    }
    // Uses the same path as a real message, so a reset writes the same set of labels. Rows are
    // overwritten and not removed, and later lookups still find them.
    setIndividualStats(&empty);
    return true;
}

bool VPNStatsBase::ClearConnectionStatistics() { return applyEmptyStatistics(); }

bool VPNStatsBase::ClearVPNSessionStats()
{
    // The whole clear runs under the lock (not only each value): the lists
    // are emptied here, and a copy taken on another thread meanwhile must
    // never walk entries being deleted.
    CManualLockGuard hold(sm_statsLock);
    if (!applyEmptyStatistics()) {
        APPLOG_DEBUG('W', "Failed to clear VPN session statistics");
        // Nothing has been changed at this point, so a failed clear leaves session values and
        // lists as they were.
        return false;
    }
    // Only these labels are reset. Others, such as ServerHostName, DAPMessage and NetworkStatus,
    // keep their values, and the time until disconnect was already reset with the empty
    // statistics.
    const std::string* cleared[] = {
        &VPNStats::TunnelingMode,
        &VPNStats::TunnelingModeV6,
        &VPNStats::DynamicTunnelExclusion,
        &VPNStats::DynamicTunnelInclusion,
        &VPNStats::ClientAddress,
        &VPNStats::ClientAddressV6,
        &VPNStats::ServerAddress,
        &VPNStats::ProxyAddress,
        &VPNStats::ProxyHostName,
        &VPNStats::ProxyPort,
        &VPNStats::AdministrativeDomain,
        &VPNStats::ProfileName,
        &VPNStats::KWNStatus,
        &VPNStats::KWNHost,
    };
    const std::string notAvailable = notAvailableText();
    for (const std::string* label : cleared) {
        setStatValue(m_sessionStatsMap, *label, notAvailable);
    }
    clearProtocolInfo();
    // A cleared list is not left empty: it gets one disconnected entry marked active, so a reader
    // or printout still finds an active protocol.
    m_protocolInfo.push_back(new ProtocolInfo(STATE_DISCONNECTED, static_cast<ProtocolVersion>(0),
                                              static_cast<ProtocolCipher>(0), static_cast<COMPR_ALGORITHM>(0),
                                              true));
    clearSecureRoutes();
    clearNonSecureRoutes();
    clearFirewallInfo();
    return true;
}

void VPNStatsBase::setClientOperatingMode(uint32_t operatingMode)
{
    CManualLockGuard hold(sm_statsLock);
    // Each mode is one bit of the number. A value of 0x9 has bits 0x1 and 0x8 set, so FIPS mode
    // and trusted network detection read enabled and always-on reads disabled.
    setStatValue(m_sessionStatsMap, VPNStats::FipsMode, EnabledText((operatingMode & 0x1) != 0));
    setStatValue(m_sessionStatsMap, VPNStats::TrustedNetworkDetectionMode,
                 EnabledText((operatingMode & 0x8) != 0));
    setStatValue(m_sessionStatsMap, VPNStats::AlwaysOnMode, EnabledText((operatingMode & 0x10) != 0));
}

// --- Session information ---

void VPNStatsBase::setSessionInfo(CSessionInfoTlv* message)
{
    CManualLockGuard hold(sm_statsLock);
    m_bHasSessionInfo = true;
    // The two state texts come from the last state message, not from this one, and are written
    // again so that the rows match the texts kept in the object.
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtTunStateText);

    // One string is reused for all the getters below, so it must be stored only after a call has
    // succeeded; otherwise a row could receive the previous field's text. A field that fails keeps
    // the row's earlier value.
    std::string text;
    if (message->getClientIPv4Addr(text) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ClientAddress, text);
    }
    if (message->getClientIPv6Addr(text) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ClientAddressV6, text);
    }
    long rc = message->getSGAddr(text);
    if (rc == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ServerAddress, text);
    } else {
        APPLOG_RETURN_CODE_MSG('E', "CSessionInfoTlv::getSGAddr", rc, "Server IP address not available");
    }
    rc = message->getSGHostName(text);
    if (rc == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ServerHostName, text);
    } else {
        APPLOG_RETURN_CODE_MSG('E', "CSessionInfoTlv::getSGHostName", rc, "Server host name not available");
    }
    if (message->getProxyIPAddr(text) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ProxyAddress, text);
    }
    if (message->getProxyHostName(text) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ProxyHostName, text);
    }
    unsigned short port = 0;
    if (message->getProxyPort(port) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ProxyPort, std::to_string(port));
    }

    // The domain lists differ from the fields above: when one cannot be read, its row is
    // overwritten with the "none" text, so a list from an earlier session does not linger.
    const std::string none = Translated(UITranslator::None.c_str());
    setStatValue(m_sessionStatsMap, VPNStats::DynamicTunnelExclusion,
                 message->GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, text) == 0 ? text : none);
    setStatValue(m_sessionStatsMap, VPNStats::DynamicTunnelInclusion,
                 message->GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, text) == 0 ? text : none);

    for (int i = 0; i < 2; ++i) {
        TUNNELING_MODE mode = TUNNELING_MODE_ALL;
        rc = message->GetTunnelingMode(kFamilies[i], mode);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetTunnelingMode", rc);
            // The other address family is still read, and this family's row keeps its earlier
            // text.
            continue;
        }
        setStatValue(m_sessionStatsMap, i == 0 ? VPNStats::TunnelingMode : VPNStats::TunnelingModeV6,
                     TunnelingModeText(mode));
    }

    // The list is cleared once, before the loop, because both families append to it. Clearing
    // inside readSecureRoutes would throw away the IPv4 routes when IPv6 is read. The same holds
    // for the non-secure list below.
    clearSecureRoutes();
    for (int i = 0; i < 2; ++i) {
        readSecureRoutes(*message, i);
    }
    clearNonSecureRoutes();
    for (int i = 0; i < 2; ++i) {
        readNonsecureRoutes(*message, i);
    }
    readFirewallRules(*message);
    readOperatingMode(*message);

    QUARANTINE_STATE quarantine = QUARANTINE_STATE_NONE;
    // Only a quarantine is written. Any other result leaves the row as it is, because the state
    // messages maintain it otherwise.
    if (message->GetQuarantineState(quarantine) == 0 && quarantine == QUARANTINE_STATE_QUARANTINED) {
        setStatValue(m_sessionStatsMap, VPNStats::NetworkStatus, VPNStateTexts::getQuarantinedStatusText());
    }
    if (message->GetDAPUserMessage(text) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::DAPMessage, text);
    }
    if (message->GetAdministrativeDomain(text) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::AdministrativeDomain, VPNStats::getTranslatedLabel(text));
    }
    if (message->GetProfileName(text) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::ProfileName, text);
    }
}

void VPNStatsBase::readSecureRoutes(CSessionInfoTlv& message, int familyIndex)
{
    const ADDR_FAMILY family = kFamilies[familyIndex];
    RecordBuffer buffer;
    // The static route list is expected in the message, so its absence is logged here; the dynamic
    // list below may be missing quietly. Its routes go behind the static ones in the same list.
    if (ReadRecords<ROUTES_STATUS>(
            [&](ROUTES_STATUS* routes, unsigned int& size) {
                return message.GetSecureRoutes(family, routes, size);
            },
            "CSessionInfoTlv::GetSecureRoutes", false, offsetof(ROUTES_STATUS, routes), sizeof(ROUTE),
            buffer) == SizeQuery::Read) {
        AppendRoutes(buffer, sizeof(ROUTE), false, m_secureRoutes);
    }
    if (ReadRecords<DYN_ROUTES_STATUS>(
            [&](DYN_ROUTES_STATUS* routes, unsigned int& size) {
                return message.GetDynamicSecureRoutes(family, routes, size);
            },
            "CSessionInfoTlv::GetDynamicSecureRoutes", true, offsetof(DYN_ROUTES_STATUS, routes),
            sizeof(DYN_ROUTE), buffer) == SizeQuery::Read) {
        AppendRoutes(buffer, sizeof(DYN_ROUTE), true, m_secureRoutes);
    }
    // This is the number of routes applied, which can exceed the number listed; streamRoutes
    // compares the two. A missing count is normal and not logged.
    long rc = message.GetAppliedSecureRouteCount(family, m_appliedSecureRouteCount[familyIndex]);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetAppliedSecureRouteCount", rc);
    }
}

void VPNStatsBase::readNonsecureRoutes(CSessionInfoTlv& message, int familyIndex)
{
    const ADDR_FAMILY family = kFamilies[familyIndex];
    RecordBuffer buffer;
    // Unlike the secure routes, the static list may be absent here without a log entry, as a
    // connection need not have any.
    if (ReadRecords<ROUTES_STATUS>(
            [&](ROUTES_STATUS* routes, unsigned int& size) {
                return message.GetNonsecureRoutes(family, routes, size);
            },
            "CSessionInfoTlv::GetNonsecureRoutes", true, offsetof(ROUTES_STATUS, routes), sizeof(ROUTE),
            buffer) == SizeQuery::Read) {
        AppendRoutes(buffer, sizeof(ROUTE), false, m_nonsecureRoutes);
    }
    if (ReadRecords<DYN_ROUTES_STATUS>(
            [&](DYN_ROUTES_STATUS* routes, unsigned int& size) {
                return message.GetDynamicNonsecureRoutes(family, routes, size);
            },
            "CSessionInfoTlv::GetDynamicNonsecureRoutes", true, offsetof(DYN_ROUTES_STATUS, routes),
            sizeof(DYN_ROUTE), buffer) == SizeQuery::Read) {
        AppendRoutes(buffer, sizeof(DYN_ROUTE), true, m_nonsecureRoutes);
    }
    long rc = message.GetAppliedNonsecureRouteCount(family, m_appliedNonsecureRouteCount[familyIndex]);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetAppliedNonsecureRouteCount", rc);
    }
}

void VPNStatsBase::readFirewallRules(CSessionInfoTlv& message)
{
    clearFirewallInfo();
    // The message answers a list without rules with its bare header size
    // and a count of 0, so a session without rules shows none and logs nothing.
    RecordBuffer buffer;
    // The old rules are gone by now, so a failed read leaves an empty list and not the rules of an
    // earlier message.
    if (ReadRecords<FW_RULES_STATUS>(
            [&](FW_RULES_STATUS* rules, unsigned int& size) { return message.GetFwRules(rules, size); },
            "CSessionInfoTlv::GetFwRules", true, offsetof(FW_RULES_STATUS, rules), sizeof(FW_RULE),
            buffer) != SizeQuery::Read) {
        return;
    }
    for (unsigned int i = 0; i < buffer.count; ++i) {
        FW_RULE rule;
        memcpy(&rule, buffer.records + sizeof(FW_RULE) * i, sizeof(rule));
        // The address is copied within its field even when it lacks its NUL.
        std::string address(rule.dstAddress, strnlen(rule.dstAddress, sizeof(rule.dstAddress)));
        m_firewallInfo.push_back(new FirewallInfo(
            static_cast<FW_Interface>(rule.interfaceType), static_cast<FW_Permission>(rule.permission),
            static_cast<FW_Protocol>(rule.protocol), rule.srcPortLow, rule.srcPortHigh, rule.dstPortLow,
            rule.dstPortHigh, address, rule.dstPrefixLength));
    }
}

void VPNStatsBase::readOperatingMode(CSessionInfoTlv& message)
{
    unsigned int mode = 0;
    long rc = message.GetClientOperatingMode(mode);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetClientOperatingMode", rc);
        return;
    }
    if (rc != 0) {
        // A missing mode attribute counts as no bits set, whereas any other failure has already
        // returned and left the three labels alone.
        mode = 0;
    }
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_DISABLED;
    rc = message.GetAlwaysOnVPN(alwaysOn);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetAlwaysOnVPN", rc);
    }
    if ((rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) && alwaysOn == ALWAYS_ON_VPN_ENABLED) {
        // The always-on setting can only add its bit. If it is disabled but the mode already
        // carries 0x10, the label still reads enabled.
        mode |= 0x10;
    }
    // Without the always-on setting the mode labels keep their values.
    if (rc == 0) {
        setClientOperatingMode(mode);
    }
}

void VPNStatsBase::setTNDInfo(CSessionInfoTlv& message)
{
    // Refreshes two rows without treating the message as a full session: the session flag, the
    // FIPS row and the lists stay untouched. Here the always-on row follows the setting alone, and
    // a value that cannot be read keeps its row.
    CManualLockGuard hold(sm_statsLock);
    unsigned int mode = 0;
    if (message.GetClientOperatingMode(mode) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::TrustedNetworkDetectionMode,
                     EnabledText((mode & 0x8) != 0));
    }
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_DISABLED;
    if (message.GetAlwaysOnVPN(alwaysOn) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::AlwaysOnMode,
                     EnabledText(alwaysOn == ALWAYS_ON_VPN_ENABLED));
    }
}

bool VPNStatsBase::IsFirewallInfoEqual(VPNStatsBase& other)
{
    // Both lists are read whole under the lock, never while a message
    // replaces either.
    CManualLockGuard hold(sm_statsLock);
    const FirewallList& mine = m_firewallInfo;
    const FirewallList& theirs = other.m_firewallInfo;
    // Equal sizes let the loop below advance both iterators while testing only the first for its
    // end. The comparison goes position by position, so the same rules in another order count as
    // different.
    if (mine.size() != theirs.size()) {
        return false;
    }
    for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
        if (*a == nullptr && *b == nullptr) {
            continue;
        }
        if (*a == nullptr || *b == nullptr) {
            return false;
        }
        const FirewallInfo& x = **a;
        const FirewallInfo& y = **b;
        if (x.getDstAddr() != y.getDstAddr() || x.getDstPortRange() != y.getDstPortRange() ||
            x.getInterface() != y.getInterface() || x.getPermission() != y.getPermission() ||
            x.getProtocol() != y.getProtocol() || x.getSrcPortRange() != y.getSrcPortRange()) {
            return false;
        }
    }
    return true;
}

// --- Printouts ---

void VPNStatsBase::streamHeader(std::ostream& out)
{
    UITranslator translator;
    out << translator.translate(UITranslator::ClientNameVersion) << KEYSTRAND_CLIENT_VERSION_TEXT
        << std::endl;
    out << std::endl;
    out << Translated("VPN Stats") << std::endl;
}

void VPNStatsBase::StreamStats(std::ostream& out)
{
    streamHeader(out);
    CManualLockGuard hold(sm_statsLock);
    // Prints the statistics map alone; session values, protocols, routes and rules appear only in
    // the stream operator's printout.
    for (const auto& pair : m_statsMap) {
        out << kIndent << pair.first << ' ' << pair.second << std::endl;
    }
    out << std::endl;
}

void VPNStatsBase::streamRoutes(std::ostream& out, const RouteList& routes, const char* heading,
                                uint32_t applied)
{
    // An empty list prints neither heading nor note, so an applied count left from an earlier
    // session does not show after the routes were cleared.
    if (routes.empty()) {
        return;
    }
    out << kIndent << heading << std::endl;
    for (const RouteInfo* route : routes) {
        if (route != nullptr) {
            out << kIndent << kIndent << *route << std::endl;
        }
    }
    // With 200 entries and 350 applied routes this prints "Note: 200 of 350 routes shown". Null
    // entries are skipped above but still included in the size.
    if (routes.size() < applied) {
        out << kIndent << "Note: " << routes.size() << " of " << applied << " routes shown" << std::endl;
    }
    out << std::endl;
}

std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats)
{
    VPNStatsBase::streamHeader(out);
    // Held until the end, so that all sections describe the same moment and no entry is deleted
    // while it is printed.
    CManualLockGuard hold(VPNStatsBase::sm_statsLock);
    // State and the management tunnel's state live in the session map, so the loop over the
    // statistics map would miss them; they are printed separately around it.
    out << kIndent << VPNStats::State << ' ' << stats.getStatValue(VPNStats::State) << std::endl;
    for (const auto& pair : stats.m_statsMap) {
        out << kIndent << pair.first << ' ' << pair.second << std::endl;
    }
    out << kIndent << VPNStats::MgmtTunState << ' ' << stats.getStatValue(VPNStats::MgmtTunState)
        << std::endl;
    out << std::endl;

    out << Translated("Protocol Info") << std::endl;
    for (ProtocolInfo* protocol : stats.m_protocolInfo) {
        if (protocol == nullptr) {
            continue;
        }
        out << kIndent << (protocol->isActive() ? "Active Protocol" : "Inactive Protocol") << std::endl;
        for (const auto& pair : protocol->getProtocolMap()) {
            out << kIndent << kIndent << pair.first << ' ' << pair.second << std::endl;
        }
    }
    out << std::endl;

    out << "Tunnel Mode (IPv4): " << stats.getStatValue(VPNStats::TunnelingMode) << std::endl;
    out << "Tunnel Mode (IPv6): " << stats.getStatValue(VPNStats::TunnelingModeV6) << std::endl;
    out << "Dynamic Tunnel Exclusion: " << stats.getStatValue(VPNStats::DynamicTunnelExclusion) << std::endl;
    out << "Dynamic Tunnel Inclusion: " << stats.getStatValue(VPNStats::DynamicTunnelInclusion) << std::endl;
    out << std::endl;

    out << "Routes" << std::endl;
    // The list mixes both address families, so their applied counts are added before the
    // comparison: 3 IPv4 and 2 IPv6 routes make 5. The non-secure routes below are treated the
    // same way.
    stats.streamRoutes(
        out, stats.m_secureRoutes, "Secure Routes",
        static_cast<uint32_t>(stats.m_appliedSecureRouteCount[0]) + stats.m_appliedSecureRouteCount[1]);
    stats.streamRoutes(
        out, stats.m_nonsecureRoutes, "Non-tunneled Routes",
        static_cast<uint32_t>(stats.m_appliedNonsecureRouteCount[0]) + stats.m_appliedNonsecureRouteCount[1]);

    out << "Firewall Rules" << std::endl;
    if (!stats.m_firewallInfo.empty()) {
        out << kIndent << "Firewall Rules" << std::endl;
        for (const FirewallInfo* rule : stats.m_firewallInfo) {
            if (rule != nullptr) {
                out << kIndent << kIndent << *rule;
            }
        }
        out << std::endl;
    }
    return out;
}
