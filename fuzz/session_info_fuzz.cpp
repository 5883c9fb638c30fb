// Session-info messages: every getter, the route and firewall records read
// the way callers read them (size query, then a buffer of that size), and the
// payload rebuilt byte for byte. A large frame of many small attributes must
// read in time: each getter that walks the list has to stay linear.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/TLV/SessionInfoTlv.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

namespace {

// Size query, then a read into exactly that room; the count written at the
// front never claims more records than the room holds.
template <typename Status, typename Get>
void ReadRecords(Get get, unsigned int recordOffset, unsigned int recordSize)
{
    unsigned int size = 0;
    long rc = get(static_cast<Status*>(nullptr), size);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER || size < recordOffset) {
        return;
    }
    std::vector<unsigned char> buffer(size);
    unsigned int room = size;
    if (get(reinterpret_cast<Status*>(buffer.data()), room) != 0) {
        return;
    }
    uint16_t count = 0;
    memcpy(&count, buffer.data(), sizeof(count));
    if (recordOffset + static_cast<uint64_t>(count) * recordSize > size) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    fuzzsupport::FramePtr frame =
        fuzzsupport::FrameOf(MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO, data, size);
    if (frame == nullptr) {
        return 0;
    }
    long result = 0;
    CSessionInfoTlv m(result, *frame);
    if (result != 0) {
        return 0;
    }

    std::string text;
    unsigned short u16 = 0;
    unsigned int u32 = 0;
    m.getClientIPv4Addr(text);
    m.getClientIPv6Addr(text);
    m.getSGAddr(text);
    m.getSGHostName(text);
    m.getProxyIPAddr(text);
    m.getProxyHostName(text);
    m.getProxyPort(u16);
    for (ADDR_FAMILY family : {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6}) {
        TUNNELING_MODE mode{};
        m.GetTunnelingMode(family, mode);
        m.GetAppliedSecureRouteCount(family, u16);
        m.GetAppliedNonsecureRouteCount(family, u16);
        ReadRecords<ROUTES_STATUS>(
            [&](ROUTES_STATUS* r, unsigned int& s) { return m.GetSecureRoutes(family, r, s); }, 2,
            CSessionInfoTlv::ROUTE_SIZE);
        ReadRecords<ROUTES_STATUS>(
            [&](ROUTES_STATUS* r, unsigned int& s) { return m.GetNonsecureRoutes(family, r, s); }, 2,
            CSessionInfoTlv::ROUTE_SIZE);
        ReadRecords<DYN_ROUTES_STATUS>(
            [&](DYN_ROUTES_STATUS* r, unsigned int& s) { return m.GetDynamicSecureRoutes(family, r, s); }, 2,
            CSessionInfoTlv::DYN_ROUTE_SIZE);
        ReadRecords<DYN_ROUTES_STATUS>(
            [&](DYN_ROUTES_STATUS* r, unsigned int& s) { return m.GetDynamicNonsecureRoutes(family, r, s); },
            2, CSessionInfoTlv::DYN_ROUTE_SIZE);
    }
    ReadRecords<FW_RULES_STATUS>([&](FW_RULES_STATUS* r, unsigned int& s) { return m.GetFwRules(r, s); }, 4,
                                 CSessionInfoTlv::FW_RULE_SIZE);
    m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, text);
    m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, text);
    m.GetClientOperatingMode(u32);
    m.GetInvokedByCode(text);
    QUARANTINE_STATE quarantine{};
    m.GetQuarantineState(quarantine);
    ALWAYS_ON_VPN alwaysOn{};
    m.GetAlwaysOnVPN(alwaysOn);
    m.GetDAPUserMessage(text);
    m.GetAdministrativeDomain(text);
    m.GetProfileName(text);
    m.GetOnConnectScriptName(text);
    m.GetOnDisconnectScriptName(text);
    ConnectProtocolType protocol{};
    m.GetVpnProtocol(protocol);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope{};
    m.GetSessionInfoScope(scope);
    m.GetSGFriendlyHostName(text);
    m.GetExternalSSOLogoutUrl(text);

    CIpcMessage* rebuilt = nullptr;
    if (m.getIpcMessage(rebuilt) != 0) {
        abort();
    }
    fuzzsupport::FramePtr owned(rebuilt);
    if (rebuilt->getPayloadLength() != size ||
        (size != 0 && memcmp(rebuilt->getPayload(), data, size) != 0)) {
        abort();
    }
    return 0;
}
