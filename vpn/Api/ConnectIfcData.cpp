/*
 * Keeps the state of one gateway connection and carries it through a message: setters collect the
 * answers, cookies, credentials, proxy, posture and single sign-on data, populateTlvFromData
 * writes the record out and populateDataFromTlv rebuilds it, starting with a reset. The proxy, the
 * posture library's state and texts, the certificate time-out flag and the logout fields are
 * reached through accessors that take one lock shared by all records; other setters here take
 * none. Cookies, session ids and response text are wiped before they are replaced or dropped.
 * Order matters in two places: the response type is set before the response text, which is checked
 * against it, and the posture token before the posture event, whose name is derived from it.
 */
#include "Api/ConnectIfcData.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/CEvent.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/Base64.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/SecureWipe.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "include/ResultCodes.h"

// Made before main runs and shared by every record; never destroyed, so a
// posture callback still running at exit finds it intact.
CManualLock& ConnectIfcData::sm_ConnectIfcDataLock = *new CManualLock();

// Both posture texts start out with this and return to it on reset, so there is something to show
// the user even when the posture module has supplied no text.
const char* const ConnectIfcData::DefaultPostureText = "Contact your IT administrator for more assistance.";

namespace {

// Mixed into the posture event name; fixed so that the posture module can
// derive the same name from the token.
const char kRvdEventGuid[] = "{5C6A1D2E-8B43-4F7A-9E21-3D0C7B58A4F6}";

}  // namespace

// A new record reads as a failure: the response type is failed and the last error is
// GLOBAL_ERROR_UNEXPECTED until something reports an outcome. The copy constructor starts from
// these values too, so a field added here has a defined value there even if the copy list does not
// name it.
ConnectIfcData::ConnectIfcData()
    : m_clientAuthCertNeeded(false),
      m_clientAuthCertFailed(false),
      m_multiCertRequestAnswered(false),
      m_tunnelScope(VPN_TUNNEL_SCOPE_UNSET),
      m_usePrimaryAddress(true),
      m_newConnectionRequired(false),
      m_connectMessageResult(0),
      m_agentResponseReceived(false),
      m_pid(0),
      m_protocolType(static_cast<ConnectProtocolType>(1)),
      m_protocolVersion(static_cast<ProtocolVersion>(0)),
      m_ikeAuthMethod(static_cast<USER_AUTH_METHOD>(0)),
      m_startBeforeLogon(false),
      m_hashAlgorithm(static_cast<eHashAlg>(0)),
      m_multiCertAuthRequested(false),
      m_multiCertAuthRequired(false),
      m_multiCertSecondCertSent(false),
      m_responseType(ResponseType_Failed),
      m_opcode(Operation_Get),
      m_clientAuthCertAccepted(false),
      m_clientAuthCert(nullptr),
      m_determineProxy(false),
      m_useEnrollmentCA(false),
      m_contentType(ContentType_Unknown),
      m_responseBlobLength(0),
      m_rvdErrorText(DefaultPostureText),
      m_scoutletText(DefaultPostureText),
      m_rvdTokenVerified(0),
      m_processedRvdData(0),
      m_verifyRvdTokenOnly(0),
      m_useRvdApi(false),
      m_rvdApiInitialized(false),
      m_userPromptDisplayed(false),
      m_rvdApiState(RVDApiState_None),
      m_rvdEventFired(0),
      m_gui(false),
      m_lastErrorCode(GLOBAL_ERROR_UNEXPECTED),
      m_certAuthTimedOut(false),
      m_aggAuthClientCert(nullptr)
{}

// Delegates to the default constructor and then copies a chosen list, so a field missing from the
// list has its default in the copy. That is the case for the posture event, the posture library's
// state and texts, and the single sign-on fields. A new field that must survive copying has to be
// added here by hand.
ConnectIfcData::ConnectIfcData(const ConnectIfcData& other) : ConnectIfcData()
{
    m_lastErrorText = other.m_lastErrorText;
    m_configCookie = other.m_configCookie;
    m_groupUrlCookie = other.m_groupUrlCookie;
    m_authCookie = other.m_authCookie;
    m_authCookieSetBy = other.m_authCookieSetBy;
    m_responseString = other.m_responseString;
    m_certMatchPattern = other.m_certMatchPattern;
    m_enrollmentCAHref = other.m_enrollmentCAHref;
    m_responseType = other.m_responseType;
    m_opcode = other.m_opcode;
    m_serverCertThumbprint = other.m_serverCertThumbprint;
    // Only the pointer is copied, so both records refer to the same certificate object afterwards.
    m_clientAuthCert = other.m_clientAuthCert;
    m_clientCertThumbprint = other.m_clientCertThumbprint;
    // getProxy hands over a separate copy and setProxy takes ownership of it, so the two records
    // never share one proxy object. The lock getProxy takes is given back before setProxy takes it
    // again; the two are not nested.
    setProxy(other.getProxy().release());
    m_peerUrl = other.m_peerUrl;
    m_origUrl = other.m_origUrl;
    m_primaryAddress = other.m_primaryAddress;
    m_secondaryAddress = other.m_secondaryAddress;
    m_usePrimaryAddress = other.m_usePrimaryAddress;
    m_tunnelScope = other.m_tunnelScope;
    m_cachedProxyString = other.m_cachedProxyString;
    m_credentials = other.m_credentials;
    m_newConnectionRequired = other.m_newConnectionRequired;
    m_useEnrollmentCA = other.m_useEnrollmentCA;
    m_contentType = other.m_contentType;
    // The bytes are duplicated through setResponseBlob, because each record owns its buffer.
    // Without a blob the copy stays at the null pointer and zero length of the default
    // constructor.
    if (other.m_responseBlob != nullptr && other.m_responseBlobLength > 0) {
        setResponseBlob(other.m_responseBlob.get(), other.m_responseBlobLength);
    }
    m_destFilePath = other.m_destFilePath;
    m_rvdToken = other.m_rvdToken;
    m_rvdTicket = other.m_rvdTicket;
    m_rvdStubUrl = other.m_rvdStubUrl;
    m_rvdStartUrl = other.m_rvdStartUrl;
    // The flag is atomic and has no copy assignment, so its value is loaded and stored in two
    // steps.
    m_rvdTokenVerified = other.m_rvdTokenVerified.load();
    m_processedRvdData = other.m_processedRvdData;
    m_verifyRvdTokenOnly = other.m_verifyRvdTokenOnly;
    m_gui = other.m_gui;
    m_connectMessageResult = other.m_connectMessageResult;
    m_agentResponseReceived = other.m_agentResponseReceived;
    m_pid = other.m_pid;
    m_aggAuthRequest = other.m_aggAuthRequest;
    m_aggAuthFlag = other.m_aggAuthFlag;
    m_startBeforeLogon = other.m_startBeforeLogon;
    m_hashAlgorithm = other.m_hashAlgorithm;
    m_hashAlgorithmName = other.m_hashAlgorithmName;
    m_multiCertRequestData = other.m_multiCertRequestData;
    m_strapPublicKey = other.m_strapPublicKey;
    m_strapDhPublicKey = other.m_strapDhPublicKey;
    m_gatewayFriendlyName = other.m_gatewayFriendlyName;
}

// The secrets are wiped explicitly because a string's own destructor frees its memory without
// overwriting it. A new member that holds a secret needs a line here as well as in reset.
ConnectIfcData::~ConnectIfcData()
{
    m_credentials.clear();
    clearAggAuthData();
    SecureText::Reset(m_authCookie);
    SecureText::Reset(m_responseString);
    SecureText::Reset(m_ssoSessionId);
    SecureText::Reset(m_ssoSessionIdBase64);
    clearProxy();
    clearResponseBlob();
    removeRVDEvent();
}

// Prepares the record for new content; populateDataFromTlv relies on it because an absent
// attribute leaves its field alone. Not everything is cleared: the original URL, the client
// certificate, the aggregate-auth request and the logout fields, among others, keep their values
// and are changed by their own methods.
void ConnectIfcData::reset()
{
    m_protocolVersion = static_cast<ProtocolVersion>(0);
    m_credentials.clear();
    m_peerUrl.clear();
    m_primaryAddress = CIPAddr();
    m_secondaryAddress = CIPAddr();
    m_usePrimaryAddress = true;
    m_tunnelScope = VPN_TUNNEL_SCOPE_UNSET;

    m_destFilePath.clear();
    clearProxy();
    m_determineProxy = false;
    m_cachedProxyString.clear();

    m_lastErrorText.clear();
    m_responseType = ResponseType_Failed;
    m_contentType = ContentType_Unknown;
    m_configCookie.clear();
    m_groupUrlCookie.clear();

    clearAuthCookie();
    SecureText::Reset(m_responseString);
    m_certMatchPattern.clear();
    m_enrollmentCAHref.clear();

    m_multiCertAuthRequested = false;
    m_clientAuthCertNeeded = false;
    m_clientAuthCertFailed = false;
    m_multiCertAuthRequired = false;
    setCertAuthTimedOut(false);

    m_opcode = Operation_Get;
    clearResponseBlob();

    clearRVDData();
    m_rvdTokenVerified = 0;
    // An event left over from the last exchange would make the next createRVDEvent remove it and
    // return false instead of creating one.
    removeRVDEvent();
    m_rvdEventFired = 0;

    // Each of these calls takes and returns the lock by itself, so another thread may see some of
    // the posture fields already reset and others not yet.
    clearUseRvdApi();
    m_userPromptDisplayed = false;
    resetRVDApiState();
    resetRvdErrorText();
    resetScoutletText();

    m_processedRvdData = 0;
    m_verifyRvdTokenOnly = 0;

    m_availableVersion.clear();
    m_certificatePins.clear();

    SecureText::Reset(m_ssoSessionId);
    SecureText::Reset(m_ssoSessionIdBase64);
    m_ssoSessionIdHash.clear();
    m_ssoLoginUrl.clear();
    m_ssoLoginFinalUrl.clear();
    m_ssoTokenCookieName.clear();
    m_ssoErrorCookieName.clear();
    m_strapPublicKey.clear();
    m_strapDhPublicKey.clear();
    m_gatewayFriendlyName.clear();
}

// A null text clears the stored text, since assigning a null pointer to a std::string is
// undefined. The code is stored in either case.
void ConnectIfcData::setLastError(const char* text, long code)
{
    if (text == nullptr) {
        m_lastErrorText.clear();
    } else {
        m_lastErrorText = text;
    }
    m_lastErrorCode = code;
}

// The old cookie is wiped first because a plain assignment may move to a new buffer and free the
// old one with the secret still in it. For the same reason the argument must not refer to the
// record's own cookie, which is gone before the argument is read.
void ConnectIfcData::setAuthCookie(const std::string& v, uint64_t setBy)
{
    SecureText::Reset(m_authCookie);
    m_authCookie = v;
    m_authCookieSetBy = setBy;
}

// For callers that keep their text: a temporary copy is made and moved into the record by the
// overload below, so both ways pass the same check.
void ConnectIfcData::setResponseString(const std::string& text) { setResponseString(std::string(text)); }

// The response type must be set before this call, because the check depends on it. While the type
// is failed, the text is expected to be markup, and whatever precedes its first '<' is cut off;
// with any other type the text is kept as it came.
void ConnectIfcData::setResponseString(std::string&& text)
{
    SecureText::Reset(m_responseString);
    // Taken over, not copied: an answer may be a few MiB.
    m_responseString = std::move(text);
    // The checks read the member, since the parameter has been moved from and its content can no
    // longer be relied on.
    const std::string& taken = m_responseString;
    if (taken.empty() || m_responseType != ResponseType_Failed || taken[0] == '<') {
        return;
    }
    // The body may hold session secrets in forms no mask knows: only its
    // size and kind reach the log.
    APPLOG_RETURN_CODE_MSG('E', "ConnectIfcData::setResponseString", GLOBAL_ERROR_UNEXPECTED,
                           "Incorrectly constructed response string (%u bytes, content type %s, response "
                           "type %s).",
                           static_cast<unsigned int>(taken.size()), GetContentTypeString(m_contentType),
                           GetResponseTypeString(m_responseType));
    // For "OK\r\n<auth/>", 11 characters long, start is 4 and kept becomes 7: seven bytes move to
    // the front, the four behind them are wiped and the length is cut to 7. Without any '<', start
    // equals the size, nothing moves and the whole text is wiped, leaving an empty response.
    size_t start = m_responseString.find('<');
    if (start == std::string::npos) {
        start = m_responseString.size();
    }
    // Shifted in place so that no copy of the dropped prefix is left behind.
    std::memmove(&m_responseString[0], m_responseString.data() + start, m_responseString.size() - start);
    size_t kept = m_responseString.size() - start;
    // Wiped before the resize: shrinking a string moves only its end and leaves the old bytes in
    // the buffer, and afterwards they would lie outside the range that may be written.
    SecureWipe(&m_responseString[kept], start);
    m_responseString.resize(kept);
}

// An operation other than get or post is refused with false, and the one stored before stays in
// force.
bool ConnectIfcData::setOpcode(Operation op)
{
    if (op != Operation_Get && op != Operation_Post) {
        return false;
    }
    m_opcode = op;
    return true;
}

// Takes ownership of the pointer; null removes the proxy. Passing the pointer the record already
// holds changes nothing, which keeps the object from being deleted while it is still in use.
void ConnectIfcData::setProxy(ProxyIfc* proxy)
{
    // The settings replaced are deleted after the lock is given back.
    std::unique_ptr<ProxyIfc> replaced;
    // Must stay declared after the replaced settings: locals are destroyed in reverse order, so
    // the lock is released first and the old proxy's destructor runs outside it.
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    if (proxy != m_proxy.get()) {
        replaced = std::move(m_proxy);
        m_proxy.reset(proxy);
    }
}

// The answer may be outdated as soon as the lock is released. Code that goes on to use the
// settings should call getProxy and test its result for null rather than ask here first.
bool ConnectIfcData::hasProxy() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_proxy != nullptr;
}

// The caller owns the result, a snapshot that a later setProxy does not affect. Changes made to it
// reach the record only when it is handed back through setProxy. Null means that the record has no
// proxy.
std::unique_ptr<ProxyIfc> ConnectIfcData::getProxy() const
{
    // The copy (with its CDataCrypt) is made before the lock and dropped
    // after it: under the lock only the settings move.
    auto copy = std::make_unique<ProxyIfc>(Proxy_Basic, false);
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    if (m_proxy == nullptr) {
        return nullptr;
    }
    copy->copySettingsFrom(*m_proxy);
    return copy;
}

void ConnectIfcData::clearProxy() { setProxy(nullptr); }

namespace {

// Splits "address#frag#frag..." and returns the text after "rvdtoken=" of
// the first fragment that begins with it.
bool FindRvdToken(const std::string& text, std::string& address, std::string& token)
{
    // For "gw.example#a#rvdtoken=42" the address is "gw.example"; the fragment "a" does not match,
    // the next one does, and the token is "42". Without a '#' the whole text is the address. The
    // address is set whether or not a token is found, while the token is written only on success.
    size_t hash = text.find('#');
    address = text.substr(0, hash);
    while (hash != std::string::npos) {
        size_t next = text.find('#', hash + 1);
        std::string fragment =
            text.substr(hash + 1, next == std::string::npos ? std::string::npos : next - hash - 1);
        // The 9 is the length of "rvdtoken=" here and in the substr below; all must change
        // together. A shorter fragment simply compares unequal. "rvdtoken=" with nothing after it
        // counts as found and yields an empty token, which then replaces the one stored in the
        // record.
        if (fragment.compare(0, 9, "rvdtoken=") == 0) {
            token = fragment.substr(9);
            return true;
        }
        hash = next;
    }
    return false;
}

}  // namespace

// Accepts a URL or a bare host name, with an optional posture token in the fragment. The token is
// taken out before the address is parsed, so it becomes part of neither the host nor the logged
// address. An empty text leaves the record as it is, and a text without a token keeps the earlier
// token.
void ConnectIfcData::setHost(std::string text)
{
    std::string address;
    std::string token;
    if (FindRvdToken(text, address, token)) {
        m_rvdToken = token;
    }
    if (text.empty()) {
        return;
    }
    long rc = m_peerUrl.setURL(address);
    if (rc != 0) {
        APPLOG_DEBUG('E', "Failed to parse URL %s.", logmask::Url(address).c_str());
        // A text that cannot be parsed is kept as a plain host without a protocol. The clear comes
        // first so that no port or path of an earlier address, or of the failed attempt, stays
        // attached to it.
        m_peerUrl.clear();
        m_peerUrl.setProtocol(URL::PROTOCOL_NONE);
        m_peerUrl.setHost(address);
    }
}

// Like setHost it splits off the fragment and picks up the token, but a text that fails to parse
// is not taken as a bare host name. An empty text changes nothing.
void ConnectIfcData::setURL(std::string text)
{
    if (text.empty()) {
        return;
    }
    std::string address = text.substr(0, text.find('#'));
    m_peerUrl.setURL(address);
    std::string token;
    if (FindRvdToken(text, address, token)) {
        m_rvdToken = token;
    }
}

void ConnectIfcData::setOrigURL(const std::string& text)
{
    // Starts from a fresh URL so that no part of the previous address can remain beside the new
    // one.
    m_origUrl = URL();
    m_origUrl.setURL(text);
}

// Both addresses are cleared first, so a failure never leaves the previous host's addresses
// behind. The primary is required and the secondary optional. When the secondary is bad the call
// fails although the new primary is already stored, so the result has to be checked before either
// is used.
long ConnectIfcData::updateHostAddresses(const std::string& primary, const std::string& secondary)
{
    m_primaryAddress = CIPAddr();
    m_secondaryAddress = CIPAddr();
    if (primary.empty()) {
        APPLOG_DEBUG('E', "Primary IP address is not available.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    CIPAddr address(rc, primary.c_str());
    // A text that is not an address is the caller's mistake and becomes
    // GLOBAL_ERROR_BAD_PARAMETER; other failures are passed on with their own code. The secondary
    // is treated in the same way below.
    if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        APPLOG_DEBUG('E', "Invalid primary address %s", primary.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr", rc);
        return rc;
    }
    m_primaryAddress = address;
    if (secondary.empty()) {
        return 0;
    }
    CIPAddr second;
    rc = second.setIPAddress(secondary.c_str());
    if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        APPLOG_DEBUG('E', "Invalid secondary address %s", secondary.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    m_secondaryAddress = second;
    return 0;
}

// Stores a copy, so the caller's buffer may go away afterwards. The old blob is released first,
// which means that bytes must not point into it. Null or a zero length leaves the record without a
// blob, so pointer and length are always either both set or both empty.
void ConnectIfcData::setResponseBlob(const unsigned char* bytes, unsigned int length)
{
    clearResponseBlob();
    if (bytes == nullptr || length == 0) {
        return;
    }
    m_responseBlob = std::make_unique<unsigned char[]>(length);
    std::memcpy(m_responseBlob.get(), bytes, length);
    m_responseBlobLength = length;
}

void ConnectIfcData::clearResponseBlob()
{
    m_responseBlob.reset();
    m_responseBlobLength = 0;
}

// Stores the value as a SecureText. The plain string passed in is not touched and remains the
// caller's to wipe, as readCredentialsFromTlv does.
void ConnectIfcData::addCredential(const std::string& name, const std::string& value)
{
    SecureText secure(value);
    m_credentials.insert(CredentialMap::value_type(name, secure));
}

// Appends to the list without emptying it first, so a caller that reuses a list has to clear it.
void ConnectIfcData::getCredentialNames(std::list<std::string>& names) const
{
    for (const auto& entry : m_credentials) {
        names.push_back(entry.first);
    }
}

// An unknown name gives an empty text, the same as a credential whose value is empty. Where the
// difference matters, look for the name in getCredentialNames.
ConnectIfcData::SecureText ConnectIfcData::getCredentialValue(const std::string& name) const
{
    auto it = m_credentials.find(name);
    return it == m_credentials.end() ? SecureText() : it->second;
}

// Adds to what the target already holds rather than replacing it.
void ConnectIfcData::getCredentialMapCopy(CredentialMap& target) const
{
    for (const auto& entry : m_credentials) {
        target.insert(entry);
    }
}

// All four parts are needed before the posture step has its data. A token taken from the address
// by setHost or setURL is not enough on its own.
bool ConnectIfcData::hasRVDData() const
{
    return !m_rvdToken.empty() && !m_rvdTicket.empty() && !m_rvdStubUrl.empty() && !m_rvdStartUrl.empty();
}

void ConnectIfcData::clearRVDData()
{
    m_rvdToken.clear();
    m_rvdTicket.clear();
    m_rvdStubUrl.clear();
    m_rvdStartUrl.clear();
}

// Hashes the token followed by the fixed GUID and returns the hex digest behind "Local\", the
// Windows prefix for names visible only within the logon session. Both sides must feed the same
// bytes in the same order to arrive at the same name. An empty result means there is no token or
// the hash failed.
std::string ConnectIfcData::getRVDEventName() const
{
    long rc = 0;
    COpenSSLHash hash(rc, "sha1");
    if (rc != 0 || m_rvdToken.empty()) {
        return std::string();
    }
    uint32_t tokenLength = static_cast<uint32_t>(m_rvdToken.size());
    // The size of the array includes its terminating zero: 39 bytes for 38 characters. The zero
    // must stay out of the hash, or the name would differ from one computed over the characters
    // alone. This works because the GUID is an array; the size of a pointer would be something
    // else.
    uint32_t guidLength = static_cast<uint32_t>(sizeof(kRvdEventGuid) - 1);
    if (hash.Update(reinterpret_cast<const unsigned char*>(m_rvdToken.data()), tokenLength) != 0 ||
        hash.Update(reinterpret_cast<const unsigned char*>(kRvdEventGuid), guidLength) != 0) {
        return std::string();
    }
    std::string hex;
    if (hash.GetHash(hex) != 0 || hex.empty()) {
        return std::string();
    }
    return "Local\\" + hex;
}

// Needs the token, since the name comes from it. If an event already exists, it is removed and the
// result is false; a further call can then create a new one. True means that the record now owns
// an open event.
bool ConnectIfcData::createRVDEvent()
{
    if (m_rvdEvent != nullptr) {
        removeRVDEvent();
        return false;
    }
    std::string name = getRVDEventName();
    if (name.empty()) {
        return false;
    }
    long rc = 0;
    // The constructor reports its outcome through rc, so the event stays in a local until that is
    // known to be 0. The member therefore never holds an event that failed to open.
    auto event = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, name.c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent", rc);
        event.reset();
        return false;
    }
    m_rvdEvent = std::move(event);
    return true;
}

void ConnectIfcData::removeRVDEvent() { m_rvdEvent.reset(); }

// Generates an argumentless method that stores one fixed value under the shared lock. A member
// added this way needs its declaration in the class and, if it is to start afresh with every
// exchange, a call in reset.
#define LOCKED_SET(name, field, value)                 \
    void ConnectIfcData::name()                        \
    {                                                  \
        CManualLockGuard guard(sm_ConnectIfcDataLock); \
        field = value;                                 \
    }
LOCKED_SET(setUseRvdApi, m_useRvdApi, true)
LOCKED_SET(clearUseRvdApi, m_useRvdApi, false)
LOCKED_SET(setRvdApiInitialized, m_rvdApiInitialized, true)
LOCKED_SET(clearRvdApiInitialized, m_rvdApiInitialized, false)
LOCKED_SET(resetRVDApiState, m_rvdApiState, RVDApiState_None)
LOCKED_SET(resetRvdErrorText, m_rvdErrorText, DefaultPostureText)
LOCKED_SET(resetScoutletText, m_scoutletText, DefaultPostureText)
#undef LOCKED_SET

bool ConnectIfcData::getUseRvdApi() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_useRvdApi;
}

bool ConnectIfcData::isRvdApiInitialized() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_rvdApiInitialized;
}

void ConnectIfcData::setRVDApiState(RVDApiStateType state)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_rvdApiState = state;
}

RVDApiStateType ConnectIfcData::getRVDApiState() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_rvdApiState;
}

void ConnectIfcData::setRvdErrorText(const std::string& text)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_rvdErrorText = text;
}

std::string ConnectIfcData::getRvdErrorText() const
{
    // The text is returned by value, and the copy is made before the guard releases the lock. A
    // reference would let the caller read the string while another thread assigns to it.
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_rvdErrorText;
}

void ConnectIfcData::setScoutletText(const std::string& text)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_scoutletText = text;
}

std::string ConnectIfcData::getScoutletText() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_scoutletText;
}

void ConnectIfcData::setCertAuthTimedOut(bool v)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_certAuthTimedOut = v;
}

bool ConnectIfcData::isCertAuthTimedOut() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_certAuthTimedOut;
}

// Wipes the aggregate-auth request and leaves its flag as it is. reset does not call this, so the
// request lives until this method or the destructor runs.
void ConnectIfcData::clearAggAuthData()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    SecureText::Reset(m_aggAuthRequest);
}

// Wipes the old id before the new one is assigned, as setAuthCookie does; the argument must not be
// the record's own id. No lock is taken here, unlike for the logout fields.
void ConnectIfcData::setSsoSessionId(const std::string& v)
{
    SecureText::Reset(m_ssoSessionId);
    m_ssoSessionId = v;
}

void ConnectIfcData::setSsoSessionIdBase64(const std::string& v)
{
    SecureText::Reset(m_ssoSessionIdBase64);
    m_ssoSessionIdBase64 = v;
}

// Stores the three values under one lock, so that getSsoLogoutFields returns a set that belongs
// together. With the single setters below, a reader may get one new value beside two old ones.
void ConnectIfcData::setSsoLogoutFields(const std::string& logoutUrl, const std::string& finalLogoutUrl,
                                        const std::string& browserMode)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_ssoLogoutUrl = logoutUrl;
    m_ssoLogoutFinalUrl = finalLogoutUrl;
    m_ssoBrowserMode = browserMode;
}

void ConnectIfcData::setSsoLogoutUrl(const std::string& url)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_ssoLogoutUrl = url;
}

void ConnectIfcData::setSsoLogoutFinalUrl(const std::string& url)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_ssoLogoutFinalUrl = url;
}

void ConnectIfcData::setSsoBrowserMode(const std::string& mode)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_ssoBrowserMode = mode;
}

std::string ConnectIfcData::getSsoBrowserMode() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_ssoBrowserMode;
}

// Copies all three under a single lock. Calling separate getters instead could mix the values of
// two sessions.
void ConnectIfcData::getSsoLogoutFields(std::string& logoutUrl, std::string& finalLogoutUrl,
                                        std::string& browserMode) const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    logoutUrl = m_ssoLogoutUrl;
    finalLogoutUrl = m_ssoLogoutFinalUrl;
    browserMode = m_ssoBrowserMode;
}

// The deadline is kept on the monotonic clock, like every other time-out of
// the system, so a step of the wall clock neither ends nor stretches it.
void ConnectIfcData::setSsoAuthPollExpireTime(uint64_t milliseconds)
{
    // The deadline is the current time plus the duration, split into seconds and microseconds:
    // 2500 ms becomes 2 s and 500 * 1000 = 500000 µs.
    m_ssoAuthPollDeadline.TimeStamp();
    m_ssoAuthPollDeadline += CTimeVal(static_cast<long long>(milliseconds / 1000),
                                      static_cast<long>((milliseconds % 1000) * 1000));
}

bool ConnectIfcData::isSsoAuthPollTimeExpired() const
{
    // A deadline that was never set counts as expired, so a poll started without a time limit ends
    // at once instead of running on without one.
    if (m_ssoAuthPollDeadline.IsZero()) {
        return true;
    }
    CTimeVal now;
    now.TimeStamp();
    // The moment of the deadline itself already counts as expired.
    return m_ssoAuthPollDeadline.CompareTime(now) <= 0;
}

// Ends a multiple-certificate request. With the data empty and the algorithm back at 0,
// HashAndSignMultiCertRequestData refuses to sign until a new request has filled both in.
void ConnectIfcData::clearMultiClientCertRequestInfo()
{
    m_multiCertRequestData.clear();
    m_hashAlgorithm = static_cast<eHashAlg>(0);
    m_aggAuthClientCert = nullptr;
    m_clientAuthCertAccepted = false;
    m_multiCertAuthRequested = false;
    m_multiCertAuthRequired = false;
    m_multiCertSecondCertSent = false;
}

// Signs the gateway's request data with the given certificate and returns the signature as Base64.
// It needs a certificate, request data and a hash algorithm other than 0. On any failure the
// output string is left untouched.
long ConnectIfcData::HashAndSignMultiCertRequestData(CertObj* cert, std::string& signatureBase64)
{
    if (cert == nullptr || m_multiCertRequestData.empty() || m_hashAlgorithm == 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> data(m_multiCertRequestData.begin(), m_multiCertRequestData.end());
    std::vector<unsigned char> signature;
    long rc = cert->HashAndSignData(data, signature, m_hashAlgorithm);
    if (rc != 0) {
        return rc;  // logged by the certificate object
    }
    // A signature is binary and may contain zero bytes. Building the string from the iterator
    // range keeps them, whereas a C string would end at the first one.
    std::istringstream in(std::string(signature.begin(), signature.end()));
    std::ostringstream out;
    lBase64::Encode(in, out, 64);
    signatureBase64 = out.str();
    return 0;
}

// The enumeration value is the index, so the texts must follow the order of the enumeration and
// its gaps need their null entries. For example, 14 gives "server cert error", while 15 to 18 are
// gaps and give "undefined", as does anything from 34 up.
const char* ConnectIfcData::GetResponseTypeString(ResponseType type)
{
    static const char* const texts[] = {"failed",
                                        "connected",
                                        "request client cert",
                                        "request client cert pin",
                                        "request proxy auth",
                                        "user authenticated",
                                        "downloader success",
                                        "update file success",
                                        "RVD stub success",
                                        "RVD failed",
                                        "RVD token valid",
                                        "RVD event fired",
                                        "RVD bypass success",
                                        "host unreachable",
                                        "server cert error",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        "not supported by profile settings",
                                        "DNS resolution failed",
                                        "no acceptable source address available",
                                        "IPv6 connnection not supported",
                                        "no network connectivity",
                                        "internal error",
                                        "Captive Portal detected",
                                        "local proxy connection not allowed",
                                        "Waiting for the authentication.",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        "connect already pending"};
    // The conversion to unsigned turns a negative value into a large one, so a single comparison
    // covers both ends. The check is needed because readRequestFromTlv converts whatever 16-bit
    // number the message holds into this type.
    unsigned int index = static_cast<unsigned int>(type);
    if (index >= sizeof(texts) / sizeof(texts[0]) || texts[index] == nullptr) {
        return "undefined";
    }
    return texts[index];
}

const char* ConnectIfcData::GetContentTypeString(ContentType type)
{
    static const char* const texts[] = {"xml", "html", "pkcs12", "text", "unknown"};
    // The limit of 5 below is the number of texts above; a new content type has to raise it
    // together with the table.
    unsigned int index = static_cast<unsigned int>(type);
    return index < 5 ? texts[index] : "undefined";
}

namespace {

// The first failing write is logged naming its accessor and ends the mapping.
#define WRITE(call, name)                           \
    do {                                            \
        long writeRc = (call);                      \
        if (writeRc != 0) {                         \
            APPLOG_RETURN_CODE('E', name, writeRc); \
            return writeRc;                         \
        }                                           \
    } while (0)

// An absent attribute is no failure: the field keeps what reset gave it.
#define READ(call, name)                                       \
    do {                                                       \
        long readRc = (call);                                  \
        if (readRc != 0 && readRc != TLV_ERROR_NO_ATTRIBUTE) { \
            APPLOG_RETURN_CODE('E', name, readRc);             \
            return readRc;                                     \
        }                                                      \
    } while (0)

std::string AddressText(CIPAddr& address)
{
    in6_addr bytes = address.getIPv6Addr();
    bool zero = address.isIPv4() ? address.getIPv4Word() == 0 : IN6_IS_ADDR_UNSPECIFIED(&bytes);
    return zero ? std::string() : std::string(address.getIPAddrStr());
}

}  // namespace

// Writes the record attribute by attribute and stops at the first failure, which leaves the
// message partly filled and not fit to send. populateDataFromTlv is the counterpart: a field added
// here reaches the other side only when it is read there too.
long ConnectIfcData::populateTlvFromData(CConnectIfcDataTLV& m)
{
    WRITE(m.SetConnectMessageResult(m_connectMessageResult), "CConnectIfcDataTLV::SetConnectMessageResult");
    WRITE(m.SetPID(m_pid), "CConnectIfcDataTLV::SetPID");
    WRITE(m.SetLastConnectError(m_lastErrorText), "CConnectIfcDataTLV::SetLastConnectError");
    WRITE(m.SetConfigCookie(m_configCookie), "CConnectIfcDataTLV::SetConfigCookie");
    WRITE(m.SetAuthCookie(m_authCookie), "CConnectIfcDataTLV::SetAuthCookie");
    WRITE(m.SetResponseString(m_responseString), "CConnectIfcDataTLV::SetResponseString");
    WRITE(m.SetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::SetCertMatchPattern");
    WRITE(m.SetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::SetEnrollmentCAHref");
    WRITE(m.SetResponseType(static_cast<unsigned short>(m_responseType)),
          "CConnectIfcDataTLV::SetResponseType");
    WRITE(m.SetOpCode(static_cast<unsigned short>(m_opcode)), "CConnectIfcDataTLV::SetOpCode");
    WRITE(m.SetServerCertThumbprint(m_serverCertThumbprint), "CConnectIfcDataTLV::SetServerCertThumbprint");
    WRITE(m.SetClientCertThumbprint(m_clientCertThumbprint), "CConnectIfcDataTLV::SetClientCertThumbprint");
    // The store type comes from the certificate object, so the attribute is left out when there is
    // none. The certificate itself is not sent, just its thumbprint and this type.
    if (m_clientAuthCert != nullptr) {
        WRITE(m.SetClientCertStoreType(m_clientAuthCert->GetStoreType()),
              "CConnectIfcDataTLV::SetClientCertStoreType");
    }
    WRITE(m.SetClientAuthCertNeeded(m_clientAuthCertNeeded), "CConnectIfcDataTLV::SetClientAuthCertNeeded");
    WRITE(m.SetPeerUrl(m_peerUrl.getURL(URL::PROTOCOL_HTTPS)), "CConnectIfcDataTLV::SetPeerUrl");
    WRITE(m.SetOrigPeerUrl(m_origUrl.getURL(URL::PROTOCOL_HTTPS)), "CConnectIfcDataTLV::SetOrigPeerUrl");
    WRITE(m.SetPeerPrimaryIPAddress(AddressText(m_primaryAddress)),
          "CConnectIfcDataTLV::SetPeerPrimaryIPAddress");
    WRITE(m.SetPeerSecondaryIPAddress(AddressText(m_secondaryAddress)),
          "CConnectIfcDataTLV::SetPeerSecondaryIPAddress");
    WRITE(m.SetUsePeerPrimaryIPAddress(m_usePrimaryAddress),
          "CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress");
    WRITE(m.SetVpnTunnelScope(m_tunnelScope), "CConnectIfcDataTLV::SetVpnTunnelScope");
    WRITE(m.SetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::SetProxyString");
    WRITE(m.SetGroupURLCookie(m_groupUrlCookie), "CConnectIfcDataTLV::SetGroupURLCookie");
    // Names and values form two parallel lists, which the reader matches by index. Both must be
    // added for each entry, in this order, or every later value would end up under the wrong name.
    for (const auto& entry : m_credentials) {
        WRITE(m.AddCredentialsName(entry.first), "CConnectIfcDataTLV::AddCredentialsName");
        WRITE(m.AddCredentialsValue(entry.second.c_str()), "CConnectIfcDataTLV::AddCredentialsValue");
    }
    // The count travels in 16 bits. Without this check 65536 credentials would be announced as 0
    // and the reader would take none of them.
    if (m_credentials.size() > 65535) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    WRITE(m.SetCredentialsCount(static_cast<unsigned short>(m_credentials.size())),
          "CConnectIfcDataTLV::SetCredentialsCount");
    WRITE(m.SetContentType(static_cast<unsigned short>(m_contentType)), "CConnectIfcDataTLV::SetContentType");
    if (m_responseBlob != nullptr && m_responseBlobLength > 0) {
        // The length is passed on as 16 bits: 65535 still fits, but 65536 would be cut to 0.
        if (m_responseBlobLength >= 65536) {
            APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::SetDataBlobBuffer",
                               TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
            return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        }
        WRITE(m.SetDataBlobBuffer(static_cast<unsigned short>(m_responseBlobLength), m_responseBlob.get()),
              "CConnectIfcDataTLV::SetDataBlobBuffer");
    }
    WRITE(m.SetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::SetDestFilePath");
    WRITE(m.SetRVDToken(m_rvdToken), "CConnectIfcDataTLV::SetRVDToken");
    WRITE(m.SetRVDTicket(m_rvdTicket), "CConnectIfcDataTLV::SetRVDTicket");
    WRITE(m.SetRVDStubUrl(m_rvdStubUrl), "CConnectIfcDataTLV::SetRVDStubUrl");
    WRITE(m.SetRVDStartUrl(m_rvdStartUrl), "CConnectIfcDataTLV::SetRVDStartUrl");
    WRITE(m.SetRVDTokenVerified(m_rvdTokenVerified.load()), "CConnectIfcDataTLV::SetRVDTokenVerified");
    WRITE(m.SetProcessedRVDData(m_processedRvdData), "CConnectIfcDataTLV::SetProcessedRVDData");
    WRITE(m.SetRVDEventFired(m_rvdEventFired), "CConnectIfcDataTLV::SetRVDEventFired");
    WRITE(m.SetVerifyRVDTokenOnly(m_verifyRvdTokenOnly), "CConnectIfcDataTLV::SetVerifyRVDTokenOnly");
    // A copy, so that the mapping holds no lock while it logs.
    if (std::unique_ptr<ProxyIfc> proxy = getProxy()) {
        // The host decides whether the reader creates a proxy at all: with an empty one it ignores
        // the remaining proxy attributes.
        WRITE(m.SetProxyHost(proxy->getProxyHost()), "CConnectIfcDataTLV::SetProxyHost");
        WRITE(m.SetProxyPort(proxy->getProxyPort()), "CConnectIfcDataTLV::SetProxyPort");
        WRITE(m.SetProxyRealm(proxy->getProxyRealm()), "CConnectIfcDataTLV::SetProxyRealm");
        WRITE(m.SetProxyMessage(proxy->getProxyMessage()), "CConnectIfcDataTLV::SetProxyMessage");
        WRITE(m.SetProxyType(static_cast<unsigned short>(proxy->getProxyType())),
              "CConnectIfcDataTLV::SetProxyType");
        // Only the bytes encrypted under the session key go out; the plain
        // copy is used just to tell whether there is a value. The reader sets
        // the type before the password and would tie a password typed for a
        // stronger scheme to this one: such a password stays home with its
        // user and domain. So do credentials typed for another proxy than
        // the one named here, to which the reader would bind them.
        const bool withheld = proxy->passwordStepsDown() || !proxy->credentialsAnswerHere();
        if (!withheld && proxy->getProxyUser().length() != 0) {
            WRITE(m.SetProxyEnPrincipal(static_cast<unsigned short>(proxy->getEncryptedProxyUserLength()),
                                        proxy->getEncryptedProxyUser()),
                  "CConnectIfcDataTLV::SetProxyEnPrincipal");
        }
        if (!withheld && proxy->getProxyPswd().length() != 0) {
            WRITE(m.SetProxyEnPassword(static_cast<unsigned short>(proxy->getEncryptedProxyPswdLength()),
                                       proxy->getEncryptedProxyPswd()),
                  "CConnectIfcDataTLV::SetProxyEnPassword");
        }
        if (!withheld && proxy->getProxyAuthority().length() != 0) {
            WRITE(m.SetProxyEnAuthority(
                      static_cast<unsigned short>(proxy->getEncryptedProxyAuthorityLength()),
                      proxy->getEncryptedProxyAuthority()),
                  "CConnectIfcDataTLV::SetProxyEnAuthority");
        }
    }
    WRITE(m.SetProtocolType(m_protocolType), "CConnectIfcDataTLV::SetProtocolType");
    WRITE(m.SetProtocolVersion(m_protocolVersion), "CConnectIfcDataTLV::SetProtocolVersion");
    WRITE(m.SetIKEAuthMethod(m_ikeAuthMethod), "CConnectIfcDataTLV::SetIKEAuthMethod");
    WRITE(m.SetIKEIdentity(m_ikeIdentity), "CConnectIfcDataTLV::SetIKEIdentity");
    WRITE(m.SetAggAuthRequest(m_aggAuthRequest), "CConnectIfcDataTLV::SetAggAuthRequest");
    WRITE(m.SetAggAuthFlag(m_aggAuthFlag), "CConnectIfcDataTLV::SetAggAuthFlag");
    WRITE(m.SetIsSBL(m_startBeforeLogon), "CConnectIfcDataTLV::SetIsSBL");
    WRITE(m.SetStrapPubKey(m_strapPublicKey, m_strapDhPublicKey), "CConnectIfcDataTLV::SetStrapPubKey");
    WRITE(m.SetSGFriendlyHostName(m_gatewayFriendlyName), "CConnectIfcDataTLV::SetSGFriendlyHostName");
    return 0;
}

// Replaces the content of the record with that of the message. The reset comes first because an
// absent attribute leaves its field alone, and an earlier exchange's cookie or credentials would
// otherwise show through. After a failure the record holds whatever was read up to that point, so
// it should not be used.
long ConnectIfcData::populateDataFromTlv(const CConnectIfcDataTLV& m)
{
    reset();
    long rc = readRequestFromTlv(m);
    if (rc == 0) {
        rc = readCredentialsFromTlv(m);
    }
    if (rc == 0) {
        rc = readResponseFromTlv(m);
    }
    if (rc == 0) {
        rc = readPostureAndProtocolFromTlv(m);
    }
    if (rc == 0) {
        rc = readProxyFromTlv(m);
    }
    if (rc != 0) {
        return rc;  // logged where it failed
    }
    READ(m.GetStrapPubKey(m_strapPublicKey), "CConnectIfcDataTLV::GetStrapPubKey");
    READ(m.GetStrapDHPubKey(m_strapDhPublicKey), "CConnectIfcDataTLV::GetStrapDHPubKey");
    READ(m.GetSGFriendlyHostName(m_gatewayFriendlyName), "CConnectIfcDataTLV::GetSGFriendlyHostName");
    return 0;
}

// The request, result and peer fields.
long ConnectIfcData::readRequestFromTlv(const CConnectIfcDataTLV& m)
{
    READ(m.GetConnectMessageResult(m_connectMessageResult), "CConnectIfcDataTLV::GetConnectMessageResult");
    READ(m.GetPID(m_pid), "CConnectIfcDataTLV::GetPID");
    READ(m.GetLastConnectError(m_lastErrorText), "CConnectIfcDataTLV::GetLastConnectError");
    READ(m.GetConfigCookie(m_configCookie), "CConnectIfcDataTLV::GetConfigCookie");
    READ(m.GetAuthCookie(m_authCookie), "CConnectIfcDataTLV::GetAuthCookie");
    // Read straight into the member, past the check in setResponseString: the text arrives as the
    // sender held it, and the response type has not been read yet.
    READ(m.GetResponseString(m_responseString), "CConnectIfcDataTLV::GetResponseString");
    READ(m.GetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::GetCertMatchPattern");
    READ(m.GetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::GetEnrollmentCAHref");
    // The enumerations travel as 16-bit numbers, so they are read into a local of that type and
    // converted. It starts at 0 so that an absent attribute has a defined result.
    unsigned short value = 0;
    READ(m.GetResponseType(value), "CConnectIfcDataTLV::GetResponseType");
    m_responseType = static_cast<ResponseType>(value);
    // Like every other absent 16-bit value, an absent operation or content
    // type reads 0, not the reset values.
    value = 0;
    READ(m.GetOpCode(value), "CConnectIfcDataTLV::GetOpCode");
    m_opcode = static_cast<Operation>(value);
    READ(m.GetServerCertThumbprint(m_serverCertThumbprint), "CConnectIfcDataTLV::GetServerCertThumbprint");
    READ(m.GetClientCertThumbprint(m_clientCertThumbprint), "CConnectIfcDataTLV::GetClientCertThumbprint");
    READ(m.GetClientAuthCertNeeded(m_clientAuthCertNeeded), "CConnectIfcDataTLV::GetClientAuthCertNeeded");

    std::string text;
    READ(m.GetPeerUrl(text), "CConnectIfcDataTLV::GetPeerUrl");
    m_peerUrl = text;
    READ(m.GetOrigPeerUrl(text), "CConnectIfcDataTLV::GetOrigPeerUrl");
    m_origUrl = text;

    // Both addresses go through the same loop. The address member is a reference into the record,
    // so the loop writes the result directly where it belongs.
    struct {
        long (CConnectIfcDataTLV::*getter)(std::string&) const;
        const char* name;
        CIPAddr& address;
        const char* invalid;
    } addresses[] = {
        {&CConnectIfcDataTLV::GetPeerPrimaryIPAddress, "CConnectIfcDataTLV::GetPeerPrimaryIPAddress",
         m_primaryAddress, "invalid primary IP address %s"},
        {&CConnectIfcDataTLV::GetPeerSecondaryIPAddress, "CConnectIfcDataTLV::GetPeerSecondaryIPAddress",
         m_secondaryAddress, "invalid secondary IP address %s"},
    };
    for (auto& a : addresses) {
        READ((m.*a.getter)(text), a.name);
        // The sender writes an unset address as an empty text; the field then keeps the unset
        // address from reset.
        if (text.empty()) {
            continue;
        }
        // An address that cannot be parsed ends the reading with the parser's own code, unlike
        // updateHostAddresses, which reports a bad parameter.
        long rc = a.address.setIPAddress(text.c_str());
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", rc, a.invalid, text.c_str());
            return rc;
        }
    }
    READ(m.GetUsePeerPrimaryIPAddress(m_usePrimaryAddress), "CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress");
    READ(m.GetVpnTunnelScope(m_tunnelScope), "CConnectIfcDataTLV::GetVpnTunnelScope");
    READ(m.GetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::GetProxyString");
    READ(m.GetGroupURLCookie(m_groupUrlCookie), "CConnectIfcDataTLV::GetGroupURLCookie");
    return 0;
}

// The credentials, each working copy wiped.
long ConnectIfcData::readCredentialsFromTlv(const CConnectIfcDataTLV& m)
{
    // An absent count stays 0 and the loop does not run, so names and values without a count are
    // ignored.
    unsigned short count = 0;
    READ(m.GetCredentialsCount(count), "CConnectIfcDataTLV::GetCredentialsCount");
    for (unsigned int i = 0; i < count; ++i) {
        std::string name;
        std::string credential;
        long rc = m.GetCredentialsName(name, i);
        if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
            APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::GetCredentialsName", rc);
            return rc;
        }
        // The READ macro is not used here because it would return before the credential could be
        // wiped. Any new way out of this loop has to wipe it as well.
        rc = m.GetCredentialsValue(credential, i);
        if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
            SecureText::Reset(credential);
            APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::GetCredentialsValue", rc);
            return rc;
        }
        addCredential(name, credential);
        SecureText::Reset(credential);
    }
    return 0;
}

// The content type and the response blob.
long ConnectIfcData::readResponseFromTlv(const CConnectIfcDataTLV& m)
{
    unsigned short value = 0;
    READ(m.GetContentType(value), "CConnectIfcDataTLV::GetContentType");
    m_contentType = static_cast<ContentType>(value);
    unsigned int blobLength = 0;
    // Asked without a buffer first, to learn the length; "insufficient buffer" is therefore the
    // expected answer when there is a blob. The second call fetches the bytes into a vector of
    // that size. An absent blob ends up in the else branch, where it is no failure.
    long rc = m.GetDataBlobBuffer(blobLength, nullptr);
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER || (rc == 0 && blobLength > 0)) {
        std::vector<unsigned char> blob(blobLength);
        rc = m.GetDataBlobBuffer(blobLength, blob.data());
        READ(rc, "CConnectIfcDataTLV::GetDataBlobBuffer");
        setResponseBlob(blob.data(), blobLength);
    } else {
        READ(rc, "CConnectIfcDataTLV::GetDataBlobBuffer");
    }
    return 0;
}

// The posture, protocol and aggregate-authentication fields.
long ConnectIfcData::readPostureAndProtocolFromTlv(const CConnectIfcDataTLV& m)
{
    READ(m.GetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::GetDestFilePath");
    READ(m.GetRVDToken(m_rvdToken), "CConnectIfcDataTLV::GetRVDToken");
    READ(m.GetRVDTicket(m_rvdTicket), "CConnectIfcDataTLV::GetRVDTicket");
    READ(m.GetRVDStubUrl(m_rvdStubUrl), "CConnectIfcDataTLV::GetRVDStubUrl");
    READ(m.GetRVDStartUrl(m_rvdStartUrl), "CConnectIfcDataTLV::GetRVDStartUrl");
    // The getter needs a plain int, which the atomic flag cannot provide. The local starts with
    // the current value, so an absent attribute writes back the 0 that reset stored.
    int tokenVerified = m_rvdTokenVerified.load();
    READ(m.GetRVDTokenVerified(tokenVerified), "CConnectIfcDataTLV::GetRVDTokenVerified");
    m_rvdTokenVerified = tokenVerified;
    READ(m.GetProcessedRVDData(m_processedRvdData), "CConnectIfcDataTLV::GetProcessedRVDData");
    READ(m.GetRVDEventFired(m_rvdEventFired), "CConnectIfcDataTLV::GetRVDEventFired");
    READ(m.GetVerifyRVDTokenOnly(m_verifyRvdTokenOnly), "CConnectIfcDataTLV::GetVerifyRVDTokenOnly");
    // reset restores the protocol version but not the type, the IKE method or the IKE identity.
    // When one of those is absent, the record keeps the value it had before the message was read.
    READ(m.GetProtocolType(m_protocolType), "CConnectIfcDataTLV::GetProtocolType");
    READ(m.GetProtocolVersion(m_protocolVersion), "CConnectIfcDataTLV::GetProtocolVersion");
    READ(m.GetIKEAuthMethod(m_ikeAuthMethod), "CConnectIfcDataTLV::GetIKEAuthMethod");
    READ(m.GetIKEIdentity(m_ikeIdentity), "CConnectIfcDataTLV::GetIKEIdentity");
    READ(m.GetAggAuthRequest(m_aggAuthRequest), "CConnectIfcDataTLV::GetAggAuthRequest");
    READ(m.GetAggAuthFlag(m_aggAuthFlag), "CConnectIfcDataTLV::GetAggAuthFlag");
    READ(m.GetIsSBL(m_startBeforeLogon), "CConnectIfcDataTLV::GetIsSBL");
    return 0;
}

// The proxy the record was sent with, and its credentials.
long ConnectIfcData::readProxyFromTlv(const CConnectIfcDataTLV& m)
{
    std::string text;
    READ(m.GetProxyHost(text), "CConnectIfcDataTLV::GetProxyHost");
    // No host means no proxy. The record stays without one, since reset has already dropped the
    // old settings.
    if (text.empty()) {
        return 0;
    }
    // Filled before the record takes it, which it does even when a later
    // field cannot be read.
    auto proxy = std::make_unique<ProxyIfc>(Proxy_Basic, false);
    long rc = readProxySettingsFromTlv(m, text, *proxy);
    // The proxy is filled while no other thread can reach it and is then published in one step
    // under the lock, so a concurrent getProxy sees either no proxy or this one, never one still
    // being filled.
    setProxy(proxy.release());
    return rc;
}

// The settings after the host: port, realm, message, type, credentials.
long ConnectIfcData::readProxySettingsFromTlv(const CConnectIfcDataTLV& m, const std::string& host,
                                              ProxyIfc& proxy)
{
    std::string port;
    READ(m.GetProxyPort(port), "CConnectIfcDataTLV::GetProxyPort");
    proxy.setProxyHost(host);
    proxy.setProxyPort(port);
    std::string text;
    READ(m.GetProxyRealm(text), "CConnectIfcDataTLV::GetProxyRealm");
    proxy.setProxyRealm(text);
    READ(m.GetProxyMessage(text), "CConnectIfcDataTLV::GetProxyMessage");
    // An empty message is not applied, which leaves the one the new proxy object was created with.
    // The realm above is set even when empty.
    if (!text.empty()) {
        proxy.setProxyMessage(text);
    }
    unsigned short value = 0;
    READ(m.GetProxyType(value), "CConnectIfcDataTLV::GetProxyType");
    proxy.setProxyType(static_cast<ProxyType>(value));
    // Comes last on purpose: the credentials are bound to the proxy and type in force when they
    // are set, so the host, port and type must already be in place.
    return readProxyCredentialsFromTlv(m, proxy);
}

// The proxy's protected principal, password and authority, each buffer wiped.
long ConnectIfcData::readProxyCredentialsFromTlv(const CConnectIfcDataTLV& m, ProxyIfc& proxy)
{
    // Pairs each getter with the setter that takes its decrypted value, so the three credentials
    // share one path through decryption and wiping.
    struct {
        long (CConnectIfcDataTLV::*getter)(unsigned int&, unsigned char*) const;
        const char* name;
        long (ProxyIfc::*setter)(const std::string&);
    } credentials[] = {
        {&CConnectIfcDataTLV::GetProxyEnPrincipal, "CConnectIfcDataTLV::GetProxyEnPrincipal",
         &ProxyIfc::setProxyUser},
        {&CConnectIfcDataTLV::GetProxyEnPassword, "CConnectIfcDataTLV::GetProxyEnPassword",
         &ProxyIfc::setProxyPswd},
        {&CConnectIfcDataTLV::GetProxyEnAuthority, "CConnectIfcDataTLV::GetProxyEnAuthority",
         &ProxyIfc::setProxyAuthority},
    };
    for (auto& c : credentials) {
        unsigned char buffer[512];
        // Passed in as the capacity of the buffer and read back as the number of bytes delivered.
        // It is set anew in each round, because the previous credential has changed it.
        unsigned int length = sizeof(buffer);
        long rc = (m.*c.getter)(length, buffer);
        // Normal for a credential that is empty or was held back by the sender; the others are
        // still read.
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            continue;
        }
        if (rc != 0) {
            SecureWipe(buffer, sizeof(buffer));
            APPLOG_RETURN_CODE('E', c.name, rc);
            return rc;
        }
        ProxyIfc::UnprotectedCredential plain;
        rc = ProxyIfc::getUnencryptedProxyString(length, buffer, plain);
        // Wiped before the result is examined, so that a failed decryption leaves nothing in the
        // buffer either.
        SecureWipe(buffer, sizeof(buffer));
        if (rc != 0) {
            return rc;  // logged where it failed
        }
        (proxy.*c.setter)(static_cast<std::string&>(plain));
    }
    return 0;
}

#undef WRITE
#undef READ
