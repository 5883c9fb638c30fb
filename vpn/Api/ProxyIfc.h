#pragma once
// The web proxy through which the secure gateway is reached, and the
// credentials the user gave for it. User, password and domain exist here
// only encrypted with the IPC session key (through the object's own
// CDataCrypt); each read decrypts into a copy that is wiped when released.
// One thread at a time; the object crosses threads only as a copy.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/SecureString.h"

class CDataCrypt;
class CDnldrArgsTlv;
class CStartParameters;
class ConnectPromptInfoBase;

enum ProxyType : unsigned int
{
    Proxy_Basic = 0,
    Proxy_NTLM = 1,
    Proxy_None = 3  // the connection goes direct
};

class ProxyIfc {
public:
    typedef SecureString<std::string> UnprotectedCredential;

    ProxyIfc(ProxyType type, bool agentRequest);
    ProxyIfc(const ProxyIfc& other);
    ProxyIfc& operator=(const ProxyIfc& other);
    virtual ~ProxyIfc();
    // The settings and encrypted credentials alone, keeping this object's
    // own CDataCrypt: nothing is built, encrypted or logged, so a holder of
    // the record lock may call them.
    void copySettingsFrom(const ProxyIfc& other);
    void copyCredentialsFrom(const ProxyIfc& other);
    // Wipes and drops the encrypted credentials: an answer that goes nowhere.
    void wipeCredentials();

    // The rank of a proxy authentication scheme, weakest first: Basic (and
    // any scheme not named here) sends the password in clear base64; Digest
    // sends a hash of it; NTLM a challenge response; Negotiate a ticket.
    static int SchemeStrength(const std::string& scheme);
    // Whether credentials the user typed for this proxy may answer an agent's
    // request for server ("host", "host:port", an IPv6 host in brackets)
    // under scheme: the proxy they were typed for, named now by the settings
    // and by the request (credentialsTypedFor; a request naming no port
    // names the default one), and a scheme no weaker than the one they were
    // typed for.
    bool mayAnswerAgentRequest(const std::string& server, const std::string& scheme) const;
    // Whether the stored password was typed for a scheme stronger than the
    // one these settings now name: then it neither fills their screen nor
    // goes to the proxy.
    bool passwordStepsDown() const;
    // Whether it was typed for a scheme stronger than scheme.
    bool passwordStepsDown(ProxyType scheme) const;
    // Whether the stored credentials were typed for the proxy these settings
    // name now (its host and port): credentials typed for another proxy, or
    // for settings that name none, go to no proxy.
    bool credentialsAnswerHere() const;
    // Whether they were typed for the proxy at host and port (the host may
    // carry the port instead: "host:port", "[v6]:port"). The one check of
    // their binding, which every road that hands them out asks. Hosts compare
    // as DNS compares them (ASCII case aside; an IPv6 literal in its printed
    // form, brackets or none), ports as numbers with libcurl's default (1080)
    // filled in; a text that names no proxy matches none.
    bool credentialsTypedFor(const std::string& host, const std::string& port) const;
    // Splits host data as getProxyHostData writes it ("host", "host:port",
    // "[v6]:port") into host and port; an IPv6 literal keeps its brackets,
    // and an unbracketed one is taken as a host alone.
    static void SplitHostData(const std::string& hostData, std::string& host, std::string& port);

    ProxyType getProxyType() const { return m_proxyType; }
    void setProxyType(ProxyType type) { m_proxyType = type; }
    bool isAgentRequest() const { return m_agentRequest; }
    void setAgentRequest(bool agentRequest) { m_agentRequest = agentRequest; }
    // The agent's request these settings were built for (0: none); their
    // screen carries it back with the answer.
    uint64_t getAgentRequestId() const { return m_agentRequestId; }
    void setAgentRequestId(uint64_t id) { m_agentRequestId = id; }
    const std::string& getProxyHost() const { return m_proxyHost; }
    void setProxyHost(const std::string& host) { m_proxyHost = host; }
    const std::string& getProxyPort() const { return m_proxyPort; }
    void setProxyPort(const std::string& port) { m_proxyPort = port; }
    const std::string& getProxyRealm() const { return m_proxyRealm; }
    void setProxyRealm(const std::string& realm) { m_proxyRealm = realm; }
    const std::string& getProxyMessage() const { return m_proxyMessage; }
    void setProxyMessage(const std::string& message) { m_proxyMessage = message; }

    long setProxyUser(const std::string& user);
    long setProxyPswd(const std::string& password);
    long setProxyAuthority(const std::string& authority);
    UnprotectedCredential getProxyUser() const;
    UnprotectedCredential getProxyPswd() const;
    UnprotectedCredential getProxyAuthority() const;

    // The encrypted bytes (the empty text is encrypted first when none is
    // stored); null without a session key. Lengths beside them.
    const unsigned char* getEncryptedProxyUser();
    const unsigned char* getEncryptedProxyPswd();
    const unsigned char* getEncryptedProxyAuthority();
    unsigned int getEncryptedProxyUserLength() const { return Size(m_encryptedUser); }
    unsigned int getEncryptedProxyPswdLength() const { return Size(m_encryptedPassword); }
    unsigned int getEncryptedProxyAuthorityLength() const { return Size(m_encryptedAuthority); }

    // The screen remembers these settings' shownForKey.
    void setConnectPromptInfo(ConnectPromptInfoBase& screen) const;
    // Names the proxy a screen is shown for: its scheme, host and port.
    std::string shownForKey() const;
    void transferFromConnectPromptInfo(const ConnectPromptInfoBase& screen);

    std::string getProxyHostData() const;
    UnprotectedCredential getProxyQualifiedUser() const;

    // The settings go to the downloader; the credentials only where they
    // answer the proxy sent (credentialsAnswerHere) in its scheme.
    long transferToDnldrArgsTlv(CDnldrArgsTlv& message);
    long transferFromStartParams(const CStartParameters& message);

    static long getUnencryptedProxyString(unsigned int length, const unsigned char* data,
                                          UnprotectedCredential& text);

    // libcurl's default proxy port: a proxy named without a port is reached
    // at it (the transport and the selection's probe set none) and matched
    // by it.
    static const std::string DefaultPort;
    static const std::string ContinueTag;
    static const std::string HostDataTag;
    static const std::string RealmTag;
    static const std::string UserTag;
    static const std::string PswdTag;
    static const std::string AuthorityTag;
    static const std::string UserLabel;
    static const std::string PswdLabel;
    static const std::string AuthorityLabel;

private:
    static unsigned int Size(const std::vector<unsigned char>& v)
    {
        return static_cast<unsigned int>(v.size());
    }
    void makeDataCrypt();
    long setEncrypted(const std::string& text, std::vector<unsigned char>& target);
    UnprotectedCredential getDecrypted(const std::vector<unsigned char>& source) const;
    long decrypt(const std::vector<unsigned char>& source, UnprotectedCredential& text) const;
    const unsigned char* getEncrypted(std::vector<unsigned char>& source);
    // The rank of type's scheme.
    static int Strength(ProxyType type);

    ProxyType m_proxyType;
    bool m_agentRequest;
    uint64_t m_agentRequestId = 0;
    std::string m_proxyHost;
    std::string m_proxyPort;  // the port as text
    std::string m_proxyRealm;
    std::string m_proxyMessage;
    std::vector<unsigned char> m_encryptedUser;
    std::vector<unsigned char> m_encryptedPassword;
    std::vector<unsigned char> m_encryptedAuthority;
    // The type the password was stored under: a 407 may switch the settings
    // to a weaker scheme, and the password typed for the stronger one then
    // never fills that scheme's screen, answers an agent's request, nor goes
    // to the proxy in that scheme. One thread's, as the credentials it goes
    // with: it crosses only in a copy.
    ProxyType m_passwordType = Proxy_Basic;
    // The host and port the credentials were stored under (empty host: none
    // named), so that a proxy the settings are pointed at later never gets
    // them. Cross with the credentials, in a copy.
    std::string m_credentialsHost;
    std::string m_credentialsPort;
    std::unique_ptr<CDataCrypt> m_dataCrypt;  // null when no session key exists
};
