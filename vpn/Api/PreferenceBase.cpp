/*
 * Keeps a fixed table with one record per preference and builds preference objects from it.
 * Creation by id finds the record, collects the translated option labels and calls the
 * constructor, which wraps name, label, value and choices in a prompt entry; the value is then
 * read and written through that entry. Value and attributes belong to the single object, while the
 * static lookups answer from the table alone. Parentage exists in two forms, as ids in the table
 * and as pointers between objects, and creating a preference by id does not set up the pointers.
 */
#include "Api/PreferenceBase.h"

#include <cstring>

#include "Api/Preference.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

// Values are compared as exact text, so "True" would not equal this. The table below spells the
// same texts as literals and does not refer to these strings; a text changed here has to be
// changed there too.
const std::string PreferenceBase::PreferenceEnabled = "true";
const std::string PreferenceBase::PreferenceDisabled = "false";
// These two are the option values of AutoReconnectBehavior, not what the user reads: the table
// pairs ReconnectAfterResume with the label "Reconnect".
const std::string PreferenceBase::DisconnectOnSuspend = "DisconnectOnSuspend";
const std::string PreferenceBase::ReconnectAfterResume = "ReconnectAfterResume";
// The store names are shared by three preferences with different choices: CertificateStore and
// CertificateStoreLinux offer All, Machine and User, CertificateStoreMac offers All, System and
// Login.
const std::string PreferenceBase::AllStores = "All";
const std::string PreferenceBase::MachineStore = "Machine";
const std::string PreferenceBase::UserStore = "User";
const std::string PreferenceBase::SystemStore = "System";
const std::string PreferenceBase::LoginStore = "Login";
const std::string PreferenceBase::UserFirefoxNSS = "UserFirefoxNSS";
const std::string PreferenceBase::UserPEMFile = "UserPEMFile";
const std::string PreferenceBase::Automatic = "Automatic";
// Value and label differ by a space here: the table shows "Software Token" for SoftwareToken, so a
// label cannot stand in for the value in a comparison.
const std::string PreferenceBase::SoftwareToken = "SoftwareToken";
const std::string PreferenceBase::HardwareToken = "HardwareToken";
// The Windows and Linux logon preferences share these three values, as the two VPN establishment
// preferences share LocalUsersOnly and AllowRemoteUsers.
const std::string PreferenceBase::SingleLogon = "SingleLogon";
const std::string PreferenceBase::SingleLocalLogon = "SingleLocalLogon";
const std::string PreferenceBase::SingleLogonNoRemote = "SingleLogonNoRemote";
const std::string PreferenceBase::LocalUsersOnly = "LocalUsersOnly";
const std::string PreferenceBase::AllowRemoteUsers = "AllowRemoteUsers";
const std::string PreferenceBase::ProxyNative = "Native";
const std::string PreferenceBase::ProxyIgnoreProxy = "IgnoreProxy";
const std::string PreferenceBase::ProxyOverride = "Override";
// The text equals that of Automatic above, and PPPExclusionOverride equals ProxyOverride. A value
// therefore says nothing without the id of its preference.
const std::string PreferenceBase::PPPExclusionAutomatic = "Automatic";
const std::string PreferenceBase::PPPExclusionDisable = "Disable";
const std::string PreferenceBase::PPPExclusionOverride = "Override";
// TrustedNetworkPolicy accepts all four of these actions, UntrustedNetworkPolicy only Connect and
// DoNothing.
const std::string PreferenceBase::Connect = "Connect";
const std::string PreferenceBase::Pause = "Pause";
const std::string PreferenceBase::Disconnect = "Disconnect";
const std::string PreferenceBase::DoNothing = "DoNothing";
const std::string PreferenceBase::SameUserOnly = "SameUserOnly";
const std::string PreferenceBase::AnyUser = "AnyUser";
const std::string PreferenceBase::PasswordComplexityAlpha = "alpha";
const std::string PreferenceBase::PasswordComplexityPin = "pin";
const std::string PreferenceBase::PasswordComplexityStrong = "strong";
const std::string PreferenceBase::Open = "Open";
const std::string PreferenceBase::Closed = "Closed";
const std::string PreferenceBase::IPv4 = "IPv4";
const std::string PreferenceBase::IPv6 = "IPv6";
// The comma belongs to a single option value. Both orders are listed as separate options of
// IPProtocolSupport, so this text and the next are not interchangeable.
const std::string PreferenceBase::IPv4_IPv6 = "IPv4,IPv6";
const std::string PreferenceBase::IPv6_IPv4 = "IPv6,IPv4";

// Indexed by the PreferenceAttribute value. The order must match the enumeration and the four
// flags in each record below, or a name would select another attribute's flag.
const char* const PreferenceBase::sm_attributeStrs[4] = {"Available", "UserControllable",
                                                         "UserControlAllowed", "PostAuthVerification"};

// Constant data, so the table is complete before any code runs. Fields: id,
// name, label, kind, default, scope, flags (Available, UserControllable,
// UserControlAllowed, PostAuthVerification), option count, option labels,
// option values, parent, platform mask.
// clang-format off
const PreferenceBase::PreferenceRecord PreferenceBase::sm_defaultPreferences[UnknownPreference + 1] = {
    {ServiceDisable, "ServiceDisable", "Disable VPN service", Prompt_Checkbox, "false", PreferenceScope_User,
     {false, false, false, false}, 0, {}, {}, UnknownPreference, 0x77},
    {CertificateStoreOverride, "CertificateStoreOverride", "Overrides certificate store", Prompt_Checkbox,
     "false", PreferenceScope_User, {false, false, false, false}, 0, {}, {}, UnknownPreference, 0x7},
    {CertificateStore, "CertificateStore", "Default cert store", Prompt_Combo, "All", PreferenceScope_User,
     {false, false, false, false}, 3, {"All", "Machine", "User"}, {"All", "Machine", "User"},
     UnknownPreference, 0x7},
    {CertificateStoreMac, "CertificateStoreMac", "Default keychain", Prompt_Combo, "All",
     PreferenceScope_User, {false, false, false, false}, 3, {"All", "System", "Login"}, {"All", "System",
     "Login"}, UnknownPreference, 0x60},
    {CertificateStoreLinux, "CertificateStoreLinux", "Default cert store", Prompt_Combo, "All",
     PreferenceScope_User, {false, false, false, false}, 3, {"All", "Machine", "User"}, {"All", "Machine",
     "User"}, UnknownPreference, 0x10},
    {ShowPreConnectMessage, "ShowPreConnectMessage", "Show pre-connect message", Prompt_Checkbox, "false",
     PreferenceScope_User, {false, false, false, false}, 0, {}, {}, UnknownPreference, 0x27F},
    {AutoConnectOnStart, "AutoConnectOnStart", "Start VPN when Keystrand is started", Prompt_Checkbox,
     "false", PreferenceScope_UserOrGlobal, {true, true, true, false}, 0, {}, {}, UnknownPreference, 0x27F},
    {MinimizeOnConnect, "MinimizeOnConnect", "Minimize Keystrand on VPN connect", Prompt_Checkbox, "true",
     PreferenceScope_User, {true, true, true, false}, 0, {}, {}, UnknownPreference, 0x27F},
    {LocalLanAccess, "LocalLanAccess", "Allow local (LAN) access when using VPN (if configured)",
     Prompt_Checkbox, "false", PreferenceScope_UserOrGlobal, {true, true, true, false}, 0, {}, {},
     UnknownPreference, 0x37F},
    {DisableCaptivePortalDetection, "DisableCaptivePortalDetection", "Disable Captive Portal Detection",
     Prompt_Checkbox, "false", PreferenceScope_UserOrGlobal, {true, true, true, false}, 0, {}, {},
     UnknownPreference, 0x77},
    {AutoReconnect, "AutoReconnect", "Enable automatic VPN reconnect", Prompt_Checkbox, "true",
     PreferenceScope_User, {false, false, true, true}, 0, {}, {}, UnknownPreference, 0x3FF},
    {AutoReconnectBehavior, "AutoReconnectBehavior", "Upon waking from sleep mode:", Prompt_Combo,
     "ReconnectAfterResume", PreferenceScope_User, {false, false, true, true}, 2, {"Do not reconnect",
     "Reconnect"}, {"DisconnectOnSuspend", "ReconnectAfterResume"}, AutoReconnect, 0x3EF},
    {SuspendOnConnectedStandby, "SuspendOnConnectedStandby", "Suspend Keystrand during Connected Standby",
     Prompt_Checkbox, "false", PreferenceScope_Global, {false, false, false, true}, 0, {}, {},
     UnknownPreference, 0x7},
    {UseStartBeforeLogon, "UseStartBeforeLogon", "Start VPN before user logon to computer", Prompt_Checkbox,
     "true", PreferenceScope_Global, {false, true, true, false}, 0, {}, {}, UnknownPreference, 0x7},
    {AutoUpdate, "AutoUpdate", "Check for updates on VPN connect", Prompt_Checkbox, "true",
     PreferenceScope_UserOrGlobal, {false, false, true, true}, 0, {}, {}, UnknownPreference, 0x27F},
    {RSASecurIDIntegration, "RSASecurIDIntegration", "RSA SecurID Behavior:", Prompt_Combo, "Automatic",
     PreferenceScope_UserOrGlobal, {false, false, true, false}, 3, {"Automatic", "Software Token",
     "Hardware Token"}, {"Automatic", "SoftwareToken", "HardwareToken"}, UnknownPreference, 0xF},
    {WindowsLogonEnforcement, "WindowsLogonEnforcement", "Windows Logon Enforcement", Prompt_Combo,
     "SingleLocalLogon", PreferenceScope_Global, {false, false, false, true}, 3, {"Single Logon",
     "Single Local Logon", "Single Logon No Remote"}, {"SingleLogon", "SingleLocalLogon",
     "SingleLogonNoRemote"}, UnknownPreference, 0x7},
    {WindowsVPNEstablishment, "WindowsVPNEstablishment", "Windows VPN Establishment", Prompt_Combo,
     "LocalUsersOnly", PreferenceScope_Global, {false, false, false, true}, 2, {"Local Users Only",
     "Allow Remote Users"}, {"LocalUsersOnly", "AllowRemoteUsers"}, UnknownPreference, 0x7},
    {LinuxLogonEnforcement, "LinuxLogonEnforcement", "Linux Logon Enforcement", Prompt_Combo,
     "SingleLocalLogon", PreferenceScope_Global, {false, false, false, true}, 3, {"Single Logon",
     "Single Local Logon", "Single Logon No Remote"}, {"SingleLogon", "SingleLocalLogon",
     "SingleLogonNoRemote"}, UnknownPreference, 0x10},
    {LinuxVPNEstablishment, "LinuxVPNEstablishment", "Linux VPN Establishment", Prompt_Combo,
     "LocalUsersOnly", PreferenceScope_Global, {false, false, false, true}, 2, {"Local Users Only",
     "Allow Remote Users"}, {"LocalUsersOnly", "AllowRemoteUsers"}, UnknownPreference, 0x10},
    {ProxySettings, "ProxySettings", "Proxy Settings", Prompt_Combo, "Native", PreferenceScope_UserOrGlobal,
     {true, true, true, false}, 3, {"Native", "Ignore Proxy", "Override"}, {"Native", "IgnoreProxy",
     "Override"}, UnknownPreference, 0x27F},
    {AllowLocalProxyConnections, "AllowLocalProxyConnections", "Allow local proxy connections",
     Prompt_Checkbox, "true", PreferenceScope_UserOrGlobal, {false, false, false, false}, 0, {}, {},
     UnknownPreference, 0x37F},
    {PPPExclusion, "PPPExclusion", "PPP Exclusion:", Prompt_Combo, "Disable", PreferenceScope_UserOrGlobal,
     {false, false, true, false}, 3, {"Automatic", "Disable", "Override"}, {"Automatic", "Disable",
     "Override"}, UnknownPreference, 0x27F},
    {PPPExclusionServerIP, "PPPExclusionServerIP", "PPP Exclusion Server IP:", Prompt_Input, "",
     PreferenceScope_UserOrGlobal, {false, false, true, false}, 0, {}, {}, PPPExclusion, 0x27F},
    {AutomaticVPNPolicy, "AutomaticVPNPolicy", "Automatic VPN policy", Prompt_Checkbox, "false",
     PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, UnknownPreference, 0x177},
    {TrustedNetworkPolicy, "TrustedNetworkPolicy", "Trusted network policy", Prompt_Combo, "Disconnect",
     PreferenceScope_Global, {false, false, false, true}, 4, {"Connect", "Pause", "Disconnect", "Do nothing"},
     {"Connect", "Pause", "Disconnect", "DoNothing"}, AutomaticVPNPolicy, 0x177},
    {UntrustedNetworkPolicy, "UntrustedNetworkPolicy", "Untrusted network policy", Prompt_Combo, "Connect",
     PreferenceScope_Global, {false, false, false, true}, 2, {"Connect", "Do nothing"}, {"Connect",
     "DoNothing"}, AutomaticVPNPolicy, 0x177},
    {BypassConnectUponSessionTimeout, "BypassConnectUponSessionTimeout",
     "Bypass connect upon VPN session timeout", Prompt_Checkbox, "false", PreferenceScope_Global,
     {false, false, false, true}, 0, {}, {}, AutomaticVPNPolicy, 0x177},
    {TrustedDNSDomains, "TrustedDNSDomains", "Trusted DNS domains", Prompt_Input, "", PreferenceScope_Global,
     {false, false, false, true}, 0, {}, {}, AutomaticVPNPolicy, 0x177},
    {TrustedDNSServers, "TrustedDNSServers", "Trusted DNS Servers", Prompt_Input, "", PreferenceScope_Global,
     {false, false, false, true}, 0, {}, {}, AutomaticVPNPolicy, 0x177},
    {TrustedHttpsServerList, "TrustedHttpsServerList", "Trusted Servers @ https://<server>[:<port>]",
     Prompt_Input, "", PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, AutomaticVPNPolicy,
     0x177},
    {AlwaysOn, "AlwaysOn", "Always on", Prompt_Checkbox, "false", PreferenceScope_Global,
     {false, false, false, true}, 0, {}, {}, AutomaticVPNPolicy, 0x67},
    {ConnectFailurePolicy, "ConnectFailurePolicy", "Connect failure policy", Prompt_Combo, "Closed",
     PreferenceScope_Global, {false, false, false, true}, 2, {"Open", "Closed"}, {"Open", "Closed"}, AlwaysOn,
     0x67},
    {AllowCaptivePortalRemediation, "AllowCaptivePortalRemediation", "Allow captive portal remediation",
     Prompt_Checkbox, "false", PreferenceScope_Global, {false, false, false, true}, 0, {}, {},
     ConnectFailurePolicy, 0x67},
    {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", "Captive portal remediation timeout",
     Prompt_Input, "5", PreferenceScope_Global, {false, false, false, true}, 0, {}, {},
     AllowCaptivePortalRemediation, 0x67},
    {ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules", "Apply last VPN local resource rules",
     Prompt_Checkbox, "false", PreferenceScope_Global, {false, false, false, true}, 0, {}, {},
     ConnectFailurePolicy, 0x67},
    {AllowVPNDisconnect, "AllowVPNDisconnect", "Allow VPN disconnect", Prompt_Checkbox, "true",
     PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, AlwaysOn, 0x67},
    {AllowedHosts, "AllowedHosts", "Allowed hosts with VPN disconnected during Always On", Prompt_Input, "",
     PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, AlwaysOn, 0x67},
    {EnableScripting, "EnableScripting", "Enable scripting", Prompt_Checkbox, "false", PreferenceScope_User,
     {false, false, true, true}, 0, {}, {}, UnknownPreference, 0x27F},
    {TerminateScriptOnNextEvent, "TerminateScriptOnNextEvent", "TerminateScriptOnNextEvent", Prompt_Checkbox,
     "false", PreferenceScope_User, {false, false, false, true}, 0, {}, {}, EnableScripting, 0x27F},
    {EnablePostSBLOnConnectScript, "EnablePostSBLOnConnectScript", "EnablePostSBLOnConnectScript",
     Prompt_Checkbox, "true", PreferenceScope_User, {false, false, false, true}, 0, {}, {}, EnableScripting,
     0x7},
    {AutomaticCertSelection, "AutomaticCertSelection", "Enable automatic certificate selection",
     Prompt_Checkbox, "true", PreferenceScope_User, {false, false, true, false}, 0, {}, {}, UnknownPreference,
     0x7},
    {RetainVpnOnLogoff, "RetainVpnOnLogoff", "Retain VPN on logoff", Prompt_Checkbox, "false",
     PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, UnknownPreference, 0x67},
    {UserEnforcement, "UserEnforcement", "User Enforcement", Prompt_Combo, "SameUserOnly",
     PreferenceScope_Global, {false, false, false, true}, 2, {"Same user only", "Any user"}, {"SameUserOnly",
     "AnyUser"}, RetainVpnOnLogoff, 0x67},
    {DeviceLockRequired, "DeviceLockRequired", "Device Lock Required", Prompt_Checkbox, "false",
     PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, UnknownPreference, 0x8},
    {DeviceLockMaximumTimeoutMinutes, "DeviceLockMaximumTimeoutMinutes", "Maximum Timeout Minutes",
     Prompt_Input, "0", PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, DeviceLockRequired,
     0x8},
    {DeviceLockMinimumPasswordLength, "DeviceLockMinimumPasswordLength", "Minimum Password Length",
     Prompt_Input, "0", PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, DeviceLockRequired,
     0x8},
    {DeviceLockPasswordComplexity, "DeviceLockPasswordComplexity", "Password Complexity", Prompt_Combo, "",
     PreferenceScope_Global, {false, false, false, true}, 3, {"alpha", "PIN", "strong"}, {"alpha", "pin",
     "strong"}, DeviceLockRequired, 0x8},
    {EnableAutomaticServerSelection, "EnableAutomaticServerSelection",
     "Enable automatic VPN server selection", Prompt_Checkbox, "false", PreferenceScope_UserOrGlobal,
     {false, false, true, true}, 0, {}, {}, UnknownPreference, 0x77},
    {AutoServerSelectionImprovement, "AutoServerSelectionImprovement", "Performance Improvement Threshold",
     Prompt_Input, "20", PreferenceScope_Global, {false, false, false, true}, 0, {}, {},
     EnableAutomaticServerSelection, 0x67},
    {AutoServerSelectionSuspendTime, "AutoServerSelectionSuspendTime", "Suspension Time Threshold",
     Prompt_Input, "4", PreferenceScope_Global, {false, false, false, true}, 0, {}, {},
     EnableAutomaticServerSelection, 0x67},
    {AuthenticationTimeout, "AuthenticationTimeout", "Authentication Timeout", Prompt_Input, "30",
     PreferenceScope_Global, {false, false, false, false}, 0, {}, {}, UnknownPreference, 0x3FF},
    {SafeWordSofTokenIntegration, "SafeWordSofTokenIntegration", "Use SafeWord SofToken PIN to get password",
     Prompt_Checkbox, "false", PreferenceScope_UserOrGlobal, {false, false, true, false}, 0, {}, {},
     UnknownPreference, 0x7},
    {AllowIPsecOverSSL, "AllowIPsecOverSSL", "Allow IPsec over SSL", Prompt_Checkbox, "false",
     PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, UnknownPreference, 0x7},
    {ClearSmartcardPin, "ClearSmartcardPin", "Do not remember SmartCard PIN", Prompt_Checkbox, "true",
     PreferenceScope_Global, {false, false, true, true}, 0, {}, {}, UnknownPreference, 0x7},
    {IPProtocolSupport, "IPProtocolSupport", "Supported IP Protocols", Prompt_Combo, "IPv4,IPv6",
     PreferenceScope_Global, {false, false, false, false}, 4, {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"},
     {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"}, UnknownPreference, 0x3FF},
    {CaptivePortalRemediationBrowserFailover, "CaptivePortalRemediationBrowserFailover",
     "Allow user to remediate captive portal via external browser", Prompt_Checkbox, "false",
     PreferenceScope_Global, {false, false, false, false}, 0, {}, {}, UnknownPreference, 0x67},
    {AllowManualHostInput, "AllowManualHostInput", "Allow user to add VPN host", Prompt_Checkbox, "true",
     PreferenceScope_Global, {false, false, false, false}, 0, {}, {}, UnknownPreference, 0x3FF},
    {BlockUntrustedServers, "BlockUntrustedServers", "Block connections to untrusted servers",
     Prompt_Checkbox, "true", PreferenceScope_User, {true, true, true, false}, 0, {}, {}, UnknownPreference,
     0x3FF},
    {PublicProxyServerAddress, "PublicProxyServerAddress", "Public Proxy Server Address", Prompt_Input, "",
     PreferenceScope_Global, {true, true, true, false}, 0, {}, {}, ProxySettings, 0x27F},
    {CertificatePinning, "CertificatePinning", "Certificate Pinning", Prompt_Checkbox, "false",
     PreferenceScope_Global, {false, false, false, true}, 0, {}, {}, UnknownPreference, 0x77},
    {UnknownPreference, "UnknownPreference", nullptr, Prompt_Hidden, nullptr, PreferenceScope_UserOrGlobal,
     {false, false, true, false}, 0, {}, {}, UnknownPreference, 0x3FF},
};
// clang-format on

namespace {

// The record of an id; ids past the table read as the sentinel record.
const PreferenceBase::PreferenceRecord& RecordOf(PreferenceId id)
{
    // The id itself is the row index, so the rows must stand in the order of the PreferenceId
    // values; a row inserted out of step would give the ids after it their neighbours' records.
    // The sentinel sits at index UnknownPreference, which is why the array has one element more
    // than there are preferences.
    return PreferenceBase::sm_defaultPreferences[id <= UnknownPreference ? id : UnknownPreference];
}

std::string Translate(const char* text)
{
    std::string translated;
    // The sentinel record has a null label. A null text gives an empty string without asking the
    // catalogue.
    if (text != nullptr) {
        MsgCatalog::getMessage(text, translated);
    }
    return translated;
}

}  // namespace

// Id and scope come from the table record, so an id past the table turns into UnknownPreference
// with the sentinel's scope. The attributes all start false, whatever the record says;
// createPreferenceFromId copies the record's flags in afterwards. The parent is left unused
// because its list holds Preference pointers, and the derived constructor makes that link.
PreferenceBase::PreferenceBase(PreferenceId id, const std::string& label, PromptType type,
                               const std::string& value, const std::map<std::string, std::string>* options,
                               Preference* /*parent*/)
    : m_id(RecordOf(id).id), m_scope(RecordOf(id).scope), m_attributes{false, false, false, false}
{
    const PreferenceRecord& record = RecordOf(id);
    std::map<std::string, std::string> labelValues;
    // Null options mean that there is nothing to choose from; the prompt entry then receives an
    // empty map.
    if (options != nullptr) {
        labelValues = *options;
    }
    // The entry is named after the record's fixed name and only the label is translated, so the
    // name stays the same in every language. The label must arrive here untranslated.
    m_promptEntry.reset(new PromptEntry(record.name, Translate(label.c_str()), type, value, labelValues));
    // A choice given an option value stores that option's label.
    m_promptEntry->setValue(value);
}

// Sets placeholders and leaves the copying to the assignment operator, so that both ways of
// copying follow the same rules. The prompt entry is still unset at this point and is created by
// the assignment.
PreferenceBase::PreferenceBase(const PreferenceBase& other)
    : m_id(UnknownPreference), m_scope(PreferenceScope_User), m_attributes{false, false, false, false}
{
    *this = other;
}

// Gives this object its own copy of the prompt entry, so that later value changes in one
// preference do not show in the other. Links are not copied: the result has no children, and no
// parent's list is changed. Preference's defaulted copy operations come through here and behave
// the same way.
PreferenceBase& PreferenceBase::operator=(const PreferenceBase& other)
{
    // Without this test, assigning a preference to itself would empty its own child list.
    if (this == &other) {
        return *this;
    }
    // Only the pointers are dropped; the former children are not deleted.
    m_children.clear();
    m_id = other.m_id;
    // Dereferencing the other entry relies on every constructor having left one in place.
    // References obtained earlier from this object's old entry end here, since the old entry is
    // released.
    m_promptEntry.reset(new PromptEntry(*other.m_promptEntry));
    m_scope = other.m_scope;
    // The size is taken from the array member, so all four flags are copied.
    std::memcpy(m_attributes, other.m_attributes, sizeof(m_attributes));
    return *this;
}

// The child list goes away without deleting the preferences it points to. Whoever holds them has
// to release them.
PreferenceBase::~PreferenceBase() {}

// The prompt entry stores a choice by its label, so the value is asked for through getTrueValue.
// The caller gets a reference, not a copy, and should not keep it across an assignment to this
// preference or past its lifetime.
const std::string& PreferenceBase::getPreferenceValue() const { return m_promptEntry->getTrueValue(); }

// Hands back the prompt entry's own result. Neither the scope nor the UserControllable attribute
// is consulted, so a caller that must respect them has to check first.
bool PreferenceBase::setPreferenceValue(const std::string& value) { return m_promptEntry->setValue(value); }

// Reads this object's flag, which may differ from the table's after a set call. An attribute past
// PostAuthVerification is logged and reads as false, so the result alone does not separate a bad
// attribute from one that is off.
bool PreferenceBase::getPreferenceAttribute(PreferenceAttribute attribute) const
{
    if (attribute > PostAuthVerification) {
        APPLOG_RETURN_CODE('E', "getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    return m_attributes[attribute];
}

// Changes this object only; the table and other preferences built from the same id keep their
// flags. An attribute out of range is logged and dropped, and the caller gets no sign of it.
void PreferenceBase::setPreferenceAttribute(PreferenceAttribute attribute, bool value)
{
    if (attribute > PostAuthVerification) {
        APPLOG_RETURN_CODE('E', "setPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED);
        return;
    }
    m_attributes[attribute] = value;
}

// Appends the pointer without looking for duplicates, so children stay in the order in which they
// were added. The child has to stay alive for as long as it is listed.
void PreferenceBase::addChildPreference(Preference* child) { m_children.push_back(child); }

// Removes every entry equal to the pointer and does nothing when there is none. The child itself
// is not deleted.
void PreferenceBase::removeChildPreference(Preference* child) { m_children.remove(child); }

// Builds a new preference holding the record's default value and flags; the caller owns it. It is
// not linked to a parent even when the record names one: a caller that wants the tree asks
// getParentId and calls addChildPreference on the parent's object.
Preference* PreferenceBase::createPreferenceFromId(PreferenceId id)
{
    // Has to come before the table is indexed. It also turns away ids whose record does not cover
    // this platform, so callers must expect null for a known preference.
    if (!isValidPreference(id)) {
        return nullptr;
    }
    const PreferenceRecord& record = sm_defaultPreferences[id];
    std::map<std::string, std::string> options;
    // For AutoReconnectBehavior two slots are read, mapping "Do not reconnect" to
    // DisconnectOnSuspend and "Reconnect" to ReconnectAfterResume, with the keys translated. The
    // map sorts by translated label, so the table's order is lost: untranslated, "Hardware Token"
    // comes before "Software Token" although the record lists it last. The second bound keeps the
    // index inside the record's fixed arrays.
    for (unsigned int slot = 0; slot < record.optionCount && slot < MaxOptions; ++slot) {
        // Two labels that translate alike: the later slot's value wins.
        options[Translate(record.optionLabels[slot])] = record.optionValues[slot];
    }
    // The label is passed as the table has it, because the constructor translates it. The default
    // is an option value, such as ReconnectAfterResume, which the constructor matches to its label
    // through the options.
    Preference* preference = new Preference(id, record.label, record.type, record.defaultValue,
                                            record.optionCount > 0 ? &options : nullptr, nullptr);
    // The constructor left all flags false. A Preference constructed directly, without this
    // function, keeps them so until they are set one by one.
    std::memcpy(preference->m_attributes, record.attributes, sizeof(preference->m_attributes));
    return preference;
}

// Valid means listed in the table and meant for this platform, that is, the record's mask shares
// at least one bit with PlatformMask. With a PlatformMask of 0x10, LinuxLogonEnforcement (0x10) is
// valid and CertificateStore (0x7) is not, since 0x7 & 0x10 is 0. The range test comes first so
// that a bad id never indexes the table, and it also excludes the sentinel.
bool PreferenceBase::isValidPreference(PreferenceId id)
{
    return id < UnknownPreference && (sm_defaultPreferences[id].platformMask & PlatformMask) != 0;
}

// Ignores the platform, unlike isValidPreference: an id can be defined and still be refused by
// createPreferenceFromId.
bool PreferenceBase::isPreferenceDefined(PreferenceId id) { return id < UnknownPreference; }

// Compares names exactly, including case, and returns the row's index as the id, which again
// relies on the table's order. The platform is not checked, so the name of a preference meant for
// another platform still gives its id; ask isValidPreference before using it.
PreferenceId PreferenceBase::getPreferenceIdFromName(const std::string& name)
{
    for (unsigned int id = 0; id < UnknownPreference; ++id) {
        if (name == sm_defaultPreferences[id].name) {
            return static_cast<PreferenceId>(id);
        }
    }
    // The sentinel row is not searched, yet its own name ends up with the same result as an
    // unknown one.
    return UnknownPreference;
}

// Not a full inverse of getPreferenceIdFromName: an id that is not valid on this platform gives
// "UnknownPreference". With a PlatformMask of 0x10, "CertificateStore" resolves to its id, but
// that id does not lead back to the name.
std::string PreferenceBase::getPreferenceNameFromId(PreferenceId id)
{
    return isValidPreference(id) ? sm_defaultPreferences[id].name
                                 : sm_defaultPreferences[UnknownPreference].name;
}

// Exact, case-sensitive match. An unknown name gives UnknownAttribute, which callers should test
// for before they get or set a flag.
PreferenceAttribute PreferenceBase::getAttributeIdFromName(const std::string& name)
{
    for (unsigned int attribute = 0; attribute < 4; ++attribute) {
        if (name == sm_attributeStrs[attribute]) {
            return static_cast<PreferenceAttribute>(attribute);
        }
    }
    return UnknownAttribute;
}

// The fallback text is not among the four names, so passing it back to getAttributeIdFromName
// gives UnknownAttribute again.
std::string PreferenceBase::getAttributeNameFromId(PreferenceAttribute attribute)
{
    return attribute <= PostAuthVerification ? sm_attributeStrs[attribute] : "UnknownAttribute";
}

// An id that is not valid here gets the sentinel's scope, PreferenceScope_UserOrGlobal. That is
// also the scope of real preferences such as AutoUpdate, so the result does not reveal a bad id.
PreferenceScope PreferenceBase::getPreferenceScopeFromId(PreferenceId id)
{
    return isValidPreference(id) ? sm_defaultPreferences[id].scope
                                 : sm_defaultPreferences[UnknownPreference].scope;
}

// Goes up one level per call: CaptivePortalRemediationTimeout gives AllowCaptivePortalRemediation,
// then ConnectFailurePolicy, AlwaysOn and AutomaticVPNPolicy, whose parent is UnknownPreference.
// An invalid id gives UnknownPreference as well, so a walk ends there in both cases.
PreferenceId PreferenceBase::getParentId(PreferenceId id)
{
    return isValidPreference(id) ? sm_defaultPreferences[id].parent : UnknownPreference;
}

// True for a preference that has no parent of its own, whether or not others name it as theirs.
// AutoUpdate counts although it has no children; AlwaysOn does not, although ConnectFailurePolicy
// lies under it, because its own parent is AutomaticVPNPolicy. The validity test keeps invalid ids
// from passing as top-level ones.
bool PreferenceBase::isParentPreference(PreferenceId id)
{
    return isValidPreference(id) && sm_defaultPreferences[id].parent == UnknownPreference;
}
