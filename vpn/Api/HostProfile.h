#pragma once
// One "HostEntry" of a VPN profile: a secure gateway the user may connect
// to, with its address, user group, server lists, certificate policy,
// primary protocol, IKE settings, pins and CA settings. Filled by the profile
// reader on its thread, afterwards only copied and read; no lock of its own.

#include <list>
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

    std::string getUserGroup() const { return m_userGroup; }
    std::string getAutomaticSCEPHost() const { return m_scepHost; }
    std::string getCAURL() const { return m_caUrl; }
    std::string getCAThumbprint() const { return m_caThumbprint; }
    bool getPromptForChallengePW() const { return m_promptForChallengePW; }
    bool isConnectOnDemandEnabled() const { return m_connectOnDemand; }
    bool isActiveOnImportEnabled() const { return m_activateOnImport; }
    bool isHostInProfile() const { return m_hostInProfile; }
    std::list<std::string>& getAlwaysConnectDomainList() { return m_alwaysConnectDomains; }
    std::list<std::string>& getNeverConnectDomainList() { return m_neverConnectDomains; }
    std::list<std::string>& getConnectIfNeededDomainList() { return m_connectIfNeededDomains; }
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
    std::string m_hostName;
    std::string m_hostAddress;
    std::string m_userGroup;

public:
    // Written by the profile reader before each event.
    std::string m_activeElementName;

private:
    std::string m_scepHost;
    std::string m_caUrl;
    std::string m_caThumbprint;
    bool m_promptForChallengePW = false;
    bool m_connectOnDemand = false;
    bool m_activateOnImport = false;
    std::string m_certificatePolicy;
    std::list<std::string> m_alwaysConnectDomains;
    std::list<std::string> m_neverConnectDomains;
    std::list<std::string> m_connectIfNeededDomains;
    std::string m_primaryProtocol;
    bool m_standardAuthOnly = false;
    std::string m_ikeAuthMethod;
    std::string m_ikeIdentity;
    std::string m_certAuthHash;

public:
    // Read by the profile manager (server lists) and the connection manager
    // (pins) without accessors.
    std::list<std::string> m_backupServers;
    std::list<std::string> m_loadBalancingServers;
    std::list<std::string> m_certificatePins;

private:
    bool m_hostInProfile;
};
