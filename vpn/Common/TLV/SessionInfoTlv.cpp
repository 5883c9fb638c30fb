/*
 * Describes a VPN session: addresses, proxy, tunneling modes, routes, firewall rules, policy texts
 * and script names. Single values map to one attribute each, and where IPv4 and IPv6 differ,
 * byFamily picks the attribute, so both families fit in one message. Routes and rules are repeated
 * attributes, one raw record each: addRecord appends them and getRecords gathers them into a block
 * the caller allocates, normally after a first call that only asks for the size. Setters only
 * append, and getters leave the message unchanged.
 */
#include "Common/TLV/SessionInfoTlv.h"

#include <cstring>

// The three sending constructors need no id check of their own, since id and type are constants
// here; they differ only in how a reply is routed.
CSessionInfoTlv::CSessionInfoTlv(long& result)
    : CIPCTLV(result, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO)
{}

CSessionInfoTlv::CSessionInfoTlv(long& result, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO, pResponseCB)
{}

CSessionInfoTlv::CSessionInfoTlv(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO, request)
{}

CSessionInfoTlv::CSessionInfoTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // Checked only after the base class has accepted the frame, so that its own error code is not
    // replaced.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_SESSION_INFO || getMessageType() != MESSAGE_TYPE_SESSION_INFO)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CSessionInfoTlv::~CSessionInfoTlv() {}

// The record goes out as the bytes of the caller's struct, so the struct layout is the message
// format: a changed field order or size in ROUTE, DYN_ROUTE or FW_RULE has to reach sender and
// receiver together.
long CSessionInfoTlv::addRecord(unsigned short type, const void* record, unsigned int recordSize,
                                bool checkSize)
{
    return mapNoMoreData(AddAttribute(type, static_cast<unsigned short>(recordSize),
                                      static_cast<const unsigned char*>(record), checkSize));
}

// Collects the records of one type into the caller's block. recordOffset is where the first record
// goes, baseSize is what the size calculation charges for the head of the block, and textEnd is
// the offset inside a record that gets a terminating zero, with 0 meaning no text field. Example
// with baseSize 8, 20-byte records and room 50: fit is 42 / 20 = 2, so with three matches two are
// copied, size becomes 68 and the call returns TLV_ERROR_INSUFFICIENT_BUFFER.
template <unsigned int recordSize, unsigned int textEnd>
long CSessionInfoTlv::getRecords(unsigned int type, unsigned int recordOffset, unsigned int baseSize,
                                 unsigned char* buffer, unsigned int& size) const
{
    // Null is accepted only with size 0, the size query; a null buffer with a claimed size could
    // give a fit above 0 and a copy through the null pointer.
    if (buffer == nullptr && size != 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }

    // A message without any attribute answers like one without matching
    // records (required size baseSize, count 0) rather than reporting
    // success with nothing written, which would leave the caller reading an
    // unset count.
    const uint64_t room = size;
    // How many records the buffer holds; the rest are only counted.
    const uint64_t fit = room >= baseSize ? (room - baseSize) / recordSize : 0;
    // Counts all matches, copied or not, because the required size has to cover them all. The step
    // of index after each round moves past the match just handled.
    uint64_t n = 0;
    // One walk over the list; records past the room (all of them in a size
    // query) are only counted.
    for (unsigned int index = 0; FindNextOfType(type, index); ++index) {
        ++n;
        // n already includes the current record, so record number n still has a place when n
        // equals fit.
        if (n > fit) {
            continue;
        }
        // n starts at 1 for the first match, hence n - 1: the first record lands exactly at
        // recordOffset, the second one recordSize further on.
        unsigned char* slot = buffer + recordOffset + recordSize * (n - 1);
        // Goes in as the room of one slot and comes back as the length of the stored record, so it
        // has to be set again for each record.
        unsigned short length = static_cast<unsigned short>(recordSize);
        unsigned short foundType = 0;
        long rc = GetAttribute(index, foundType, length, slot);
        // Ends the walk with size still as the caller passed it; slots filled before this record
        // keep their contents, so the block is not to be used.
        if (rc != 0) {
            return rc;
        }
        // A short record leaves no stale caller bytes behind.
        if (length < recordSize) {
            // With 20-byte records, a stored length of 12 clears the last 8 bytes of the slot.
            memset(slot + length, 0, recordSize - length);
        }
        // A text field always ends inside its record.
        if (textEnd != 0) {
            // Overwrites whatever the message had at this offset, so text that fills the whole
            // field loses its last character instead of running into the next bytes.
            slot[textEnd] = '\0';
        }
    }

    // Calculated in 64 bits so that the multiplication does not wrap before the comparison with
    // room.
    const uint64_t required = baseSize + static_cast<uint64_t>(recordSize) * n;
    // Set on success as well as on a short buffer: the caller learns either the bytes in use or
    // the bytes to allocate for the next call.
    size = static_cast<unsigned int>(required);
    // A size query ends here. Without any matching record it reports baseSize, and a second call
    // with that much room succeeds with a count of 0.
    if (required > room || buffer == nullptr) {
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    // The count is written last and only when all records fit, so after
    // TLV_ERROR_INSUFFICIENT_BUFFER the count field still has the caller's old bytes. It takes the
    // first two bytes of the block; memcpy avoids any demand on the buffer's alignment.
    const uint16_t records = static_cast<uint16_t>(n);
    memcpy(buffer, &records, sizeof(records));
    return 0;
}

long CSessionInfoTlv::setClientIPv4Addr(const std::string& addr)
{
    return addString(ATTR_CLIENT_IPV4_ADDR, addr);
}

// A string literal or char pointer selects this overload, which builds no std::string; the pointer
// reaches addCStringValue as it is, and a null one is dealt with there.
long CSessionInfoTlv::setClientIPv4Addr(const char* addr)
{
    return addCStringValue(ATTR_CLIENT_IPV4_ADDR, addr);
}

long CSessionInfoTlv::getClientIPv4Addr(std::string& addr) const
{
    return getString(ATTR_CLIENT_IPV4_ADDR, addr);
}

long CSessionInfoTlv::setClientIPv6Addr(const std::string& addr)
{
    return addString(ATTR_CLIENT_IPV6_ADDR, addr);
}

long CSessionInfoTlv::setClientIPv6Addr(const char* addr)
{
    return addCStringValue(ATTR_CLIENT_IPV6_ADDR, addr);
}

long CSessionInfoTlv::getClientIPv6Addr(std::string& addr) const
{
    return getString(ATTR_CLIENT_IPV6_ADDR, addr);
}

long CSessionInfoTlv::setSGAddr(const std::string& addr) { return addString(ATTR_SG_ADDR, addr); }

long CSessionInfoTlv::setSGAddr(const char* addr) { return addCStringValue(ATTR_SG_ADDR, addr); }

long CSessionInfoTlv::getSGAddr(std::string& addr) const { return getString(ATTR_SG_ADDR, addr); }

long CSessionInfoTlv::setSGHostName(const std::string& name) { return addString(ATTR_SG_HOST_NAME, name); }

long CSessionInfoTlv::setSGHostName(const char* name) { return addCStringValue(ATTR_SG_HOST_NAME, name); }

long CSessionInfoTlv::getSGHostName(std::string& name) const { return getString(ATTR_SG_HOST_NAME, name); }

long CSessionInfoTlv::setProxyIPAddr(const std::string& addr) { return addString(ATTR_PROXY_IP_ADDR, addr); }

long CSessionInfoTlv::setProxyIPAddr(const char* addr) { return addCStringValue(ATTR_PROXY_IP_ADDR, addr); }

long CSessionInfoTlv::getProxyIPAddr(std::string& addr) const { return getString(ATTR_PROXY_IP_ADDR, addr); }

long CSessionInfoTlv::setProxyHostName(const std::string& name)
{
    return addString(ATTR_PROXY_HOST_NAME, name);
}

long CSessionInfoTlv::setProxyHostName(const char* name)
{
    return addCStringValue(ATTR_PROXY_HOST_NAME, name);
}

long CSessionInfoTlv::getProxyHostName(std::string& name) const
{
    return getString(ATTR_PROXY_HOST_NAME, name);
}

// The only proxy value kept as a number; the address and the host name are text and are set
// independently of it.
long CSessionInfoTlv::setProxyPort(unsigned short port) { return addBasicValue(ATTR_PROXY_PORT, port); }

long CSessionInfoTlv::getProxyPort(unsigned short& port) const
{
    return getBasicValue(ATTR_PROXY_PORT, port);
}

long CSessionInfoTlv::SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode)
{
    // Each family has its own attribute, so the modes can differ, and a reader has to ask with the
    // family the sender used.
    return addBasicValue(byFamily(family, ATTR_TUNNELING_MODE_V4, ATTR_TUNNELING_MODE_V6),
                         static_cast<unsigned short>(mode));
}

long CSessionInfoTlv::GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const
{
    return getBasicEnum(byFamily(family, ATTR_TUNNELING_MODE_V4, ATTR_TUNNELING_MODE_V6), mode);
}

long CSessionInfoTlv::AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkSize)
{
    // checkSize goes through to AddAttribute, so the caller decides for each route whether the
    // size check applies.
    return addRecord(byFamily(family, ATTR_SECURE_ROUTE_V4, ATTR_SECURE_ROUTE_V6), &route, ROUTE_SIZE,
                     checkSize);
}

long CSessionInfoTlv::AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool checkSize)
{
    // Dynamic routes have a record type and attributes of their own, so GetSecureRoutes does not
    // return them; a full picture needs both getters.
    return addRecord(byFamily(family, ATTR_DYN_SECURE_ROUTE_V4, ATTR_DYN_SECURE_ROUTE_V6), &route,
                     DYN_ROUTE_SIZE, checkSize);
}

long CSessionInfoTlv::AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkSize)
{
    return addRecord(byFamily(family, ATTR_NONSECURE_ROUTE_V4, ATTR_NONSECURE_ROUTE_V6), &route, ROUTE_SIZE,
                     checkSize);
}

long CSessionInfoTlv::AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool checkSize)
{
    return addRecord(byFamily(family, ATTR_DYN_NONSECURE_ROUTE_V4, ATTR_DYN_NONSECURE_ROUTE_V6), &route,
                     DYN_ROUTE_SIZE, checkSize);
}

long CSessionInfoTlv::AddFwRule(const FW_RULE& rule)
{
    // One attribute serves the rules of both families, so byFamily is not needed, and the size
    // check is fixed to off, unlike for routes.
    return addRecord(ATTR_FW_RULE, &rule, FW_RULE_SIZE, false);
}

namespace {

// Base sizes the callers allocate: 8 for the route lists, 4 for the rules.
const unsigned int ROUTES_BASE_SIZE = 8;
// The base sizes enter the room calculation, while offsetof decides where records are placed.
// Records must not begin beyond the base size, or the last one copied could run past the end of
// the buffer; check both after any change to the status structs.
const unsigned int FW_RULES_BASE_SIZE = 4;

}  // namespace

// Normally called twice: first with null and size 0 to learn the size, then with a block of that
// size. Any other result than 0 or TLV_ERROR_INSUFFICIENT_BUFFER means that a record could not be
// read or the arguments did not match.
long CSessionInfoTlv::GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const
{
    // The second template argument is 0 because no byte of a plain ROUTE is to be replaced by a
    // terminator.
    return getRecords<ROUTE_SIZE, 0>(byFamily(family, ATTR_SECURE_ROUTE_V4, ATTR_SECURE_ROUTE_V6),
                                     offsetof(ROUTES_STATUS, routes), ROUTES_BASE_SIZE,
                                     reinterpret_cast<unsigned char*>(routes), size);
}

long CSessionInfoTlv::GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                             unsigned int& size) const
{
    // The text of a dynamic route reaches to the end of the record, so the terminator goes into
    // its last byte.
    return getRecords<DYN_ROUTE_SIZE, DYN_ROUTE_SIZE - 1>(
        byFamily(family, ATTR_DYN_SECURE_ROUTE_V4, ATTR_DYN_SECURE_ROUTE_V6),
        offsetof(DYN_ROUTES_STATUS, routes), ROUTES_BASE_SIZE, reinterpret_cast<unsigned char*>(routes),
        size);
}

long CSessionInfoTlv::GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const
{
    // Same block layout as for secure routes; only the attribute differs, so one caller routine
    // can handle both lists.
    return getRecords<ROUTE_SIZE, 0>(byFamily(family, ATTR_NONSECURE_ROUTE_V4, ATTR_NONSECURE_ROUTE_V6),
                                     offsetof(ROUTES_STATUS, routes), ROUTES_BASE_SIZE,
                                     reinterpret_cast<unsigned char*>(routes), size);
}

long CSessionInfoTlv::GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                                unsigned int& size) const
{
    return getRecords<DYN_ROUTE_SIZE, DYN_ROUTE_SIZE - 1>(
        byFamily(family, ATTR_DYN_NONSECURE_ROUTE_V4, ATTR_DYN_NONSECURE_ROUTE_V6),
        offsetof(DYN_ROUTES_STATUS, routes), ROUTES_BASE_SIZE, reinterpret_cast<unsigned char*>(routes),
        size);
}

long CSessionInfoTlv::GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const
{
    // Here the text ends in the middle of the record: the terminator goes into the byte just
    // before dstPrefixLength, and the fields from there on stay as received.
    return getRecords<FW_RULE_SIZE, offsetof(FW_RULE, dstPrefixLength) - 1>(
        ATTR_FW_RULE, offsetof(FW_RULES_STATUS, rules), FW_RULES_BASE_SIZE,
        reinterpret_cast<unsigned char*>(rules), size);
}

long CSessionInfoTlv::SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains)
{
    // Any type other than DYN_SPLIT_TUN_EXCLUDE is stored as the include list; the getter makes
    // the same choice, so both have to change together if a type is added.
    return addString(type == DYN_SPLIT_TUN_EXCLUDE ? ATTR_DYN_SPLIT_TUN_EXCLUDE : ATTR_DYN_SPLIT_TUN_INCLUDE,
                     domains);
}

long CSessionInfoTlv::GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const
{
    return getString(type == DYN_SPLIT_TUN_EXCLUDE ? ATTR_DYN_SPLIT_TUN_EXCLUDE : ATTR_DYN_SPLIT_TUN_INCLUDE,
                     domains);
}

// Stored as given and not derived from the route records in this message, so the two numbers may
// differ.
long CSessionInfoTlv::SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return addBasicValue(
        byFamily(family, ATTR_APPLIED_SECURE_ROUTE_COUNT_V4, ATTR_APPLIED_SECURE_ROUTE_COUNT_V6), count);
}

long CSessionInfoTlv::GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const
{
    // Cleared first, so that a message without this attribute does not leave an old number in the
    // caller's variable; the return code still reports the failed read.
    count = 0;
    return getBasicValue(
        byFamily(family, ATTR_APPLIED_SECURE_ROUTE_COUNT_V4, ATTR_APPLIED_SECURE_ROUTE_COUNT_V6), count);
}

long CSessionInfoTlv::SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return addBasicValue(
        byFamily(family, ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V4, ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V6),
        count);
}

long CSessionInfoTlv::GetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short& count) const
{
    // Cleared for the same reason as the secure count.
    count = 0;
    return getBasicValue(
        byFamily(family, ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V4, ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V6),
        count);
}

long CSessionInfoTlv::SetClientOperatingMode(unsigned int mode)
{
    // The mode is a full unsigned int and so uses the fixed-width helper; the unsigned short path
    // of the other modes would cut off its upper bits.
    return addFixedValue(ATTR_CLIENT_OPERATING_MODE, mode);
}

long CSessionInfoTlv::GetClientOperatingMode(unsigned int& mode) const
{
    return getFixedValue(ATTR_CLIENT_OPERATING_MODE, mode);
}

long CSessionInfoTlv::SetInvokedByCode(const std::string& code)
{
    return addString(ATTR_INVOKED_BY_CODE, code);
}

long CSessionInfoTlv::GetInvokedByCode(std::string& code) const
{
    return getString(ATTR_INVOKED_BY_CODE, code);
}

long CSessionInfoTlv::SetQuarantineState(QUARANTINE_STATE state)
{
    // Narrowed to unsigned short for the message, as with the other enums here, so a new enum
    // value has to stay within 65535.
    return addBasicValue(ATTR_QUARANTINE_STATE, static_cast<unsigned short>(state));
}

long CSessionInfoTlv::GetQuarantineState(QUARANTINE_STATE& state) const
{
    return getBasicEnum(ATTR_QUARANTINE_STATE, state);
}

long CSessionInfoTlv::SetAlwaysOnVPN(ALWAYS_ON_VPN alwaysOn)
{
    return addBasicValue(ATTR_ALWAYS_ON_VPN, static_cast<unsigned short>(alwaysOn));
}

long CSessionInfoTlv::GetAlwaysOnVPN(ALWAYS_ON_VPN& alwaysOn) const
{
    return getBasicEnum(ATTR_ALWAYS_ON_VPN, alwaysOn);
}

long CSessionInfoTlv::SetDAPUserMessage(const std::string& message)
{
    // This message, the administrative domain, the profile name and both script names go through
    // addNonEmptyString instead of addString, so that helper decides what an empty text does.
    return addNonEmptyString(ATTR_DAP_USER_MESSAGE, message);
}

long CSessionInfoTlv::GetDAPUserMessage(std::string& message) const
{
    return getString(ATTR_DAP_USER_MESSAGE, message);
}

long CSessionInfoTlv::SetAdministrativeDomain(const std::string& domain)
{
    return addNonEmptyString(ATTR_ADMINISTRATIVE_DOMAIN, domain);
}

long CSessionInfoTlv::GetAdministrativeDomain(std::string& domain) const
{
    return getString(ATTR_ADMINISTRATIVE_DOMAIN, domain);
}

long CSessionInfoTlv::SetProfileName(const std::string& name)
{
    return addNonEmptyString(ATTR_PROFILE_NAME, name);
}

long CSessionInfoTlv::GetProfileName(std::string& name) const { return getString(ATTR_PROFILE_NAME, name); }

long CSessionInfoTlv::SetOnConnectScriptName(const std::string& name)
{
    return addNonEmptyString(ATTR_ON_CONNECT_SCRIPT_NAME, name);
}

long CSessionInfoTlv::GetOnConnectScriptName(std::string& name) const
{
    return getString(ATTR_ON_CONNECT_SCRIPT_NAME, name);
}

long CSessionInfoTlv::SetOnDisconnectScriptName(const std::string& name)
{
    return addNonEmptyString(ATTR_ON_DISCONNECT_SCRIPT_NAME, name);
}

long CSessionInfoTlv::GetOnDisconnectScriptName(std::string& name) const
{
    return getString(ATTR_ON_DISCONNECT_SCRIPT_NAME, name);
}

long CSessionInfoTlv::SetVpnProtocol(ConnectProtocolType protocol)
{
    return addBasicValue(ATTR_VPN_PROTOCOL, static_cast<unsigned short>(protocol));
}

long CSessionInfoTlv::GetVpnProtocol(ConnectProtocolType& protocol) const
{
    return getBasicValue(ATTR_VPN_PROTOCOL, protocol);
}

long CSessionInfoTlv::SetSessionInfoScope(SESSION_INFO_SCOPE scope)
{
    return addBasicValue(ATTR_SESSION_INFO_SCOPE, static_cast<unsigned short>(scope));
}

long CSessionInfoTlv::GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const
{
    // Preset to full, so a message without a scope attribute reads as a full one. The failed read
    // is still returned, and a caller that accepts such messages has to allow for that code.
    scope = SESSION_INFO_SCOPE_FULL;
    return getBasicValue(ATTR_SESSION_INFO_SCOPE, scope);
}

long CSessionInfoTlv::SetSGFriendlyHostName(const std::string& name)
{
    // Of the texts in this class, only this name and the logout URL use addCutString, so a change
    // to that helper affects just these two here.
    return addCutString(ATTR_SG_FRIENDLY_HOST_NAME, name);
}

long CSessionInfoTlv::GetSGFriendlyHostName(std::string& name) const
{
    return getString(ATTR_SG_FRIENDLY_HOST_NAME, name);
}

long CSessionInfoTlv::SetExternalSSOLogoutUrl(const std::string& url)
{
    return addCutString(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}

long CSessionInfoTlv::GetExternalSSOLogoutUrl(std::string& url) const
{
    return getString(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}
