#include "Api/HostProfile.h"

#include <sstream>

#include "Common/Logging/AppLog.h"

const std::string HostProfile::ProtocolIPsec = "IPsec";
const std::string HostProfile::ProtocolSSL = "SSL";
const std::string HostProfile::AuthMethodIKE_RSA = "IKE-RSA";
const std::string HostProfile::AuthMethodIKE_ECDSA = "IKE-ECDSA";
const std::string HostProfile::AuthMethodEAP_MD5 = "EAP-MD5";
const std::string HostProfile::AuthMethodEAP_MSCHAPv2 = "EAP-MSCHAPv2";
const std::string HostProfile::AuthMethodEAP_GTC = "EAP-GTC";
const std::string HostProfile::CertPolicyManual = "Manual";
const std::string HostProfile::CertPolicyAuto = "Auto";
const std::string HostProfile::CertPolicyNone = "None";

namespace {

// Profile flags are on only for exactly "true"; any other text clears them.
bool IsTrue(const std::string& value) { return value == "true"; }

}  // namespace

HostProfile::HostProfile(bool inProfile)
    : m_certificatePolicy(CertPolicyAuto), m_primaryProtocol(ProtocolSSL), m_hostInProfile(inProfile)
{}

HostProfile::HostProfile(const HostProfile& other) = default;

HostProfile::HostProfile(const IHostData& other)
    : m_hostName(other.getHostName()),
      m_hostAddress(other.getHostAddress()),
      m_certificatePolicy(other.getCertificatePolicy()),
      m_primaryProtocol(other.getPrimaryProtocol()),
      m_standardAuthOnly(other.getStandardAuthOnly()),
      m_ikeAuthMethod(other.getAuthMethodDuringIKENegotiation()),
      m_ikeIdentity(other.getIKEIdentity()),
      m_certAuthHash(other.getCertAuthHash()),
      m_hostInProfile(other.getHostInProfile())
{}

HostProfile& HostProfile::operator=(const HostProfile& other) = default;

void HostProfile::setHostName(const std::string& name) { m_hostName = name; }

std::string HostProfile::getHostName() const { return m_hostName; }

void HostProfile::setHostAddress(const std::string& address) { m_hostAddress = address; }

std::string HostProfile::getHostAddress() const { return m_hostAddress.empty() ? m_hostName : m_hostAddress; }

void HostProfile::setCertificatePolicy(const std::string& policy)
{
    if (policy == CertPolicyManual || policy == CertPolicyAuto || policy == CertPolicyNone) {
        m_certificatePolicy = policy;
        return;
    }
    APPLOG_DEBUG('E', "Invalid certificate policy \"%s\" specified in profile. Defaulting to Automatic.",
                 policy.c_str());
    m_certificatePolicy = CertPolicyAuto;
}

std::string HostProfile::getCertificatePolicy() const { return m_certificatePolicy; }

void HostProfile::setPrimaryProtocol(const std::string& protocol) { m_primaryProtocol = protocol; }

std::string HostProfile::getPrimaryProtocol() const { return m_primaryProtocol; }

void HostProfile::setStandardAuthOnly(bool standardOnly) { m_standardAuthOnly = standardOnly; }

bool HostProfile::getStandardAuthOnly() const { return m_standardAuthOnly; }

void HostProfile::setAuthMethodDuringIKENegotiation(const std::string& method) { m_ikeAuthMethod = method; }

std::string HostProfile::getAuthMethodDuringIKENegotiation() const { return m_ikeAuthMethod; }

void HostProfile::setIKEIdentity(const std::string& identity) { m_ikeIdentity = identity; }

std::string HostProfile::getIKEIdentity() const { return m_ikeIdentity; }

void HostProfile::setCertAuthHash(const std::string& hash) { m_certAuthHash = hash; }

std::string HostProfile::getCertAuthHash() const { return m_certAuthHash; }

bool HostProfile::getHostInProfile() const { return m_hostInProfile; }

void HostProfile::setHostInProfile(bool inProfile) { m_hostInProfile = inProfile; }

void HostProfile::setCertificatePolicy(CertAuthMode mode)
{
    switch (mode) {
        case CERT_AUTH_MODE_AUTO:
            m_certificatePolicy = CertPolicyAuto;
            return;
        case CERT_AUTH_MODE_NONE:
            m_certificatePolicy = CertPolicyNone;
            return;
        case CERT_AUTH_MODE_MANUAL:
            m_certificatePolicy = CertPolicyManual;
            return;
    }
    APPLOG_DEBUG('E', "Invalid cert auth mode: %i. Defaulting to Automatic.", static_cast<int>(mode));
    m_certificatePolicy = CertPolicyAuto;
}

void HostProfile::setPrimaryProtocol(ConnectProtocolType protocol)
{
    switch (protocol) {
        case PROTOCOL_TYPE_IPSEC:
            m_primaryProtocol = ProtocolIPsec;
            return;
        case PROTOCOL_TYPE_SSL:
            m_primaryProtocol = ProtocolSSL;
            return;
    }
    APPLOG_DEBUG('E', "Invalid ConnectProtocolType: %i. Defaulting to SSL.", static_cast<int>(protocol));
    m_primaryProtocol = ProtocolSSL;
}

void HostProfile::setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method)
{
    const std::string* name = nullptr;
    switch (method) {
        case USER_AUTH_METHOD_IKE_RSA:
            name = &AuthMethodIKE_RSA;
            break;
        case USER_AUTH_METHOD_IKE_ECDSA:
            name = &AuthMethodIKE_ECDSA;
            break;
        case USER_AUTH_METHOD_EAP_MD5:
            name = &AuthMethodEAP_MD5;
            break;
        case USER_AUTH_METHOD_EAP_MSCHAPV2:
            name = &AuthMethodEAP_MSCHAPv2;
            break;
        case USER_AUTH_METHOD_EAP_GTC:
            name = &AuthMethodEAP_GTC;
            break;
        case USER_AUTH_METHOD_DEFAULT:
            m_ikeAuthMethod.clear();
            m_standardAuthOnly = false;
            return;
    }
    if (name == nullptr) {
        APPLOG_DEBUG('E', "Unexpected auth method: %i.", static_cast<int>(method));
        return;
    }
    m_ikeAuthMethod = *name;
    m_standardAuthOnly = true;
}

bool HostProfile::setActiveElementValue(const std::string& value)
{
    const std::string& element = m_activeElementName;
    if (element == "HostName") {
        m_hostName = value;
    } else if (element == "HostAddress") {
        m_hostAddress = value;
    } else if (element == "UserGroup") {
        m_userGroup = value;
    } else if (element == "BackupServerList") {
        m_backupServers.push_back(value);
    } else if (element == "LoadBalancingServerList") {
        m_loadBalancingServers.push_back(value);
    } else if (element == "CertificatePinList") {
        m_certificatePins.push_back(value);
    } else if (element == "CertificatePolicy") {
        setCertificatePolicy(value);
    } else if (element == "ConnectOnDemand") {
        m_connectOnDemand = IsTrue(value);
    } else if (element == "ActivateOnImport") {
        m_activateOnImport = IsTrue(value);
    } else if (element == "AlwaysConnectDomainList") {
        m_alwaysConnectDomains.push_back(value);
    } else if (element == "NeverConnectDomainList") {
        m_neverConnectDomains.push_back(value);
    } else if (element == "ConnectIfNeededDomainList") {
        m_connectIfNeededDomains.push_back(value);
    } else if (element == "AutomaticSCEPHost") {
        m_scepHost = value;
    } else if (element == "CAURL") {
        m_caUrl = value;
    } else if (element == "PrimaryProtocol") {
        if (value == ProtocolIPsec || value == ProtocolSSL) {
            m_primaryProtocol = value;
        } else {
            APPLOG_DEBUG('E', "Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.",
                         value.c_str());
            m_primaryProtocol = ProtocolSSL;
        }
    } else if (element == "StandardAuthenticationOnly") {
        m_standardAuthOnly = IsTrue(value);
    } else if (element == "AuthMethodDuringIKENegotiation") {
        m_ikeAuthMethod = value;
    } else if (element == "IKEIdentity") {
        m_ikeIdentity = value;
    } else {
        return true;
    }
    m_activeElementName.clear();
    return true;
}

bool HostProfile::setAttribute(const std::string& name, const std::string& value)
{
    if (m_activeElementName != "CAURL") {
        return true;
    }
    if (name == "PromptForChallengePW") {
        m_promptForChallengePW = IsTrue(value);
    } else if (name == "Thumbprint") {
        m_caThumbprint = value;
    }
    return true;
}

std::string HostProfile::GetDescription() const
{
    std::ostringstream text;
    text << "Name=" << m_hostName << '\n'
         << "Host=" << m_hostAddress << '\n'
         << "CertPolicy=" << m_certificatePolicy << '\n'
         << "CertHash=" << m_certAuthHash << '\n'
         << "StandardAuthOnly=" << (m_standardAuthOnly ? 1 : 0) << '\n'
         << "IKEAuthMode=" << m_ikeAuthMethod << '\n'
         << "IKEIdentity=" << m_ikeIdentity << '\n'
         << "ProtocolType=" << m_primaryProtocol << '\n'
         << "HostinProfile=" << (m_hostInProfile ? 1 : 0) << '\n';
    return text.str();
}
