#include "Api/HostProfile.h"

#include <cstring>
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

namespace {

// The children of a "HostEntry" that carry a value, and the list elements
// whose items are delivered under the list's name.
enum class HostField
{
    None,
    HostName,
    HostAddress,
    UserGroup,
    BackupServerList,
    LoadBalancingServerList,
    CertificatePinList,
    CertificatePolicy,
    ConnectOnDemand,
    ActivateOnImport,
    AlwaysConnectDomainList,
    NeverConnectDomainList,
    ConnectIfNeededDomainList,
    AutomaticSCEPHost,
    CAURL,
    PrimaryProtocol,
    StandardAuthenticationOnly,
    AuthMethodDuringIKENegotiation,
    IKEIdentity
};

// Runs once per value of every host of every profile: the length rules out
// most names before a byte is compared.
HostField FieldOf(const std::string& element)
{
    static const struct {
        const char* name;
        size_t length;
        HostField field;
    } fields[] = {
#define HOST_FIELD(name) {#name, sizeof(#name) - 1, HostField::name}
        HOST_FIELD(HostName),
        HOST_FIELD(HostAddress),
        HOST_FIELD(UserGroup),
        HOST_FIELD(BackupServerList),
        HOST_FIELD(LoadBalancingServerList),
        HOST_FIELD(CertificatePinList),
        HOST_FIELD(CertificatePolicy),
        HOST_FIELD(ConnectOnDemand),
        HOST_FIELD(ActivateOnImport),
        HOST_FIELD(AlwaysConnectDomainList),
        HOST_FIELD(NeverConnectDomainList),
        HOST_FIELD(ConnectIfNeededDomainList),
        HOST_FIELD(AutomaticSCEPHost),
        HOST_FIELD(CAURL),
        HOST_FIELD(PrimaryProtocol),
        HOST_FIELD(StandardAuthenticationOnly),
        HOST_FIELD(AuthMethodDuringIKENegotiation),
        HOST_FIELD(IKEIdentity),
#undef HOST_FIELD
    };
    for (const auto& entry : fields) {
        if (entry.length == element.size() && memcmp(entry.name, element.data(), entry.length) == 0) {
            return entry.field;
        }
    }
    return HostField::None;
}

}  // namespace

bool HostProfile::setActiveElementValue(const std::string& value)
{
    switch (FieldOf(m_activeElementName)) {
        case HostField::None:
            return true;
        case HostField::HostName:
            m_hostName = value;
            break;
        case HostField::HostAddress:
            m_hostAddress = value;
            break;
        case HostField::UserGroup:
            m_userGroup = value;
            break;
        case HostField::BackupServerList:
            m_backupServers.push_back(value);
            break;
        case HostField::LoadBalancingServerList:
            m_loadBalancingServers.push_back(value);
            break;
        case HostField::CertificatePinList:
            m_certificatePins.push_back(value);
            break;
        case HostField::CertificatePolicy:
            setCertificatePolicy(value);
            break;
        case HostField::ConnectOnDemand:
            m_connectOnDemand = IsTrue(value);
            break;
        case HostField::ActivateOnImport:
            m_activateOnImport = IsTrue(value);
            break;
        case HostField::AlwaysConnectDomainList:
            m_alwaysConnectDomains.push_back(value);
            break;
        case HostField::NeverConnectDomainList:
            m_neverConnectDomains.push_back(value);
            break;
        case HostField::ConnectIfNeededDomainList:
            m_connectIfNeededDomains.push_back(value);
            break;
        case HostField::AutomaticSCEPHost:
            m_scepHost = value;
            break;
        case HostField::CAURL:
            m_caUrl = value;
            break;
        case HostField::PrimaryProtocol:
            if (value == ProtocolIPsec || value == ProtocolSSL) {
                m_primaryProtocol = value;
            } else {
                APPLOG_DEBUG('E', "Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.",
                             value.c_str());
                m_primaryProtocol = ProtocolSSL;
            }
            break;
        case HostField::StandardAuthenticationOnly:
            m_standardAuthOnly = IsTrue(value);
            break;
        case HostField::AuthMethodDuringIKENegotiation:
            m_ikeAuthMethod = value;
            break;
        case HostField::IKEIdentity:
            m_ikeIdentity = value;
            break;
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
