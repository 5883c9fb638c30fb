/*
 * Holds one gateway entry of a VPN profile, fills it from profile events or setters, and gives it
 * back as text. The reader puts an element name in m_activeElementName and then delivers a value
 * or an attribute; FieldOf maps the name of a value to a field, and the data lands in a member or
 * in the lazily created Details. Certificate policy and primary protocol are kept as a small Text
 * tag, with a text that matches no constant stored in Details under Text::Other. Tag and Details
 * therefore have to stay in step through stores, copies and assignments.
 */
#include "Api/HostProfile.h"

#include <cstring>
#include <sstream>
#include <utility>

#include "Common/Logging/AppLog.h"

// The protocol and policy spellings work in both directions: incoming texts are compared with
// them, case included, and the getters return them. Changing one changes what a profile may
// contain as well as what callers read.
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

HostProfile::HostProfile(bool inProfile) : m_hostInProfile(inProfile) {}

// Written by hand because the unique_ptr needs a deep copy, so that two entries never share one
// Details. A new member must be added here and in operator=, or copies silently keep its default.
// Declaring this constructor also suppresses the implicit move, so moving an entry copies it and
// never leaves a source with Text::Other but no Details.
HostProfile::HostProfile(const HostProfile& other)
    : IHostData(other),
      m_hostName(other.m_hostName),
      m_hostAddress(other.m_hostAddress),
      m_activeElementName(other.m_activeElementName),
      m_backupServers(other.m_backupServers),
      m_loadBalancingServers(other.m_loadBalancingServers),
      m_certificatePins(other.m_certificatePins),
      m_details(other.m_details ? new Details(*other.m_details) : nullptr),
      m_certificatePolicy(other.m_certificatePolicy),
      m_primaryProtocol(other.m_primaryProtocol),
      m_promptForChallengePW(other.m_promptForChallengePW),
      m_connectOnDemand(other.m_connectOnDemand),
      m_activateOnImport(other.m_activateOnImport),
      m_standardAuthOnly(other.m_standardAuthOnly),
      m_hostInProfile(other.m_hostInProfile)
{}

// Reads through the virtual getters, so it receives effective values rather than raw ones. If the
// source is a HostProfile named "gw1" with an empty address, getHostAddress returns "gw1" and the
// new entry stores that as its own address; a later setHostName no longer changes it.
HostProfile::HostProfile(const IHostData& other)
    : m_hostName(other.getHostName()),
      m_hostAddress(other.getHostAddress()),
      m_standardAuthOnly(other.getStandardAuthOnly()),
      m_hostInProfile(other.getHostInProfile())
{
    // The store functions are used instead of setCertificatePolicy, which would turn an unknown
    // text into "Auto".
    storeCertificatePolicy(other.getCertificatePolicy());
    storePrimaryProtocol(other.getPrimaryProtocol());
    std::string method = other.getAuthMethodDuringIKENegotiation();
    std::string identity = other.getIKEIdentity();
    std::string hash = other.getCertAuthHash();
    // Details are touched only when one of the three texts has content, so a plain entry stays
    // small.
    if (!method.empty() || !identity.empty() || !hash.empty()) {
        Details& extra = details();
        extra.ikeAuthMethod = std::move(method);
        extra.ikeIdentity = std::move(identity);
        extra.certAuthHash = std::move(hash);
    }
}

HostProfile& HostProfile::operator=(const HostProfile& other)
{
    if (this == &other) {
        return *this;
    }
    m_hostName = other.m_hostName;
    m_hostAddress = other.m_hostAddress;
    m_activeElementName = other.m_activeElementName;
    m_backupServers = other.m_backupServers;
    m_loadBalancingServers = other.m_loadBalancingServers;
    m_certificatePins = other.m_certificatePins;
    // Three cases keep the copy deep: drop ours if the source has none, reuse our allocation if
    // both have one, otherwise allocate. The self-assignment check above has already ruled out the
    // same object.
    if (!other.m_details) {
        m_details.reset();
    } else if (m_details) {
        *m_details = *other.m_details;
    } else {
        m_details.reset(new Details(*other.m_details));
    }
    m_certificatePolicy = other.m_certificatePolicy;
    m_primaryProtocol = other.m_primaryProtocol;
    m_promptForChallengePW = other.m_promptForChallengePW;
    m_connectOnDemand = other.m_connectOnDemand;
    m_activateOnImport = other.m_activateOnImport;
    m_standardAuthOnly = other.m_standardAuthOnly;
    m_hostInProfile = other.m_hostInProfile;
    return *this;
}

// Meant for writing, since it allocates on first use; the const text getters test the pointer
// instead and return an empty string. The three domain list getters in the header also come
// through here, so even reading those lists creates the Details.
HostProfile::Details& HostProfile::details()
{
    if (!m_details) {
        m_details.reset(new Details());
    }
    return *m_details;
}

const std::string& HostProfile::certificatePolicyText() const
{
    switch (m_certificatePolicy) {
        case Text::Manual:
            return CertPolicyManual;
        case Text::None:
            return CertPolicyNone;
        // The dereference is unchecked because Text::Other is set only after the Details have been
        // written, and copying carries both along.
        case Text::Other:
            return m_details->certificatePolicy;
        // Covers Auto as well as SSL and IPsec, tags that belong to the protocol and are never
        // stored as a policy.
        default:
            return CertPolicyAuto;
    }
}

// Same scheme as certificatePolicyText, with SSL as the answer for tags that name no protocol.
const std::string& HostProfile::primaryProtocolText() const
{
    switch (m_primaryProtocol) {
        case Text::IPsec:
            return ProtocolIPsec;
        case Text::Other:
            return m_details->primaryProtocol;
        default:
            return ProtocolSSL;
    }
}

// Known texts become a tag and need no allocation. A text left in the Details by an earlier
// Text::Other is not erased, but it is no longer read once the tag changes.
void HostProfile::storeCertificatePolicy(const std::string& policy)
{
    if (policy == CertPolicyAuto) {
        m_certificatePolicy = Text::Auto;
    } else if (policy == CertPolicyManual) {
        m_certificatePolicy = Text::Manual;
    } else if (policy == CertPolicyNone) {
        m_certificatePolicy = Text::None;
    } else {
        // The text goes in before the tag: if the allocation throws, the old tag still describes a
        // valid state.
        details().certificatePolicy = policy;
        m_certificatePolicy = Text::Other;
    }
}

// An empty text matches neither constant, so it is kept as Text::Other and read back as empty, not
// as "SSL".
void HostProfile::storePrimaryProtocol(const std::string& protocol)
{
    if (protocol == ProtocolSSL) {
        m_primaryProtocol = Text::SSL;
    } else if (protocol == ProtocolIPsec) {
        m_primaryProtocol = Text::IPsec;
    } else {
        details().primaryProtocol = protocol;
        m_primaryProtocol = Text::Other;
    }
}

void HostProfile::setHostName(const std::string& name) { m_hostName = name; }

std::string HostProfile::getHostName() const { return m_hostName; }

void HostProfile::setHostAddress(const std::string& address) { m_hostAddress = address; }

// The fallback is applied on reading and not stored, so an entry without an address follows later
// changes of its name.
std::string HostProfile::getHostAddress() const { return m_hostAddress.empty() ? m_hostName : m_hostAddress; }

// The comparison is exact: "auto" is logged and becomes Auto just like any unknown word.
// Text::Other can therefore come only from the constructor that takes an IHostData, or from a copy
// of such an entry.
void HostProfile::setCertificatePolicy(const std::string& policy)
{
    if (policy == CertPolicyManual || policy == CertPolicyAuto || policy == CertPolicyNone) {
        storeCertificatePolicy(policy);
        return;
    }
    APPLOG_DEBUG('E', "Invalid certificate policy \"%s\" specified in profile. Defaulting to Automatic.",
                 policy.c_str());
    m_certificatePolicy = Text::Auto;
}

std::string HostProfile::getCertificatePolicy() const { return certificatePolicyText(); }

// Takes any text unchecked, unlike the certificate policy setter; for profile elements the check
// is made in setActiveElementValue.
void HostProfile::setPrimaryProtocol(const std::string& protocol) { storePrimaryProtocol(protocol); }

std::string HostProfile::getPrimaryProtocol() const { return primaryProtocolText(); }

void HostProfile::setStandardAuthOnly(bool standardOnly) { m_standardAuthOnly = standardOnly; }

bool HostProfile::getStandardAuthOnly() const { return m_standardAuthOnly; }

// Leaves m_standardAuthOnly alone, whereas the enum overload sets both together.
void HostProfile::setAuthMethodDuringIKENegotiation(const std::string& method)
{
    details().ikeAuthMethod = method;
}

std::string HostProfile::getAuthMethodDuringIKENegotiation() const
{
    return m_details ? m_details->ikeAuthMethod : std::string();
}

void HostProfile::setIKEIdentity(const std::string& identity) { details().ikeIdentity = identity; }

std::string HostProfile::getIKEIdentity() const { return m_details ? m_details->ikeIdentity : std::string(); }

void HostProfile::setCertAuthHash(const std::string& hash) { details().certAuthHash = hash; }

std::string HostProfile::getCertAuthHash() const
{
    return m_details ? m_details->certAuthHash : std::string();
}

bool HostProfile::getHostInProfile() const { return m_hostInProfile; }

void HostProfile::setHostInProfile(bool inProfile) { m_hostInProfile = inProfile; }

// The cases return, so only a number outside the enumeration reaches the log line and the Auto
// fallback.
void HostProfile::setCertificatePolicy(CertAuthMode mode)
{
    switch (mode) {
        case CERT_AUTH_MODE_AUTO:
            m_certificatePolicy = Text::Auto;
            return;
        case CERT_AUTH_MODE_NONE:
            m_certificatePolicy = Text::None;
            return;
        case CERT_AUTH_MODE_MANUAL:
            m_certificatePolicy = Text::Manual;
            return;
    }
    APPLOG_DEBUG('E', "Invalid cert auth mode: %i. Defaulting to Automatic.", static_cast<int>(mode));
    m_certificatePolicy = Text::Auto;
}

void HostProfile::setPrimaryProtocol(ConnectProtocolType protocol)
{
    switch (protocol) {
        case PROTOCOL_TYPE_IPSEC:
            m_primaryProtocol = Text::IPsec;
            return;
        case PROTOCOL_TYPE_SSL:
            m_primaryProtocol = Text::SSL;
            return;
    }
    APPLOG_DEBUG('E', "Invalid ConnectProtocolType: %i. Defaulting to SSL.", static_cast<int>(protocol));
    m_primaryProtocol = Text::SSL;
}

// The chosen constant is held by pointer so that the write and the flag change happen in one place
// at the end. For example, USER_AUTH_METHOD_EAP_GTC stores "EAP-GTC" and sets m_standardAuthOnly.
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
            // Clears only what exists; going through details() would allocate just to hold an
            // empty string.
            if (m_details) {
                m_details->ikeAuthMethod.clear();
            }
            m_standardAuthOnly = false;
            return;
    }
    // Still null only for a number no case handles; returning here leaves method and flag as they
    // were.
    if (name == nullptr) {
        APPLOG_DEBUG('E', "Unexpected auth method: %i.", static_cast<int>(method));
        return;
    }
    details().ikeAuthMethod = *name;
    m_standardAuthOnly = true;
}

namespace {

// The children of a "HostEntry" that carry a value, and the list elements
// whose items are delivered under the list's name.
enum class HostField
{
    // Result for a name missing from FieldOf's table. A new enumerator needs a HOST_FIELD row
    // there, or its element ends up here and is ignored, and a case in setActiveElementValue, or
    // its value is dropped.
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
    // The macro builds text, length and enumerator from one token, so an enumerator must be
    // spelled exactly like its element. sizeof counts the terminating zero, hence the minus one:
    // "CAURL" gives 6 - 1 = 5.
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
        // Equal length is not enough: "HostAddress" and "IKEIdentity" both have 11 characters, and
        // memcmp tells them apart. Checking the length first also keeps memcmp within both
        // buffers.
        if (entry.length == element.size() && memcmp(entry.name, element.data(), entry.length) == 0) {
            return entry.field;
        }
    }
    return HostField::None;
}

}  // namespace

// Single fields are overwritten, so the last of several values wins, while list items are appended
// in order with duplicates kept.
bool HostProfile::setActiveElementValue(const std::string& value)
{
    switch (FieldOf(m_activeElementName)) {
        // Returns without clearing the active name, unlike the handled fields, which break out to
        // the common end.
        case HostField::None:
            return true;
        case HostField::HostName:
            m_hostName = value;
            break;
        case HostField::HostAddress:
            m_hostAddress = value;
            break;
        case HostField::UserGroup:
            details().userGroup = value;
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
            details().alwaysConnectDomains.push_back(value);
            break;
        case HostField::NeverConnectDomainList:
            details().neverConnectDomains.push_back(value);
            break;
        case HostField::ConnectIfNeededDomainList:
            details().connectIfNeededDomains.push_back(value);
            break;
        case HostField::AutomaticSCEPHost:
            details().scepHost = value;
            break;
        case HostField::CAURL:
            details().caUrl = value;
            break;
        case HostField::PrimaryProtocol:
            // Checked here because storePrimaryProtocol would keep an unknown text as it is; a
            // profile value of "ssl" is logged and becomes SSL.
            if (value == ProtocolIPsec || value == ProtocolSSL) {
                storePrimaryProtocol(value);
            } else {
                APPLOG_DEBUG('E', "Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.",
                             value.c_str());
                m_primaryProtocol = Text::SSL;
            }
            break;
        case HostField::StandardAuthenticationOnly:
            m_standardAuthOnly = IsTrue(value);
            break;
        case HostField::AuthMethodDuringIKENegotiation:
            details().ikeAuthMethod = value;
            break;
        case HostField::IKEIdentity:
            details().ikeIdentity = value;
            break;
    }
    // Each name serves one value. For a list of three servers the reader has to set
    // "BackupServerList" three times; a value arriving without a fresh name maps to None and is
    // ignored.
    m_activeElementName.clear();
    return true;
}

bool HostProfile::setAttribute(const std::string& name, const std::string& value)
{
    // Only attributes of "CAURL" matter. Handling that element's value clears the name, so an
    // attribute delivered afterwards counts only if the name has been set again.
    if (m_activeElementName != "CAURL") {
        return true;
    }
    if (name == "PromptForChallengePW") {
        m_promptForChallengePW = IsTrue(value);
    } else if (name == "Thumbprint") {
        details().caThumbprint = value;
    }
    return true;
}

std::string HostProfile::GetDescription() const
{
    std::ostringstream text;
    // Prints the address as stored, so "Host=" is empty for an entry where getHostAddress would
    // return the name.
    text << "Name=" << m_hostName << '\n'
         << "Host=" << m_hostAddress << '\n'
         << "CertPolicy=" << certificatePolicyText() << '\n'
         << "CertHash=" << getCertAuthHash() << '\n'
         << "StandardAuthOnly=" << (m_standardAuthOnly ? 1 : 0) << '\n'
         << "IKEAuthMode=" << getAuthMethodDuringIKENegotiation() << '\n'
         << "IKEIdentity=" << getIKEIdentity() << '\n'
         << "ProtocolType=" << primaryProtocolText() << '\n'
         << "HostinProfile=" << (m_hostInProfile ? 1 : 0) << '\n';
    return text.str();
}
