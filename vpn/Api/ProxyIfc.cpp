/*
 * Holds the address, realm and scheme of a proxy together with the credentials given for it, which
 * are kept encrypted and decrypted on reading. They come in through the setters, a submitted
 * prompt screen or the start parameters. Storing one also records the proxy it was given for and,
 * with a password, the scheme. The prompt screen, the transfer to the downloader and the check for
 * agent requests compare that record with the current settings before credentials are used. Host,
 * port and type must therefore be in place before credentials are stored.
 */
#include "Api/ProxyIfc.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "Api/ConnectPromptInfoBase.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/DnldrArgsTlv.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/i18n/MsgCatalog.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "include/startparameters/StartParameters.h"

const std::string ProxyIfc::DefaultPort = "1080";
const std::string ProxyIfc::ContinueTag = "Continue";
const std::string ProxyIfc::HostDataTag = "proxyhostdata";
const std::string ProxyIfc::RealmTag = "proxyrealm";
const std::string ProxyIfc::UserTag = "proxyuser";
const std::string ProxyIfc::PswdTag = "proxypswd";
const std::string ProxyIfc::AuthorityTag = "proxyauthority";
const std::string ProxyIfc::UserLabel = "Proxy User:";
const std::string ProxyIfc::PswdLabel = "Proxy Password:";
const std::string ProxyIfc::AuthorityLabel = "Domain/Authority:";

ProxyIfc::ProxyIfc(ProxyType type, bool agentRequest)
    : m_proxyType(type),
      m_agentRequest(agentRequest),
      m_proxyMessage("Please enter the requested proxy credentials.")
{
    makeDataCrypt();
}

// The type and flag set here are overwritten by the assignment, which also gives the copy an
// encryption object of its own.
ProxyIfc::ProxyIfc(const ProxyIfc& other)
    : m_proxyType(Proxy_Basic), m_agentRequest(false)
{
    *this = other;
}

ProxyIfc& ProxyIfc::operator=(const ProxyIfc& other)
{
    if (this == &other) {
        return *this;
    }
    makeDataCrypt();
    copySettingsFrom(other);
    return *this;
}

void ProxyIfc::copySettingsFrom(const ProxyIfc& other)
{
    // Every CDataCrypt of the process shares the session key, so the copied
    // bytes stay readable through this object's own one.
    m_proxyRealm = other.m_proxyRealm;
    m_proxyMessage = other.m_proxyMessage;
    copyCredentialsFrom(other);
    m_proxyHost = other.m_proxyHost;
    m_proxyPort = other.m_proxyPort;
    m_proxyType = other.m_proxyType;
    m_agentRequest = other.m_agentRequest;
    m_agentRequestId = other.m_agentRequestId;
}

// The slots travel with the scheme and proxy recorded for them. Copying the bytes alone would let
// a password be judged against the record of another one.
void ProxyIfc::copyCredentialsFrom(const ProxyIfc& other)
{
    m_encryptedUser = other.m_encryptedUser;
    m_encryptedPassword = other.m_encryptedPassword;
    m_encryptedAuthority = other.m_encryptedAuthority;
    m_passwordType = other.m_passwordType;
    m_credentialsHost = other.m_credentialsHost;
    m_credentialsPort = other.m_credentialsPort;
}

// The bytes are overwritten before clear, which only sets the size to zero and leaves the memory
// as it was. With the recorded host gone, credentialsAnswerHere gives false until a credential is
// stored for a named proxy.
void ProxyIfc::wipeCredentials()
{
    for (std::vector<unsigned char>* bytes : {&m_encryptedUser, &m_encryptedPassword, &m_encryptedAuthority}) {
        if (!bytes->empty()) {
            SecureWipe(bytes->data(), bytes->size());
        }
        bytes->clear();
    }
    m_passwordType = Proxy_Basic;
    m_credentialsHost.clear();
    m_credentialsPort.clear();
}

namespace {

// The sizes are compared first because std::equal takes its length from a alone and would read
// past a shorter b. The casts keep negative char values, which tolower does not accept, away from
// it.
bool SameTextAnyCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits "host:port", "[v6]:port", "[v6]" or a bare host (an unbracketed
// IPv6 address among them) into host and port, the brackets taken off;
// false when malformed.
bool SplitServer(const std::string& server, std::string& host, std::string& port)
{
    ProxyIfc::SplitHostData(server, host, port);
    // The split drops the colon, which shows in the size: "proxy:" gives the host "proxy", 5
    // characters against 6, and is refused, while a bare "proxy" keeps its size and passes.
    if (port.empty() && host.size() != server.size()) {
        return false;  // a colon with no port after it
    }
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return false;
        }
        host = host.substr(1, host.size() - 2);
    }
    return true;
}

// One proxy as "host\nport" in the form two names of it share: the host in
// ASCII lower case, or an IPv6 literal as inet_ntop prints it, and the port
// as a number, libcurl's default (DefaultPort) when none is named. False for
// a text that names no proxy (no host, a port both in the host and beside
// it, a port that is no number in 1 to 65535): such a text matches nothing.
bool CanonicalProxy(const std::string& hostData, const std::string& portBeside, std::string& canonical)
{
    // With no port beside them, "Proxy.Example:8080" becomes "proxy.example", a line feed and
    // "8080", while "[0:0:0:0:0:0:0:1]" becomes "::1", a line feed and "1080".
    std::string host;
    std::string port;
    if (!SplitServer(hostData, host, port) || host.empty() || (!port.empty() && !portBeside.empty())) {
        return false;
    }
    if (port.empty()) {
        port = portBeside.empty() ? ProxyIfc::DefaultPort : portBeside;
    }
    // At most five digits keeps stoul from overflowing, and the digit test keeps out the signs and
    // blanks that stoul would accept. Leading zeros vanish: "00080" and "80" both end as 80.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) {
        return false;
    }
    in6_addr address{};
    char printed[INET6_ADDRSTRLEN] = {};
    // Only an IPv6 literal is parsed here, so names and IPv4 addresses take the lower-case branch.
    if (inet_pton(AF_INET6, host.c_str(), &address) == 1 &&
        inet_ntop(AF_INET6, &address, printed, sizeof printed) != nullptr) {
        host = printed;
    } else {
        std::transform(host.begin(), host.end(), host.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    }
    canonical = host + '\n' + std::to_string(number);
    return true;
}

}  // namespace

// The rank is the index in the list: Basic 0, Digest 1, NTLM 2, Negotiate 3. A name that is not in
// it ranks as Basic, so it cannot pass for a stronger scheme.
int ProxyIfc::SchemeStrength(const std::string& scheme)
{
    static const char* const kWeakestFirst[] = {"Basic", "Digest", "NTLM", "Negotiate"};
    for (int rank = 0; rank < static_cast<int>(sizeof kWeakestFirst / sizeof *kWeakestFirst); ++rank) {
        if (SameTextAnyCase(scheme, kWeakestFirst[rank])) {
            return rank;
        }
    }
    return 0;
}

bool ProxyIfc::mayAnswerAgentRequest(const std::string& server, const std::string& scheme) const
{
    // Only what the user gave for the gateway connection's proxy, never an
    // agent request's own settings, and only while the settings still name
    // the proxy it was typed for, which the request names too.
    if (m_agentRequest || !credentialsAnswerHere() || !credentialsTypedFor(server, std::string())) {
        return false;
    }
    // The request must be at least as strong as both the current type and the one the password was
    // typed for. With credentials from an NTLM screen the bar is 2: a Digest request (1) is
    // refused, a Negotiate request (3) is answered.
    return SchemeStrength(scheme) >= std::max(Strength(m_proxyType), Strength(m_passwordType));
}

int ProxyIfc::Strength(ProxyType type) { return SchemeStrength(type == Proxy_NTLM ? "NTLM" : "Basic"); }

bool ProxyIfc::passwordStepsDown() const { return passwordStepsDown(m_proxyType); }

// True for a password typed under NTLM when the scheme is Basic (2 > 0), false the other way round
// or between equals.
bool ProxyIfc::passwordStepsDown(ProxyType scheme) const { return Strength(m_passwordType) > Strength(scheme); }

bool ProxyIfc::credentialsAnswerHere() const { return credentialsTypedFor(m_proxyHost, m_proxyPort); }

// Both names are compared in canonical form, so a change of case or a spelled-out default port
// does not make another proxy: "PROXY" without a port matches "proxy:1080". Without a recorded
// host nothing matches, not even an empty host.
bool ProxyIfc::credentialsTypedFor(const std::string& host, const std::string& port) const
{
    std::string typedFor;
    std::string named;
    return !m_credentialsHost.empty() && CanonicalProxy(m_credentialsHost, m_credentialsPort, typedFor) &&
           CanonicalProxy(host, port, named) && typedFor == named;
}

// A port is split off only where the colon is unambiguous: after a closing bracket, or as the
// single colon of an unbracketed text. "proxy:8080" gives "proxy" and "8080"; "::1" has several
// colons and stays whole as the host. Brackets are kept in the host.
void ProxyIfc::SplitHostData(const std::string& hostData, std::string& host, std::string& port)
{
    host = hostData;
    port.clear();
    size_t colon = std::string::npos;
    if (!hostData.empty() && hostData.front() == '[') {
        const size_t close = hostData.find(']');
        if (close != std::string::npos && close + 1 < hostData.size() && hostData[close + 1] == ':') {
            colon = close + 1;
        }
    } else if (hostData.find(':') == hostData.rfind(':')) {
        colon = hostData.find(':');
    }
    if (colon != std::string::npos) {
        host = hostData.substr(0, colon);
        port = hostData.substr(colon + 1);
    }
}

ProxyIfc::~ProxyIfc() { m_dataCrypt.reset(); }

// A null m_dataCrypt is how the other methods learn that encryption is unavailable, so an object
// that reports a failure is dropped at once.
void ProxyIfc::makeDataCrypt()
{
    m_dataCrypt.reset();
    long rc = 0;
    m_dataCrypt = std::make_unique<CDataCrypt>(rc);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDataCrypt", rc);
        m_dataCrypt.reset();
    }
}

// Encrypts a text into one of the three slots and records what it was given for. A caller that
// only fills a slot must restore that record, as getEncrypted does.
long ProxyIfc::setEncrypted(const std::string& text, std::vector<unsigned char>& target)
{
    target.clear();
    if (m_dataCrypt == nullptr) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    // The terminating NUL is encrypted too, so an empty text still leaves bytes.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text.c_str());
    uint32_t length = static_cast<uint32_t>(text.size() + 1);
    uint32_t size = 0;
    // The first call has no buffer and is expected to fail with the insufficient-buffer code while
    // reporting the size needed; any other result, success included, is treated as an error.
    long rc = m_dataCrypt->EncryptData(data, length, nullptr, size);
    if (rc != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', "CDataCrypt::EncryptData", rc);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    target.resize(size);
    rc = m_dataCrypt->EncryptData(data, length, target.data(), size);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDataCrypt::EncryptData", rc);
        target.clear();
        return rc;
    }
    target.resize(size);
    // The slot is recognised by its address: only a password carries a scheme, the one in force
    // now. A later change of m_proxyType leaves m_passwordType alone, and passwordStepsDown relies
    // on that difference.
    if (&target == &m_encryptedPassword) {
        m_passwordType = m_proxyType;
    }
    // Host and port are stored as they stand; credentialsTypedFor brings them to canonical form.
    // Without a host the record is empty, and credentialsAnswerHere then gives false.
    m_credentialsHost = m_proxyHost;
    m_credentialsPort = m_proxyHost.empty() ? std::string() : m_proxyPort;
    return 0;
}

long ProxyIfc::decrypt(const std::vector<unsigned char>& source, UnprotectedCredential& text) const
{
    if (m_dataCrypt == nullptr) {
        APPLOG_RETURN_CODE('E', "ProxyIfc::getDecrypted", GLOBAL_ERROR_NOT_IMPLEMENTED);
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    char* plain = nullptr;
    uint32_t plainLength = 0;
    long rc = m_dataCrypt->DecryptStringAlloc(source.data(), Size(source), plain, plainLength);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDataCrypt::DecryptStringAlloc", rc);
        return rc;
    }
    CryptText owned(plain, CCryptBufferFree(*m_dataCrypt, true));
    text = UnprotectedCredential(owned.get());
    return 0;
}

ProxyIfc::UnprotectedCredential ProxyIfc::getDecrypted(const std::vector<unsigned char>& source) const
{
    UnprotectedCredential text;
    if (source.empty()) {
        return text;
    }
    // Failures are logged inside; a reader just gets an empty credential.
    if (decrypt(source, text) != 0) {
        return UnprotectedCredential();
    }
    return text;
}

// The pointer leads into the slot's own storage and holds until that slot is stored, wiped or
// assigned again.
const unsigned char* ProxyIfc::getEncrypted(std::vector<unsigned char>& source)
{
    if (m_dataCrypt == nullptr) {
        return nullptr;
    }
    if (source.empty()) {
        // The empty text fills the slot: nothing the user typed, so the
        // others keep the proxy they were typed for.
        const std::string typedForHost = m_credentialsHost;
        const std::string typedForPort = m_credentialsPort;
        // setEncrypted records the current proxy for all the slots together, so the earlier record
        // is put back whatever the outcome.
        const long rc = setEncrypted(std::string(), source);
        m_credentialsHost = typedForHost;
        m_credentialsPort = typedForPort;
        if (rc != 0) {
            return nullptr;
        }
    }
    return source.data();
}

// Without a session key nothing is stored, and that is no failure;
// setEncrypted logs its own failures.
#define PROXY_SETTER(name, field)                                      \
    long ProxyIfc::name(const std::string& text)                       \
    {                                                                  \
        return m_dataCrypt == nullptr ? 0 : setEncrypted(text, field); \
    }
PROXY_SETTER(setProxyUser, m_encryptedUser)
PROXY_SETTER(setProxyPswd, m_encryptedPassword)
PROXY_SETTER(setProxyAuthority, m_encryptedAuthority)
#undef PROXY_SETTER

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyUser() const { return getDecrypted(m_encryptedUser); }

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyPswd() const { return getDecrypted(m_encryptedPassword); }

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyAuthority() const
{
    return getDecrypted(m_encryptedAuthority);
}

const unsigned char* ProxyIfc::getEncryptedProxyUser() { return getEncrypted(m_encryptedUser); }

const unsigned char* ProxyIfc::getEncryptedProxyPswd() { return getEncrypted(m_encryptedPassword); }

const unsigned char* ProxyIfc::getEncryptedProxyAuthority() { return getEncrypted(m_encryptedAuthority); }

std::string ProxyIfc::getProxyHostData() const
{
    return m_proxyPort.empty() ? m_proxyHost : m_proxyHost + ":" + m_proxyPort;
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyQualifiedUser() const
{
    UnprotectedCredential user = getProxyUser();
    if (m_proxyType != Proxy_NTLM) {
        return user;
    }
    UnprotectedCredential qualified = getProxyAuthority();
    if (qualified.length() == 0) {
        return user;
    }
    qualified += std::string("\\");
    qualified += static_cast<std::string&>(user);
    return qualified;
}

void ProxyIfc::setConnectPromptInfo(ConnectPromptInfoBase& screen) const
{
    // Read before the reset so that a message already on the screen survives; m_proxyMessage fills
    // in only when there was none.
    std::string message = screen.getMessage();
    screen.reset();
    screen.setMessage(message.empty() ? m_proxyMessage : message);
    screen.setAgentRequest(m_agentRequest);
    screen.setAgentRequestId(m_agentRequestId);
    screen.setProxyShownFor(shownForKey());
    if (m_proxyType == Proxy_Basic || m_proxyType == Proxy_NTLM) {
        std::string hostLabel = Translated(m_proxyHost.empty() ? "Proxy Credentials" : "Proxy Server:   ");
        screen.addPromptEntry(new PromptEntry(HostDataTag, hostLabel + getProxyHostData(), Prompt_Header));
        if (!m_proxyRealm.empty()) {
            screen.addPromptEntry(
                new PromptEntry(RealmTag, Translated("Proxy Realm:    ") + m_proxyRealm, Prompt_Header));
        }
        // Credentials typed for another proxy fill no field: a client may
        // submit the screen as shown (vpncli does, once), which would give
        // them to the proxy named here.
        const bool typedHere = credentialsAnswerHere();
        // An empty credential is used instead of leaving the field out, so the user can still type
        // one.
        UnprotectedCredential user = typedHere ? getProxyUser() : UnprotectedCredential();
        screen.addPromptEntry(new PromptEntry(UserTag, Translated(UserLabel.c_str()), Prompt_Input, user));
        // A screen for a weaker scheme starts without the password too: Basic
        // would send an NTLM password as clear base64.
        UnprotectedCredential password =
            typedHere && !passwordStepsDown() ? getProxyPswd() : UnprotectedCredential();
        screen.addPromptEntry(
            new PromptEntry(PswdTag, Translated(PswdLabel.c_str()), Prompt_Password, password));
        if (m_proxyType == Proxy_NTLM) {
            UnprotectedCredential authority = typedHere ? getProxyAuthority() : UnprotectedCredential();
            screen.addPromptEntry(
                new PromptEntry(AuthorityTag, Translated(AuthorityLabel.c_str()), Prompt_Input, authority));
        }
    }
    screen.setSubmitButtonName(Translated(ContinueTag.c_str()));
    screen.setConnectPromptType(ConnectPrompt_Proxy);
}

// Identifies a screen by type, host and port as they are written, not in canonical form: another
// realm or message gives the same key, another spelling of the host a different one.
std::string ProxyIfc::shownForKey() const
{
    // A line feed is in no host name or port.
    return std::to_string(static_cast<unsigned int>(m_proxyType)) + '\n' + m_proxyHost + '\n' + m_proxyPort;
}

// Takes the submitted fields into the slots. Each is stored under the host, port and type in force
// now, so these must still be the ones the screen was shown for. An empty field replaces the old
// credential too: it is encrypted as an empty text and reads back as empty.
void ProxyIfc::transferFromConnectPromptInfo(const ConnectPromptInfoBase& screen)
{
    std::list<std::string> names;
    screen.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = screen.getPromptEntry(name);
        if (entry == nullptr || m_dataCrypt == nullptr) {
            continue;
        }
        std::vector<unsigned char>* target = nullptr;
        if (name == UserTag) {
            target = &m_encryptedUser;
        } else if (name == PswdTag) {
            target = &m_encryptedPassword;
        } else if (name == AuthorityTag) {
            target = &m_encryptedAuthority;
        } else {
            continue;
        }
        setEncrypted(entry->getTrueValue(), *target);
    }
}

// Stops at the first attribute that fails, leaving those set before it in the message. Empty
// settings are left out, not sent as empty texts.
long ProxyIfc::transferToDnldrArgsTlv(CDnldrArgsTlv& message)
{
    long rc = 0;
    if (!m_proxyHost.empty() && (rc = message.SetProxyHost(m_proxyHost)) != 0) {
        APPLOG_RETURN_CODE('E', "CDnldrArgsTlv::SetProxyHost", rc);
        return rc;
    }
    if (!m_proxyPort.empty() && (rc = message.SetProxyPort(m_proxyPort)) != 0) {
        APPLOG_RETURN_CODE('E', "CDnldrArgsTlv::SetProxyPort", rc);
        return rc;
    }
    if (!m_proxyRealm.empty() && (rc = message.SetProxyRealm(m_proxyRealm)) != 0) {
        APPLOG_RETURN_CODE('E', "CDnldrArgsTlv::SetProxyRealm", rc);
        return rc;
    }
    // The type goes with every proxy host, realm or not: without it an NTLM
    // proxy would reach the downloader as Basic.
    if (!m_proxyHost.empty() || !m_proxyRealm.empty()) {
        rc = message.SetProxyType(static_cast<unsigned short>(m_proxyType));
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CDnldrArgsTlv::SetProxyType", rc);
            return rc;
        }
    }
    if (!m_proxyMessage.empty() && (rc = message.SetProxyMessage(m_proxyMessage)) != 0) {
        APPLOG_RETURN_CODE('E', "CDnldrArgsTlv::SetProxyMessage", rc);
        return rc;
    }
    // The downloader answers in the type sent with them: a password typed
    // for a stronger scheme stays home with its user, as in our transport,
    // and so do credentials typed for another proxy than the one sent.
    if (passwordStepsDown() || !credentialsAnswerHere()) {
        return 0;
    }
    struct Credential {
        std::vector<unsigned char>& encrypted;
        long (CDnldrArgsTlv::*setter)(const std::string&);
        const char* name;
    } credentials[] = {
        {m_encryptedUser, &CDnldrArgsTlv::SetProxyUser, "CDnldrArgsTlv::SetProxyUser"},
        {m_encryptedPassword, &CDnldrArgsTlv::SetProxyPassword, "CDnldrArgsTlv::SetProxyPswd"},
        {m_encryptedAuthority, &CDnldrArgsTlv::SetProxyAuthority, "CDnldrArgsTlv::SetProxyAuthority"},
    };
    for (Credential& c : credentials) {
        UnprotectedCredential plain = getDecrypted(c.encrypted);
        if (plain.length() == 0) {
            continue;
        }
        // The downloader reads these attributes as plain text: the message
        // is not encrypted, and the agent relays it to our own downloader.
        rc = (message.*c.setter)(plain);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', c.name, rc);
            return rc;
        }
    }
    return 0;
}

// Decrypts bytes that come from outside the object, using an encryption object of its own, so it
// does not depend on m_dataCrypt.
long ProxyIfc::getUnencryptedProxyString(unsigned int length, const unsigned char* data,
                                         UnprotectedCredential& text)
{
    text = UnprotectedCredential();
    if (length == 0 || data == nullptr) {
        APPLOG_RETURN_CODE('E', "ProxyIfc::getUnencryptedProxyString", GLOBAL_ERROR_BAD_PARAMETER);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    CDataCrypt crypt(rc);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDataCrypt", rc);
        return rc;
    }
    char* plain = nullptr;
    uint32_t plainLength = 0;
    rc = crypt.DecryptStringAlloc(data, length, plain, plainLength);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDataCrypt::DecryptStringAlloc", rc);
        return rc;
    }
    // Declared after crypt and so destroyed before it, because the buffer is freed through crypt.
    CryptText owned(plain, CCryptBufferFree(crypt, true));
    text = UnprotectedCredential(owned.get());
    return 0;
}

// Settings are read before credentials because setEncrypted records the host, port and type in
// force; the other order would tie the credentials to the previous proxy. A missing attribute is
// no error, while any other failure ends the transfer.
long ProxyIfc::transferFromStartParams(const CStartParameters& message)
{
    std::string host;
    long rc = message.GetProxyHost(host);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CStartParameters::GetProxyHost", rc);
        return rc;
    }
    if (host.empty()) {
        return rc == TLV_ERROR_NO_ATTRIBUTE ? 0 : rc;
    }
    m_proxyHost = host;
    struct Text {
        long (CStartParameters::*getter)(std::string&) const;
        const char* name;
        std::string value;
    } texts[] = {{&CStartParameters::GetProxyPort, "CStartParameters::GetProxyPort", {}},
                 {&CStartParameters::GetProxyRealm, "CStartParameters::GetProxyRealm", {}},
                 {&CStartParameters::GetProxyMessage, "CStartParameters::GetProxyMessage", {}}};
    for (Text& t : texts) {
        rc = (message.*t.getter)(t.value);
        if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
            APPLOG_RETURN_CODE('E', t.name, rc);
            return rc;
        }
    }
    // An absent port or realm empties the old one, but an absent message keeps the present text.
    m_proxyPort = texts[0].value;
    m_proxyRealm = texts[1].value;
    if (!texts[2].value.empty()) {
        m_proxyMessage = texts[2].value;
    }
    unsigned short type = 0;
    rc = message.GetProxyType(type);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CStartParameters::GetProxyType", rc);
        return rc;
    }
    if (rc == 0) {
        m_proxyType = static_cast<ProxyType>(type);
    }
    // Only the encrypted slots are read: credentials never arrive in clear.
    struct Slot {
        long (CStartParameters::*getter)(unsigned int&, unsigned char*) const;
        const char* name;
        std::vector<unsigned char>& target;
    } slots[] = {{&CStartParameters::GetProxyEnUser, "CStartParameters::GetProxyEnUser", m_encryptedUser},
                 {&CStartParameters::GetProxyEnPswd, "CStartParameters::GetProxyEnPswd", m_encryptedPassword},
                 {&CStartParameters::GetProxyEnAuthority, "CStartParameters::GetProxyEnAuthority",
                  m_encryptedAuthority}};
    for (Slot& s : slots) {
        unsigned char buffer[512];
        // This goes in as the room in the buffer and is afterwards used as the size of the
        // received data, so it is set anew on each turn.
        unsigned int length = sizeof(buffer);
        rc = (message.*s.getter)(length, buffer);
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            continue;
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', s.name, rc);
            return rc;
        }
        UnprotectedCredential plain;
        rc = getUnencryptedProxyString(length, buffer, plain);
        // Wiped before rc is looked at, so a failed decryption clears the buffer as well.
        SecureWipe(buffer, sizeof(buffer));
        if (rc != 0) {
            return rc;
        }
        // Encrypted again through this object's own m_dataCrypt and recorded for the host just
        // read. Without m_dataCrypt this returns an error and ends the transfer, where the public
        // setters would return 0.
        rc = setEncrypted(static_cast<std::string&>(plain), s.target);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}
