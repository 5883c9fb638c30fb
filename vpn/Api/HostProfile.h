#pragma once
// One "HostEntry" of a VPN profile: a secure gateway the user may connect
// to, with its address, user group, server lists, certificate policy,
// primary protocol, IKE settings, pins and CA settings. Filled by the profile
// reader on its thread, afterwards only copied and read; no lock of its own.

#include <list>
#include <memory>
#include <string>

#include "Api/IHostData.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/ProtocolTranslator.h"

enum CertAuthMode : unsigned int
{
    CERT_AUTH_MODE_AUTO = 0,
    CERT_AUTH_MODE_NONE = 1,
    CERT_AUTH_MODE_MANUAL = 2
};

class HostProfile : public IHostData {
public:
    static const std::string ProtocolIPsec;
    static const std::string ProtocolSSL;
    static const std::string AuthMethodIKE_RSA;
    static const std::string AuthMethodIKE_ECDSA;
    static const std::string AuthMethodEAP_MD5;
    static const std::string AuthMethodEAP_MSCHAPv2;
    static const std::string AuthMethodEAP_GTC;
    static const std::string CertPolicyManual;
    static const std::string CertPolicyAuto;
    static const std::string CertPolicyNone;

    // inProfile is true for entries read from a profile file.
    explicit HostProfile(bool inProfile);
    HostProfile(const HostProfile& other);
    // Takes only what the interface exposes; the policy and protocol texts
    // are copied unchecked.
    explicit HostProfile(const IHostData& other);
    HostProfile& operator=(const HostProfile& other);
    ~HostProfile() override = default;

    void setHostName(const std::string& name) override;
    std::string getHostName() const override;
    void setHostAddress(const std::string& address) override;
    std::string getHostAddress() const override;
    // Anything but "Manual", "Auto" or "None" is logged and stored as "Auto".
    void setCertificatePolicy(const std::string& policy) override;
    std::string getCertificatePolicy() const override;
    void setPrimaryProtocol(const std::string& protocol) override;
    std::string getPrimaryProtocol() const override;
    void setStandardAuthOnly(bool standardOnly) override;
    bool getStandardAuthOnly() const override;
    void setAuthMethodDuringIKENegotiation(const std::string& method) override;
    std::string getAuthMethodDuringIKENegotiation() const override;
    void setIKEIdentity(const std::string& identity) override;
    std::string getIKEIdentity() const override;
    void setCertAuthHash(const std::string& hash) override;
    std::string getCertAuthHash() const override;
    bool getHostInProfile() const override;
    void setHostInProfile(bool inProfile) override;

    void setCertificatePolicy(CertAuthMode mode);
    void setPrimaryProtocol(ConnectProtocolType protocol);
    // 3 to 7 name the method and turn standard authentication on; 8 leaves
    // the method to the gateway; other numbers are logged and change nothing.
    void setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method);

    std::string getUserGroup() const { return m_details ? m_details->userGroup : std::string(); }
    std::string getAutomaticSCEPHost() const { return m_details ? m_details->scepHost : std::string(); }
    std::string getCAURL() const { return m_details ? m_details->caUrl : std::string(); }
    std::string getCAThumbprint() const { return m_details ? m_details->caThumbprint : std::string(); }
    bool getPromptForChallengePW() const { return m_promptForChallengePW; }
    bool isConnectOnDemandEnabled() const { return m_connectOnDemand; }
    bool isActiveOnImportEnabled() const { return m_activateOnImport; }
    bool isHostInProfile() const { return m_hostInProfile; }
    std::list<std::string>& getAlwaysConnectDomainList() { return details().alwaysConnectDomains; }
    std::list<std::string>& getNeverConnectDomainList() { return details().neverConnectDomains; }
    std::list<std::string>& getConnectIfNeededDomainList() { return details().connectIfNeededDomains; }
    // The "BackupServerList" entries, in document order.
    const std::list<std::string>& getBackupServerList() const { return m_backupServers; }
    // Profile events, called by the profile reader only. The reader sets
    // m_activeElementName before each call: the child's name, or the list
    // element's name for an item of a list. Both always succeed.
    bool setActiveElementValue(const std::string& value);
    bool setAttribute(const std::string& name, const std::string& value);

    // Nine "Key=value" lines for the log.
    std::string GetDescription() const;

private:
    // What most entries leave at its default: a profile entry usually names
    // only a host and an address, and these fields would otherwise make every
    // entry (two per host once loaded) three times larger.
    struct Details {
        std::string userGroup;
        std::string scepHost;
        std::string caUrl;
        std::string caThumbprint;
        // Texts other than the shared constants, stored when Text::Other says so.
        std::string certificatePolicy;
        std::string primaryProtocol;
        std::string ikeAuthMethod;
        std::string ikeIdentity;
        std::string certAuthHash;
        std::list<std::string> alwaysConnectDomains;
        std::list<std::string> neverConnectDomains;
        std::list<std::string> connectIfNeededDomains;
    };
    // Which text the certificate policy or the primary protocol holds: one of
    // the shared constants, or another text kept in the details.
    enum class Text : unsigned char
    {
        Auto,
        Manual,
        None,
        SSL,
        IPsec,
        Other
    };

    // The details, created with every field at its default on first write.
    Details& details();
    const std::string& certificatePolicyText() const;
    const std::string& primaryProtocolText() const;
    // Stores a policy or protocol text as given.
    void storeCertificatePolicy(const std::string& policy);
    void storePrimaryProtocol(const std::string& protocol);

    std::string m_hostName;
    // As written; getHostAddress gives the name while it is empty.
    std::string m_hostAddress;

public:
    // Written by the profile reader before each event.
    std::string m_activeElementName;
    // Read by the profile manager (server lists) and the connection manager
    // (pins) without accessors.
    std::list<std::string> m_backupServers;
    std::list<std::string> m_loadBalancingServers;
    std::list<std::string> m_certificatePins;

private:
    // Null while every field in it is at its default.
    std::unique_ptr<Details> m_details;
    Text m_certificatePolicy = Text::Auto;
    Text m_primaryProtocol = Text::SSL;
    bool m_promptForChallengePW = false;
    bool m_connectOnDemand = false;
    bool m_activateOnImport = false;
    bool m_standardAuthOnly = false;
    bool m_hostInProfile;
};
