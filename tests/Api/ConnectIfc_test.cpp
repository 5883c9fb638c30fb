// The user texts of failed gateway exchanges and the agent's connect verdicts
// written into the connection record.

#include <gtest/gtest.h>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/IConnectIfcCB.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/HttpHeader.h"
#include "GermanCatalogFixture.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

using Reason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON;

// Each row goes through the static TranslateStatusCode under its own log capture. A listed failure
// must return its user text and also leave exactly one 'E' record containing that text. The last
// three rows show the fallback: a code with no entry still gets a general sentence and a log
// record, so a null return is left for the outcomes in the next test.
TEST(TranslateStatusCode, GivesTheUserTextForEachFailureAndLogsIt)
{
    struct Case {
        long code;
        const char* text;
    } cases[] = {
        {CTRANSPORT_ERROR_SEND_REQUEST, "Connection attempt has failed due to network or PC issue."},
        {CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, "Connection attempt has failed due to network or PC issue."},
        {CONNECTIFC_ERROR_HOST_NOT_SPECIFIED, "Connection attempt has failed due to invalid host entry."},
        {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED,
         "Connection attempt has failed due to server communication errors. Please retry the connection."},
        {CTRANSPORT_ERROR_HOST_RESOLUTION,
         "The client could not connect because of a secure gateway address resolution failure.  Please verify "
         "Internet connectivity and server address."},
        {CTRANSPORT_ERROR_CONNECT_FAILED,
         "Could not connect to server.  Please verify Internet connectivity and server address."},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL,
         "Keystrand cannot confirm it is connected to your secure gateway.  The local network may not be "
         "trustworthy.  Please try another network."},
        {CTRANSPORT_ERROR_USER_CERT, "Internal Error (client certificate error)."},
        {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "Connection attempt has failed (error in response header)."},
        {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "Connection attempt has failed (error in response data)."},
        {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
        {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
         "The server certificate received or its chain does not meet the requirements based on the "
         "configuration. A VPN connection will not be established."},
        {CTRANSPORT_ERROR_USER_CERT_SIGNHASH,
         "An error occurred performing an operation using the client certificate."},
        {CTRANSPORT_ERROR_BAD_GATEWAY,
         "Connection attempt has failed: Gateway/proxy received an invalid response from the host or was unable "
         "to contact the host. Verify the host is valid."},
        {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
         "Potential security threat detected with Secure Gateway's server certificate. Connection attempt has "
         "been terminated."},
        {CTRANSPORT_ERROR_NSS_INIT_FAILED,
         "Firefox certificate libraries could not be loaded. VPN connection cannot be established."},
        {CTRANSPORT_ERROR_NO_CERT_STORE,
         "No certificate store has been found. VPN connection cannot be established."},
        {CTRANSPORT_ERROR_CONNECTION_AVAILABLE_BUT_NOT_ACTIVE,
         "Please establish an Internet connection. If a browser or other application opened a connections "
         "dialog window, please respond so that Keystrand can proceed."},
        {CTRANSPORT_ERROR_NON_VELMORA_GATEWAY,
         "Cannot connect to this gateway. Please choose another gateway and try again"},
        {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
         "The VPN connection attempt was aborted due to server certificate pin verification failure. Please "
         "contact your network administrator."},
        {CONNECTIFC_ERROR_ALREADY_CONNECTED, "Internal Error (state: not idle)."},
        {CONNECTIFC_ERROR_NOT_CONNECTED, "Internal Error (state: not connected)."},
        {CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, "Internal Error (missing config cookie)."},
        {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND,
         "The Keystrand package on the secure gateway could not be located. You may be experiencing network "
         "connectivity issues. Please try connecting again."},
        {CONNECTIFC_ERROR_RVD_TOKEN_INVALID, "Posture Assessment: Failed"},
        {CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, "Internal Error (state: not authenticated)."},
        {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, "Connection attempt has failed (download failed)."},
        {CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED,
         "HTTPS access to the gateway is not permitted due to gateway policy."},
        {CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "The client could not handle properly an HTTP redirect."},
        // Not listed, in these modules and elsewhere.
        {0xFE370021, "Connection attempt failed.  Please try again."},
        {CONNECTIFC_ERROR_NEED_RVD_DATA, "Connection attempt failed.  Please try again."},
        {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, "Connection attempt failed.  Please try again."},
    };
    for (const auto& c : cases) {
        // The rows share the same assertions, so the trace names the code of the row that failed.
        SCOPED_TRACE(std::to_string(c.code));
        // The capture is created inside the loop so that the count of one record applies to a
        // single code. Declared outside, it would add up over the rows.
        ScopedLogCapture log;
        const char* text = ConnectIfc::TranslateStatusCode(c.code);
        // Null is a valid answer of this function, meaning "no user text", so it is ruled out
        // before the text is compared.
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.text, text);
        auto records = log.logger().Records();
        // This has to be an ASSERT: the next lines index records[0], which does not exist if
        // nothing was logged.
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ('E', records[0].importance);
        // A substring search is enough here, since the log record may carry more than the user
        // text. The returned text above is compared in full.
        EXPECT_NE(std::string::npos, records[0].text.find(c.text));
    }
}

// For these codes the null return is the signal to callers that there is nothing to show, so
// callers must check for it before using the pointer. Success (0) belongs to this group as well.
TEST(TranslateStatusCode, OutcomesTheDialogueHandlesItselfHaveNoTextAndNoLog)
{
    // The casts give every element of the braced list the type long. A range-for over such a list
    // deduces a single element type, and mixed types would not compile.
    for (long code : {0L, static_cast<long>(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED),
                      static_cast<long>(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT),
                      static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR)}) {
        ScopedLogCapture log;
        EXPECT_EQ(nullptr, ConnectIfc::TranslateStatusCode(code)) << code;
        // A null text must come with a silent log; otherwise a normal step of the dialogue would
        // be recorded like a failure.
        EXPECT_TRUE(log.logger().Records().empty()) << code;
    }
}

// The connection manager's side of the verdict: only the captive-portal text.
class PortalTextOwner : public IConnectIfcCB {
public:
    // This override and the two after it return fixed values that no test here checks. Only the
    // portal text below matters to the verdict tests.
    long OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override
    {
        return 1;
    }
    long NotifyAgentOfConnectHostCB(const std::string&, bool) override { return 0; }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override { return 0; }
    // The sentence differs from the built-in text for reason 10, so a test can tell which of the
    // two sources was used.
    std::string GetCaptivePortalDetectedMsg() override { return "Sign in to the hotel network first."; }
};

// The defaults describe a refusal with reason 0 and no addresses or proxy. Each test sets only the
// fields it is about, so a test of an allowed connection must set allowed itself.
struct Verdict {
    bool allowed = false;
    // Kept as a plain number rather than the enum, so that tests can also pass values such as 14
    // or 0xFFFFFFFF. Apply casts it.
    unsigned int reason = 0;
    std::string primary;
    std::string secondary;
    std::string proxy;
    bool determineProxy = false;
};

// Turns a Verdict into the long argument list and returns the result code; everything else the
// call produces is read from the record. The two strap keys are the same in every call, which is
// why tests can compare them with literals.
long Apply(ConnectIfc& ifc, const Verdict& v, ConnectIfcData& record)
{
    return ifc.processNotifyAgentConnectResponse(v.allowed, static_cast<Reason>(v.reason), v.primary,
                                                 v.secondary, v.proxy, "strap-key", "strap-dh-key", false,
                                                 false, v.determineProxy, record);
}

// A record whose outcome fields carry markers, so that "unchanged" shows.
void MarkOutcome(ConnectIfcData& record)
{
    // The proxy test depends on this value: it recognises a refusal that took effect by the
    // response type no longer being ResponseType_Connected.
    record.setResponseType(ResponseType_Connected);
    record.setLastError("earlier", 1);
    record.setResponseString("earlier response");
}

// The counterpart of MarkOutcome: the three values must match the ones set there, and both have to
// be changed together. It does not look at addresses, strap keys or proxy fields.
void ExpectOutcomeUnchanged(const ConnectIfcData& record)
{
    EXPECT_EQ(ResponseType_Connected, record.getResponseType());
    EXPECT_EQ("earlier", record.getLastError());
    EXPECT_EQ("earlier response", record.getResponseString());
}

// With determineProxy set, an empty proxy string is an answer in itself: no proxy. It is stored as
// a proxy object of type Proxy_None, so hasProxy() is true even though the connection is direct.
TEST(AgentConnectVerdict, AllowedWithAgentProxyLookupAndNoProxyGoesDirect)
{
    ConnectIfc ifc(nullptr);
    ConnectIfcData record;
    // An older proxy is put in first so that the test shows it being cleared. On a fresh record an
    // empty string would prove nothing.
    record.setCachedProxyString("old-proxy:8080");
    Verdict v;
    v.allowed = true;
    v.primary = "192.0.2.10";
    v.secondary = "2001:db8::10";
    v.determineProxy = true;
    EXPECT_EQ(0, Apply(ifc, v, record));
    // Checked with ASSERT because the next line goes through the getProxy() pointer.
    ASSERT_TRUE(record.hasProxy());
    EXPECT_EQ(Proxy_None, record.getProxy()->getProxyType());
    EXPECT_EQ("", record.getCachedProxyString());
    EXPECT_STREQ("192.0.2.10", CIPAddr(record.getPrimaryAddress()).getIPAddrStr());
    // The address makes a round trip through the record and comes back with upper-case hex digits,
    // so the expected text differs from the input "2001:db8::10". EXPECT_STREQ is case-sensitive.
    EXPECT_STREQ("2001:DB8::10", CIPAddr(record.getSecondaryAddress()).getIPAddrStr());
    EXPECT_EQ("strap-key", record.m_strapPublicKey);
    EXPECT_EQ("strap-dh-key", record.m_strapDhPublicKey);
}

// The same verdict is applied twice and only determineProxy changes. The secondary address stays
// empty in both calls, which shows that one address is enough for an allowed verdict.
TEST(AgentConnectVerdict, ProxyIsTakenOnlyWhenTheAgentWasAskedForIt)
{
    ConnectIfc ifc(nullptr);
    Verdict v;
    v.allowed = true;
    v.primary = "192.0.2.10";
    v.proxy = "https=proxy.example:3128";
    {
        // Each half has its own record, so the proxy stored by the first call cannot show up in
        // the second.
        ConnectIfcData record;
        v.determineProxy = true;
        EXPECT_EQ(0, Apply(ifc, v, record));
        EXPECT_EQ("https=proxy.example:3128", record.getCachedProxyString());
        // A proxy named by the agent is kept only as the cached string and no proxy object is made
        // from it. This is the reverse of the direct case, where the object is set and the string
        // is empty.
        EXPECT_FALSE(record.hasProxy());
    }
    {
        ConnectIfcData record;
        v.determineProxy = false;
        EXPECT_EQ(0, Apply(ifc, v, record));
        // The agent's proxy string is ignored when the lookup was not requested, although the
        // verdict carries one and the call succeeds.
        EXPECT_EQ("", record.getCachedProxyString());
    }
}

TEST(AgentConnectVerdict, AllowedWithAnUnusableAddressFailsWithTheUpdate)
{
    ConnectIfc ifc(nullptr);
    ConnectIfcData record;
    Verdict v;
    v.allowed = true;
    v.primary = "not an address";
    // The connection was allowed, so this is not a denial: the error comes from storing the
    // address. It is GLOBAL_ERROR_BAD_PARAMETER, a different constant from the
    // CONNECTIFC_ERROR_BAD_PARAMETER returned for bad stop reasons.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, Apply(ifc, v, record));
    // The keys are kept whatever the verdict.
    EXPECT_EQ("strap-key", record.m_strapPublicKey);
}

// Reasons 1 to 12 each have a text, and several share a response type and name: 3 and 4 both give
// 19, while 5, 6 and 7 all give 21. Within such a group only the text tells the user which address
// family is needed.
TEST(AgentConnectVerdict, RefusalSetsResponseTypeTextAndResponseName)
{
    // Reasons and response types are written as numbers, so renumbering either enum makes a row
    // fail. For example, reason 2 must give response type 20, the name "DNS resolution failed" and
    // the text about domain name resolution.
    struct Case {
        unsigned int reason;
        unsigned int responseType;
        const char* responseName;
        const char* text;
    } cases[] = {
        {1, 24, "internal error",
         "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
        {2, 20, "DNS resolution failed",
         "The VPN connection failed due to unsuccessful domain name resolution."},
        {3, 19, "not supported by profile settings",
         "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, "
         "but the secure gateway could only be resolved to an IPv6 address."},
        {4, 19, "not supported by profile settings",
         "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, "
         "but the secure gateway could only be resolved to an IPv4 address."},
        {5, 21, "no acceptable source address available",
         "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. "
         "Please move to an IPv4 network and retry the connection or select a different secure gateway."},
        {6, 21, "no acceptable source address available",
         "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. "
         "Please move to an IPv6 network and retry the connection or select a different secure gateway."},
        {7, 21, "no acceptable source address available",
         "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter "
         "address."},
        {8, 22, "IPv6 connnection not supported",
         "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, "
         "which is not supported on this operating system."},
        {9, 23, "no network connectivity",
         "Could not connect to server.  Please verify Internet connectivity and server address."},
        {10, 25, "Captive Portal detected",
         "You need to log on with the service provider before you can establish a VPN session. You can try this "
         "by visiting any website with your browser."},
        {11, 26, "local proxy connection not allowed",
         "The VPN connection is not allowed via a local proxy. This can be changed through Keystrand profile "
         "settings."},
        {12, 33, "connect already pending",
         "Another connection is already pending, the VPN connection is not possible at this time."},
    };
    ConnectIfc ifc(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The fresh record has no proxy, so every refusal here stands. With a proxy on SSL, reason
        // 2 for instance would return 0 and write nothing.
        ConnectIfcData record;
        Verdict v;
        v.reason = c.reason;
        EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, Apply(ifc, v, record));
        EXPECT_EQ(c.responseType, static_cast<unsigned int>(record.getResponseType()));
        EXPECT_EQ(c.text, record.getLastError());
        EXPECT_EQ(c.responseName, record.getResponseString());
    }
}

// The owner supplies only the wording. The response name stays the built-in one, so code that
// looks at the name sees the same value with or without an owner.
TEST(AgentConnectVerdict, CaptivePortalTextComesFromTheOwnerWhenThereIsOne)
{
    // Declared before ifc, which receives its address: locals are destroyed in reverse order, so
    // the owner outlives its user.
    PortalTextOwner owner;
    ConnectIfc ifc(&owner);
    ConnectIfcData record;
    Verdict v;
    v.reason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL;
    EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, Apply(ifc, v, record));
    EXPECT_EQ("Sign in to the hotel network first.", record.getLastError());
    EXPECT_EQ("Captive Portal detected", record.getResponseString());
}

// When the record has a real proxy and the protocol is SSL, the agent's refusal is dropped: the
// call returns 0 and the outcome fields stay as they were. Reasons 1, 9 and 10 are the exceptions
// and stop the connection anyway. A proxy counts whether it is held as a cached string or as an
// object.
TEST(AgentConnectVerdict, ThroughAProxyOnSslOnlyInternalErrorNoNetworkAndPortalStop)
{
    struct Case {
        const char* name;
        bool cachedProxyString;
        ProxyType proxyObject;  // Proxy_None: none, or a direct one
        // Needed because Proxy_None in proxyObject also stands for "no object". This flag asks for
        // an object that exists but is direct, which must not count as a proxy.
        bool directProxyObject;
        ConnectProtocolType protocol;
        unsigned int reason;
        long expected;
    } cases[] = {
        {"cached proxy, SSL, DNS failure", true, Proxy_None, false, PROTOCOL_TYPE_SSL, 2, 0},
        {"proxy object, SSL, local proxy refused", false, Proxy_Basic, false, PROTOCOL_TYPE_SSL, 11, 0},
        {"cached proxy, SSL, invalid reason", true, Proxy_None, false, PROTOCOL_TYPE_SSL, 0, 0},
        {"cached proxy, IPsec, DNS failure", true, Proxy_None, false, PROTOCOL_TYPE_IPSEC, 2,
         CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT},
        {"direct proxy object, SSL, DNS failure", false, Proxy_None, true, PROTOCOL_TYPE_SSL, 2,
         CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT},
        {"cached proxy, SSL, no network", true, Proxy_None, false, PROTOCOL_TYPE_SSL, 9,
         CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT},
        {"cached proxy, SSL, internal error", true, Proxy_None, false, PROTOCOL_TYPE_SSL, 1,
         CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT},
        {"cached proxy, SSL, captive portal", true, Proxy_None, false, PROTOCOL_TYPE_SSL, 10,
         CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT},
    };
    ConnectIfc ifc(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectIfcData record;
        // Marked before the call, so that a dropped refusal can be told from one that overwrote
        // the fields.
        MarkOutcome(record);
        record.m_protocolType = c.protocol;
        if (c.cachedProxyString) {
            record.setCachedProxyString("proxy.example:3128");
        }
        // An object is created for a real proxy type or for the explicit direct case. In the
        // remaining rows the record has no proxy object and only the cached string can matter.
        if (c.proxyObject != Proxy_None || c.directProxyObject) {
            record.setProxy(new ProxyIfc(c.proxyObject, false));
        }
        Verdict v;
        v.reason = c.reason;
        EXPECT_EQ(c.expected, Apply(ifc, v, record));
        // The row with reason 0 also lands here: through a proxy on SSL it gives 0, while without
        // a proxy the same reason gives CONNECTIFC_ERROR_BAD_PARAMETER. The proxy exemption
        // therefore wins over the check for an invalid reason.
        if (c.expected == 0) {
            ExpectOutcomeUnchanged(record);
        } else {
            // It is enough that the marker was replaced; the exact response type for each reason
            // is checked in the table of refusals.
            EXPECT_NE(ResponseType_Connected, record.getResponseType());
        }
    }
}

// Reason 13 is still a denial but has no text, so the caller gets the denial code with the earlier
// outcome left in the record. Reasons 0, 14 and 0xFFFFFFFF are bad parameters instead. A caller
// cannot rely on getLastError() being fresh after every failed verdict.
TEST(AgentConnectVerdict, ReasonsWithoutTextLeaveTheRecordAlone)
{
    struct Case {
        unsigned int reason;
        long expected;
        // Only reason 0 is expected to log the message searched for below. The out-of-range values
        // return the same error code without it.
        bool logged;
    } cases[] = {
        {13, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, false},
        {0, CONNECTIFC_ERROR_BAD_PARAMETER, true},
        {14, CONNECTIFC_ERROR_BAD_PARAMETER, false},
        {0xFFFFFFFF, CONNECTIFC_ERROR_BAD_PARAMETER, false},
    };
    ConnectIfc ifc(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ScopedLogCapture log;
        ConnectIfcData record;
        MarkOutcome(record);
        Verdict v;
        v.reason = c.reason;
        EXPECT_EQ(c.expected, Apply(ifc, v, record));
        ExpectOutcomeUnchanged(record);
        EXPECT_EQ(c.logged, log.logger().Contains("Invalid connect stop reason"));
    }
}

// A class of its own is needed because googletest does not allow TEST and TEST_F in one suite, and
// AgentConnectVerdict already uses TEST.
class AgentConnectVerdictCatalog : public GermanCatalogFixture {};

TEST_F(AgentConnectVerdictCatalog, RefusalTextIsTranslated)
{
    // The English sentence is the lookup key, so it must equal the text for reason 2 in the
    // refusal table character for character. If the wording changes there, it has to change here
    // too.
    const char english[] = "The VPN connection failed due to unsuccessful domain name resolution.";
    // The catalog entry has to be in place before Apply runs, because the text is already
    // translated when it is stored in the record.
    WriteGerman({{english, "Die VPN-Verbindung ist an der Namensaufloesung gescheitert.", "", {}}});
    ConnectIfc ifc(nullptr);
    ConnectIfcData record;
    Verdict v;
    v.reason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NAME_RESOLUTION_FAILED;
    EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, Apply(ifc, v, record));
    EXPECT_EQ("Die VPN-Verbindung ist an der Namensaufloesung gescheitert.", record.getLastError());
    // The response string is a name, not a user text.
    EXPECT_EQ("DNS resolution failed", record.getResponseString());
}

}  // namespace

namespace {

// A cookie may stand anywhere in a Set-Cookie field: ClientCertAuthFailed is found behind "a=b;"
// and not just at the start. The name has to match as a whole.
TEST(ConnectIfcCookies, ReadsEachCookieFromTheSetCookieFields)
{
    CHttpHeaderResponse response;
    // All lookups below read from this response, so a failed parse ends the test here.
    ASSERT_TRUE(
        response.set("HTTP/1.1 200 OK\r\n"
                     "Set-Cookie: gwpassc=CFG; path=/\r\n"
                     "Set-Cookie: gwpass=; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
                     "Set-Cookie: a=b; ClientCertAuthFailed=1; secure\r\n"));
    std::string value;
    EXPECT_FALSE(ConnectIfc::getCookieFrom(response, ConnectIfc::COOKIE_SESSION, value))
        << "gwpassc is not gwpass, and an emptied cookie is no cookie";
    ASSERT_TRUE(ConnectIfc::getCookieFrom(response, ConnectIfc::COOKIE_CONFIG, value));
    EXPECT_EQ("CFG", value);
    ASSERT_TRUE(ConnectIfc::getCookieFrom(response, ConnectIfc::COOKIE_CLIENT_CERT_FAILED, value));
    EXPECT_EQ("1", value);
}

// The cookie is a list of key:value parts joined by "&". The path from bu is put behind the host
// and port of the record's URL, and the slot is iu plus the offset: iu:1 with offset 2 gives
// ".../stc/3". Without appendSlot, or without an iu part, no number is added even when an offset
// of 5 is given.
TEST(ConnectIfcPackageArea, BaseUrlFromTheConfigurationCookie)
{
    // In the fifth row the first bu is relative and is passed over in favour of "/b//", which
    // loses both trailing slashes. An empty cookie gives an empty URL rather than the bare host.
    struct Case {
        const char* cookie;
        int offset;
        bool appendSlot;
        const char* url;
    } const cases[] = {
        {"bu:/CACHE/stc/&iu:1", 0, true, "https://gw.example:8443/CACHE/stc/1"},
        {"bu:/CACHE/stc/&iu:1", 2, true, "https://gw.example:8443/CACHE/stc/3"},
        {"bu:/CACHE/stc/&iu:1", 0, false, "https://gw.example:8443/CACHE/stc"},
        {"bu:/CACHE/stc/", 5, true, "https://gw.example:8443/CACHE/stc"},
        {"iu:12&bu:relative/&bu:/b//", 1, true, "https://gw.example:8443/b"},
        {"", 0, true, ""},
    };
    ConnectIfc ifc(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie);
        ConnectIfcData record;
        // The URL ends in a slash and the bu paths begin with one, yet the expected results have a
        // single slash after the port.
        record.setURL("https://gw.example:8443/");
        record.setConfigCookie(c.cookie);
        EXPECT_EQ(c.url, ifc.getBaseURLFromCfgCookie(record, c.offset, c.appendSlot));
    }
}

// The slot is read from the directory directly before the file name, so
// "/CACHE/stc/2/binaries.txt" gives 2. With no directory, or one that is not a number such as "x",
// the result is 0 and not an error.
TEST(ConnectIfcPackageArea, SlotIsTheLastDirectoryNumber)
{
    EXPECT_EQ(2, ConnectIfc::GetPackageSlot("/CACHE/stc/2/binaries.txt"));
    EXPECT_EQ(0, ConnectIfc::GetPackageSlot("index.html"));
    EXPECT_EQ(0, ConnectIfc::GetPackageSlot("/index.html"));
    EXPECT_EQ(0, ConnectIfc::GetPackageSlot("/CACHE/stc/x/binaries.txt"));
}

}  // namespace
