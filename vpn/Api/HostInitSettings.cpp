/*
 * Collects the settings of a profile from a sequence of element start, attribute, value and end
 * calls, and merges the settings of several profiles into one. Flags remember which container
 * element is open, and while one of the certificate or trusted-server containers is open, names
 * and values go to its own object. Other values go to the server or pin list, to a known
 * preference, or to the name/value pairs. The merge methods mostly replay the same start, value
 * and attribute calls, so merged values take the same route as parsed ones. Reset() returns the
 * parse state, containers, lists and preferences to their starting point.
 */
#include "Api/HostInitSettings.h"

#include <cerrno>
#include <cstdlib>

#include "Api/CertificateEnrollment.h"
#include "Api/CertificateMatch.h"
#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/SecureTNDServerList.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// Element and attribute names are compared with these exactly, including upper and lower case.
const std::string HostInitSettings::CertMatch = "CertificateMatch";
const std::string HostInitSettings::CertEnrollment = "CertificateEnrollment";
const std::string HostInitSettings::SecureTND = "TrustedHttpsServerList";
const std::string HostInitSettings::BackupServerList = "BackupServerList";
const std::string HostInitSettings::CertificatePinList = "CertificatePinList";
const std::string HostInitSettings::AutomaticVpnPolicy = "AutomaticVPNPolicy";
const std::string HostInitSettings::sm_MobilePolicy = "MobilePolicy";
const std::string HostInitSettings::sm_MobilePolicyMaximumTimeoutMinutes = "MaximumTimeoutMinutes";
const std::string HostInitSettings::sm_MobilePolicyMinimumPasswordLength = "MinimumPasswordLength";
const std::string HostInitSettings::sm_MobilePolicyPasswordComplexity = "PasswordComplexity";
const std::string HostInitSettings::TrueString = "true";
const std::string HostInitSettings::FalseString = "false";

namespace {

bool IsDeviceLockPreference(PreferenceId id)
{
    return id == DeviceLockRequired || id == DeviceLockMaximumTimeoutMinutes ||
           id == DeviceLockMinimumPasswordLength || id == DeviceLockPasswordComplexity;
}

}  // namespace

// The preference lookups use m_preferences without a null check, so it has to be filled before the
// first element arrives.
HostInitSettings::HostInitSettings() : m_preferences(PreferenceInfoBase::createDefaultPreferenceInfo()) {}

HostInitSettings::~HostInitSettings() { releaseResources(); }

// Leaves m_preferences empty. Code that goes on using the object must refill it, as Reset() does
// at its end.
void HostInitSettings::releaseResources()
{
    m_certificateMatch.reset();
    m_certificateEnrollment.reset();
    m_trustedServers.reset();
    m_preferences.reset();
}

// Clears the parse flags together with the data. A container flag left set would send the next
// profile's elements to a container object that has just been released.
void HostInitSettings::Reset()
{
    releaseResources();
    m_activeElementName.clear();
    m_inCertificateMatch = false;
    m_serviceEnabledSeen = false;
    m_inCertificateEnrollment = false;
    m_inTrustedServers = false;
    m_inMobilePolicy = false;
    m_deviceLockDone = false;
    m_backupServers.clear();
    m_certificatePins.clear();
    m_activePreference = UnknownPreference;
    // Parent preferences are numbered again from the front for the next profile.
    m_nextPosition = 0;
    m_preferences.reset(PreferenceInfoBase::createDefaultPreferenceInfo());
}

// The order of the tests matters: a container's own name is tested before its flag, and the flag
// before the general names. A child element inside an open container therefore reaches that
// container even if its name is also that of a preference.
void HostInitSettings::setActiveElement(const std::string& name)
{
    if (name == CertMatch) {
        m_inCertificateMatch = true;
        if (m_certificateMatch == nullptr) {
            m_certificateMatch = std::make_unique<CertificateMatch>();
        } else {
            // Only logged: the flag is already set, so the children of the repeated element go
            // into the existing object and add to or change what the first one stored.
            APPLOG_RETURN_CODE_MSG('E', "CertificateMatch", GLOBAL_ERROR_UNEXPECTED, "%s",
                                   "CertificateMatch being defined a second time.");
        }
        return;
    }
    if (m_inCertificateMatch) {
        m_certificateMatch->setActiveElement(name);
        return;
    }
    if (name == CertEnrollment) {
        m_inCertificateEnrollment = true;
        if (m_certificateEnrollment == nullptr) {
            m_certificateEnrollment = std::make_unique<CertificateEnrollment>();
        } else {
            APPLOG_RETURN_CODE_MSG('E', "CertificateEnrollment", GLOBAL_ERROR_UNEXPECTED, "%s",
                                   "CertificateEnrollment being defined a second time.");
        }
        return;
    }
    if (m_inCertificateEnrollment) {
        m_certificateEnrollment->setActiveElement(name);
        return;
    }
    if (name == SecureTND) {
        m_inTrustedServers = true;
        if (m_trustedServers == nullptr) {
            m_trustedServers = std::make_unique<SecureTNDServerList>();
        } else {
            APPLOG_RETURN_CODE_MSG('E', "TrustedHttpsServerList", GLOBAL_ERROR_UNEXPECTED, "%s",
                                   "TrustedHttpsServerList being defined a second time.");
        }
        return;
    }
    if (m_inTrustedServers) {
        m_trustedServers->setActiveElement(name);
        return;
    }
    if (name == sm_MobilePolicy) {
        m_inMobilePolicy = true;
        return;
    }
    // The id may turn out not to be a valid preference. The name is kept beside it because the
    // value is then stored as a name/value pair under that name.
    m_activeElementName = name;
    m_activePreference = PreferenceBase::getPreferenceIdFromName(name);
    // Clearing the name makes setActiveElementValue() drop the value that follows, so a second
    // policy cannot overwrite the first one's settings.
    if (m_deviceLockDone && IsDeviceLockPreference(m_activePreference)) {
        // Only the first device-lock policy counts.
        m_activeElementName.clear();
    } else if (m_inMobilePolicy && m_activePreference == DeviceLockRequired) {
        // Inside a mobile policy the presence of this element is enough to switch the preference
        // on, without waiting for a text value.
        setActiveElementValue(TrueString);
    }
}

// Goes through the name, so a caller with an id gets the same container and device-lock handling
// as the parser.
void HostInitSettings::setActiveElement(PreferenceId id)
{
    setActiveElement(PreferenceBase::getPreferenceNameFromId(id));
}

// A string literal passed to setActiveElementValue() selects this overload, because the conversion
// from pointer to bool is preferred to building a std::string. Pass a std::string when text is
// meant.
void HostInitSettings::setActiveElementValue(bool value)
{
    setActiveElementValue(value ? TrueString : FalseString);
}

void HostInitSettings::setActiveElementValue(const std::string& value)
{
    // Open containers come first, in the same order as in setActiveElement(), so a value reaches
    // the object that received its name.
    if (m_inCertificateMatch) {
        m_certificateMatch->setActiveElementValue(value);
        return;
    }
    if (m_inCertificateEnrollment) {
        m_certificateEnrollment->setActiveElementValue(value);
        return;
    }
    if (m_inTrustedServers) {
        m_trustedServers->setActiveElementValue(value);
        return;
    }
    if (m_activeElementName == BackupServerList) {
        m_backupServers.push_back(value);
        // One value for each start of the element: with the name cleared, further text is ignored
        // until setActiveElement() is called again.
        m_activeElementName.clear();
        return;
    }
    if (m_activeElementName == CertificatePinList) {
        // The name stays active here, unlike for backup servers, so several values for the same
        // element are all added.
        m_certificatePins.push_back(value);
        return;
    }
    // Empty when no element is open or when the open one is being ignored, such as a repeated
    // device-lock setting.
    if (m_activeElementName.empty()) {
        return;
    }
    // Names that are not valid preferences are kept as name/value pairs instead of being lost.
    if (!PreferenceBase::isValidPreference(m_activePreference)) {
        addNVPair(m_activeElementName, value);
        return;
    }
    Preference* preference = nullptr;
    if (!m_preferences->getPreference(m_activePreference, preference)) {
        APPLOG_DEBUG('E', "Unable to get preference %s", m_activeElementName.c_str());
        return;
    }
    // A rejected value is logged and parsing goes on; the caller is not told.
    if (!preference->setPreferenceValue(value)) {
        APPLOG_DEBUG('E', "Unable to set value \"%s\" for preference \"%s\"", value.c_str(),
                     m_activeElementName.c_str());
    }
}

void HostInitSettings::setAttribute(const std::string& name, const std::string& value)
{
    if (m_inCertificateMatch && m_certificateMatch != nullptr) {
        m_certificateMatch->setAttribute(name, value);
        return;
    }
    if (m_inCertificateEnrollment && m_certificateEnrollment != nullptr) {
        m_certificateEnrollment->setAttribute(name, value);
        return;
    }
    // The limits of a mobile policy arrive as attributes but are stored as preferences of their
    // own. MaximumTimeoutMinutes with the value "10" becomes the value "10" of
    // DeviceLockMaximumTimeoutMinutes. Other attribute names are passed over without a message,
    // and once the first policy is finished this branch is no longer taken.
    if (m_inMobilePolicy && !m_deviceLockDone) {
        PreferenceId target = UnknownPreference;
        if (name == sm_MobilePolicyMaximumTimeoutMinutes) {
            target = DeviceLockMaximumTimeoutMinutes;
        } else if (name == sm_MobilePolicyMinimumPasswordLength) {
            target = DeviceLockMinimumPasswordLength;
        } else if (name == sm_MobilePolicyPasswordComplexity) {
            target = DeviceLockPasswordComplexity;
        }
        // The defaults table is indexed with the id itself, so its rows must stay in the order of
        // the PreferenceId values.
        if (target != UnknownPreference) {
            // By the table's name: where the device-lock preferences do not
            // exist, the value lands in the name/value map under that name.
            setActiveElement(std::string(PreferenceBase::sm_defaultPreferences[target].name));
            setActiveElementValue(value);
        }
        return;
    }
    if (m_activeElementName.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "inline", GLOBAL_ERROR_UNEXPECTED,
                               "Unrecognized XML attribute received=\"%s\"", name.c_str());
        return;
    }
    // An unknown element earns a warning here, while an id that is known but not valid is skipped
    // quietly.
    if (!PreferenceBase::isValidPreference(m_activePreference)) {
        if (m_activePreference == UnknownPreference) {
            APPLOG_DEBUG('W', "Invalid preference ID or not handling attributes for element %s",
                         m_activeElementName.c_str());
        }
        return;
    }
    Preference* preference = nullptr;
    if (!m_preferences->getPreference(m_activePreference, preference)) {
        return;
    }
    PreferenceAttribute attribute = PreferenceBase::getAttributeIdFromName(name);
    // Relies on PostAuthVerification being the last attribute in enum order that may be set; an
    // attribute added after it would be rejected as unrecognised.
    if (attribute > PostAuthVerification) {
        APPLOG_RETURN_CODE_MSG('E', "Preference::getAttributeIdFromName", GLOBAL_ERROR_UNEXPECTED,
                               "Unrecognized XML attribute received=\"%s\"", name.c_str());
        return;
    }
    if (attribute != UserControllable) {
        // Only the exact text "true" switches an attribute on; "TRUE" or "1" switches it off.
        preference->setPreferenceAttribute(attribute, value == TrueString);
        return;
    }
    setUserControllable(preference, value == TrueString);
}

// Keeps the rule that a child preference can be user controllable only while its parent is. The
// parent's flag is read at the time of the call, so the parent's attribute has to be set before
// the child's. Changing a parent later does not revisit its children.
void HostInitSettings::setUserControllable(Preference* preference, bool requested)
{
    PreferenceId id = preference->getPreferenceId();
    std::string name = PreferenceBase::getPreferenceNameFromId(id);
    // The refusal does not depend on the requested value: asking for false on such a preference is
    // logged as well and changes nothing.
    if (!preference->getPreferenceAttribute(UserControlAllowed)) {
        APPLOG_RETURN_CODE_MSG('E', "Preference::getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED,
                               "Attempt to allow user control on %s", name.c_str());
        return;
    }
    if (PreferenceBase::isParentPreference(id)) {
        preference->setPreferenceAttribute(UserControllable, requested);
        return;
    }
    Preference* parent = nullptr;
    if (!m_preferences->getPreference(PreferenceBase::getParentId(id), parent)) {
        APPLOG_DEBUG('E', "Invalid profile structure. Parent of %s has not been added", name.c_str());
        return;
    }
    // The child is forced to false even if it was true before. With a parent at false, a child
    // asking for true ends at false with a warning, and one asking for false ends there quietly.
    if (!parent->getPreferenceAttribute(UserControllable)) {
        preference->setPreferenceAttribute(UserControllable, false);
        if (requested) {
            APPLOG_DEBUG(
                'W', "Child preference %s cannot be User Controllable in the profile if its parent is not.",
                name.c_str());
        }
        return;
    }
    preference->setPreferenceAttribute(UserControllable, requested);
}

// Mirrors the order in setActiveElement(). The container's own name has to be tested before its
// flag, or the end would be handed to the container object and the flag would stay set.
void HostInitSettings::setEndElement(const std::string& name)
{
    if (name == CertMatch) {
        m_inCertificateMatch = false;
        return;
    }
    if (m_inCertificateMatch) {
        m_certificateMatch->setEndElement(name);
        return;
    }
    if (name == CertEnrollment) {
        m_inCertificateEnrollment = false;
        return;
    }
    if (m_inCertificateEnrollment) {
        m_certificateEnrollment->setEndElement(name);
        return;
    }
    if (name == SecureTND) {
        m_inTrustedServers = false;
        m_activePreference = PreferenceBase::getPreferenceIdFromName(name);
        Preference* preference = nullptr;
        if (m_trustedServers != nullptr && m_preferences->getPreference(m_activePreference, preference)) {
            // The preference receives the whole list as formatted text once the element is
            // complete. This branch returns before the general steps below, so it neither marks
            // the preference available nor moves it.
            preference->setPreferenceValue(m_trustedServers->getFormattedPrefValue());
        }
        return;
    }
    if (m_inTrustedServers) {
        // Only the end of a whole server entry matters to the list; the ends of the fields within
        // it are dropped.
        if (name == TrustedHttpsHost::TrustedHttpsServer) {
            m_trustedServers->setEndElement(name);
        }
        return;
    }
    m_activePreference = PreferenceBase::getPreferenceIdFromName(name);
    // The end of this element, not of the surrounding policy element, closes the mobile policy.
    // From here on, later device-lock settings are ignored until Reset().
    if (m_activePreference == DeviceLockRequired) {
        m_inMobilePolicy = false;
        m_deviceLockDone = true;
    }
    Preference* preference = nullptr;
    if (!PreferenceBase::isValidPreference(m_activePreference) ||
        !m_preferences->getPreference(m_activePreference, preference)) {
        // Without this, text that follows the closed element would still be stored under its name.
        m_activeElementName.clear();
        return;
    }
    preference->setPreferenceAttribute(Available, true);
    // Looks at the DNS servers and domains as they stand now, so their values have to be set
    // before this element ends. One of the two lists is enough to keep the preference visible.
    if (m_activePreference == AutomaticVPNPolicy && !isTNDRulesConfigured()) {
        APPLOG_DEBUG('I', "Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured.");
        preference->setPreferenceAttribute(Available, false);
    }
    // movePreference() works with a local copy, and the counter advances only if that copy still
    // equals it and the preference is a parent. With the counter at 0, a parent moved to 0 makes
    // it 1; a child moved to 1 leaves it at 1.
    unsigned int position = m_nextPosition;
    m_preferences->movePreference(preference, position);
    if (position == m_nextPosition && PreferenceBase::isParentPreference(m_activePreference)) {
        ++m_nextPosition;
    }
    m_activePreference = UnknownPreference;
    m_activeElementName.clear();
}

// Returns null both for an id that is not valid, without a message, and for a failed lookup, with
// one. The pointer refers into m_preferences and gives write access even though the method is
// const; do not keep it across Reset(), which replaces that object.
Preference* HostInitSettings::findPreference(PreferenceId id) const
{
    if (!PreferenceBase::isValidPreference(id)) {
        return nullptr;
    }
    Preference* preference = nullptr;
    if (!m_preferences->getPreference(id, preference)) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                               PreferenceBase::getPreferenceNameFromId(id).c_str());
        return nullptr;
    }
    return preference;
}

// A preference that cannot be found gives an empty string, the same as one whose value is empty.
// Use findPreference() where the difference matters.
std::string HostInitSettings::preferenceValue(PreferenceId id) const
{
    Preference* preference = findPreference(id);
    return preference == nullptr ? std::string() : preference->getPreferenceValue();
}

// A missing preference counts as disabled. In the merge, a negated test on the other profile is
// therefore also true when that profile lacks the preference.
bool HostInitSettings::isEnabled(PreferenceId id) const
{
    Preference* preference = findPreference(id);
    return preference != nullptr && preference->getPreferenceValue() == PreferenceBase::PreferenceEnabled;
}

bool HostInitSettings::isEnabled(PreferenceId id, PreferenceAttribute attribute) const
{
    Preference* preference = findPreference(id);
    return preference != nullptr && preference->getPreferenceAttribute(attribute);
}

// A missing preference matches nothing, not even an empty value.
bool HostInitSettings::compareValue(PreferenceId id, const std::string& value) const
{
    Preference* preference = findPreference(id);
    return preference != nullptr && preference->getPreferenceValue() == value;
}

bool HostInitSettings::isTNDRulesConfigured() const
{
    return !preferenceValue(TrustedDNSServers).empty() || !preferenceValue(TrustedDNSDomains).empty();
}

// Must not run while a container element is open, because the value would then go to that
// container rather than to the preference.
void HostInitSettings::mergeValue(PreferenceId id, const std::string& value)
{
    setActiveElement(id);
    setActiveElementValue(value);
}

// Since this takes the attribute's parsing route, UserControllable still passes through
// setUserControllable() and can be refused or forced to false there.
void HostInitSettings::mergeAttribute(PreferenceId id, PreferenceAttribute attribute, bool value)
{
    setActiveElement(id);
    setAttribute(PreferenceBase::getAttributeNameFromId(attribute), value ? TrueString : FalseString);
}

// Called on the accumulating object once for each profile, so the order of the calls matters where
// the first or the last profile decides. Each setting has its own rule: some are switched on by
// one profile that has them on, others are switched off by one profile that has them off.
void HostInitSettings::mergeWith(const HostInitSettings& other)
{
    // The service stays disabled only while every merged profile disables it.
    if (!other.isEnabled(ServiceDisable)) {
        m_serviceEnabledSeen = true;
        mergeValue(ServiceDisable, FalseString);
    }
    // The flag outlasts the call. Merging profiles that disable, enable and disable the service
    // leaves it enabled: the second call sets the flag and writes "false", and the third is
    // stopped by this test.
    if (!m_serviceEnabledSeen && other.isEnabled(ServiceDisable)) {
        mergeValue(ServiceDisable, TrueString);
    }

    // One profile with this on is enough to switch it on, whereas user control, tested next, is
    // lost as soon as one profile withholds it.
    if (!isEnabled(AutoConnectOnStart) && other.isEnabled(AutoConnectOnStart)) {
        mergeValue(AutoConnectOnStart, TrueString);
    }
    if (isEnabled(AutoConnectOnStart, UserControllable) &&
        !other.isEnabled(AutoConnectOnStart, UserControllable)) {
        mergeAttribute(AutoConnectOnStart, UserControllable, false);
    }
    // This can only go from on to off here, so the value held before the first merge must be on
    // for the setting to survive.
    if (isEnabled(AllowLocalProxyConnections) && !other.isEnabled(AllowLocalProxyConnections)) {
        mergeValue(AllowLocalProxyConnections, FalseString);
    }
    if (!isEnabled(CaptivePortalRemediationBrowserFailover) &&
        other.isEnabled(CaptivePortalRemediationBrowserFailover)) {
        mergeValue(CaptivePortalRemediationBrowserFailover, TrueString);
    }
    if (isEnabled(AllowManualHostInput) && !other.isEnabled(AllowManualHostInput)) {
        mergeValue(AllowManualHostInput, FalseString);
    }
    if (!isEnabled(ShowPreConnectMessage) && other.isEnabled(ShowPreConnectMessage)) {
        mergeValue(ShowPreConnectMessage, TrueString);
    }

    Preference* proxy = other.findPreference(ProxySettings);
    // The native setting never replaces anything, so a later profile without a proxy choice leaves
    // an earlier choice alone. Among the other settings, the last profile merged wins.
    if (proxy != nullptr && proxy->getPreferenceValue() != PreferenceBase::ProxyNative) {
        std::string proxyValue = proxy->getPreferenceValue();
        mergeValue(ProxySettings, proxyValue);
        Preference* address = other.findPreference(PublicProxyServerAddress);
        // The address has a meaning only together with the override setting, so it is copied only
        // then.
        if (proxyValue == PreferenceBase::ProxyOverride && address != nullptr) {
            mergeValue(PublicProxyServerAddress, address->getPreferenceValue());
        }
    }

    // The first profile that enables the selection also supplies its two thresholds. Afterwards
    // the preference is enabled here, and the thresholds of later profiles are not looked at.
    if (!isEnabled(EnableAutomaticServerSelection) && other.isEnabled(EnableAutomaticServerSelection)) {
        mergeValue(EnableAutomaticServerSelection, TrueString);
        mergeValue(AutoServerSelectionImprovement, other.preferenceValue(AutoServerSelectionImprovement));
        mergeValue(AutoServerSelectionSuspendTime, other.preferenceValue(AutoServerSelectionSuspendTime));
    }
    // Both attributes are merged independently of the value above, so a profile can contribute
    // them even when it does not enable the selection.
    for (PreferenceAttribute attribute : {Available, UserControllable}) {
        if (!isEnabled(EnableAutomaticServerSelection, attribute) &&
            other.isEnabled(EnableAutomaticServerSelection, attribute)) {
            mergeAttribute(EnableAutomaticServerSelection, attribute, true);
        }
    }

    if (PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        mergeAutomaticVPNPolicy(other);
    }
    mergeCertificateStore(other);
}

// The automatic VPN policy's attributes, always-on, allowed hosts and the
// trusted-network rules.
void HostInitSettings::mergeAutomaticVPNPolicy(const HostInitSettings& other)
{
    for (PreferenceAttribute attribute : {Available, UserControllable}) {
        if (!isEnabled(AutomaticVPNPolicy, attribute) && other.isEnabled(AutomaticVPNPolicy, attribute)) {
            mergeAttribute(AutomaticVPNPolicy, attribute, true);
        }
    }
    // Always-on counts only when the other profile's automatic policy is on as well; the setting
    // alone has no effect on the merge.
    bool otherAlwaysOn = other.isEnabled(AutomaticVPNPolicy) && other.isEnabled(AlwaysOn);
    // The first always-on profile decides the always-on settings.
    if (!isEnabled(AlwaysOn) && otherAlwaysOn) {
        mergeAlwaysOn(other);
    }
    Preference* allowedHosts = other.findPreference(AllowedHosts);
    Preference* ownAllowedHosts = findPreference(AllowedHosts);
    // Unlike the settings in mergeAlwaysOn(), the allowed hosts are taken from each later
    // always-on profile whose value differs, so the last one wins.
    if (otherAlwaysOn && allowedHosts != nullptr && ownAllowedHosts != nullptr &&
        allowedHosts->getPreferenceValue() != ownAllowedHosts->getPreferenceValue()) {
        mergeValue(AllowedHosts, allowedHosts->getPreferenceValue());
    }
    if (other.isEnabled(AutomaticVPNPolicy) && other.isTNDRulesConfigured()) {
        mergeTrustedNetwork(other);
    }
}

// The always-on settings of the first always-on profile.
void HostInitSettings::mergeAlwaysOn(const HostInitSettings& other)
{
    mergeValue(AutomaticVPNPolicy, TrueString);
    // This also ends the caller's condition: with AlwaysOn enabled here, later profiles no longer
    // reach this method.
    mergeValue(AlwaysOn, TrueString);
    Preference* failurePolicy = other.findPreference(ConnectFailurePolicy);
    Preference* remediation = other.findPreference(AllowCaptivePortalRemediation);
    Preference* remediationTimeout = other.findPreference(CaptivePortalRemediationTimeout);
    Preference* lastRules = other.findPreference(ApplyLastVPNLocalResourceRules);
    // The four settings are treated as a group. If the other profile lacks one of them, none is
    // copied and the present values stay.
    if (failurePolicy != nullptr && remediation != nullptr && remediationTimeout != nullptr &&
        lastRules != nullptr) {
        mergeValue(ConnectFailurePolicy, failurePolicy->getPreferenceValue());
        mergeValue(CaptivePortalRemediationTimeout, remediationTimeout->getPreferenceValue());
        // Only "true" is carried over, here and for the resource rules below, so a value already
        // on is not switched off by the other profile.
        if (remediation->getPreferenceValue() == TrueString) {
            mergeValue(AllowCaptivePortalRemediation, TrueString);
        }
        if (lastRules->getPreferenceValue() == TrueString) {
            mergeValue(ApplyLastVPNLocalResourceRules, TrueString);
        }
    }
    // Compared with "false" rather than tested with isEnabled(), so that a profile without this
    // preference does not forbid disconnecting.
    if (other.compareValue(AllowVPNDisconnect, FalseString)) {
        mergeValue(AllowVPNDisconnect, FalseString);
    }
}

// A certificate store other than all of them; a conflict is logged and the
// later profile's store kept.
void HostInitSettings::mergeCertificateStore(const HostInitSettings& other)
{
    Preference* store = other.findPreference(CertificateStoreMac);
    // A profile that allows all stores sets no limit, so it does not widen a narrower choice made
    // by an earlier profile.
    if (store == nullptr || store->getPreferenceValue() == PreferenceBase::AllStores) {
        return;
    }
    std::string ownStore = preferenceValue(CertificateStoreMac);
    // Going from all stores to a single one is a normal narrowing and is not reported; only two
    // different single stores are a conflict.
    if (ownStore != PreferenceBase::AllStores && ownStore != store->getPreferenceValue()) {
        APPLOG_DEBUG('W', "Conflicting %s settings found. Using %s instead of %s", "CertificateStoreMac",
                     store->getPreferenceValue().c_str(), ownStore.c_str());
    }
    mergeValue(CertificateStoreMac, store->getPreferenceValue());
}

// Runs only for a profile with automatic VPN policy and DNS rules. The
// profile whose untrusted-network policy connects more readily wins; on a
// tie the trusted-network policy, then a secure server list, decides.
void HostInitSettings::mergeTrustedNetwork(const HostInitSettings& other)
{
    // Done before the comparison, so the automatic policy is switched on even when this object's
    // own rules are kept.
    mergeValue(AutomaticVPNPolicy, TrueString);
    // All four policies are copied before any of them is overwritten, because the ranking and the
    // log messages need the old values.
    std::string otherTrusted = other.preferenceValue(TrustedNetworkPolicy);
    std::string otherUntrusted = other.preferenceValue(UntrustedNetworkPolicy);
    std::string ownTrusted = preferenceValue(TrustedNetworkPolicy);
    std::string ownUntrusted = preferenceValue(UntrustedNetworkPolicy);
    bool ownRules = isTNDRulesConfigured();
    // True only when this object has no list yet; a second profile with a list gains no advantage
    // from it.
    bool bringsSecureList = other.m_trustedServers != nullptr && m_trustedServers == nullptr;
    const char* secureText = bringsSecureList ? " (with secure TND enabled)" : "";

    // With equal policies and no new server list the present rules stay as they are; the other
    // profile's DNS domains and servers are not added to them.
    if (ownRules && ownTrusted == otherTrusted && ownUntrusted == otherUntrusted && !bringsSecureList) {
        return;
    }
    unsigned int otherUntrustedRank = getTNDPRL(otherUntrusted);
    unsigned int ownUntrustedRank = getTNDPRL(ownUntrusted);
    // A lower rank wins. If the other profile has Connect (0) for untrusted networks and this one
    // has DoNothing (3), the other is taken whatever the trusted policies are. With both at
    // Connect, a trusted policy of Disconnect (2) beats DoNothing (3), but a new secure list is
    // enough even when the other's trusted rank is higher. The tie compares the texts, so two
    // different undefined policies share rank 4 without being a tie.
    bool takeOther = !ownRules || otherUntrustedRank < ownUntrustedRank ||
                     (otherUntrusted == ownUntrusted &&
                      (getTNDPRL(otherTrusted) < getTNDPRL(ownTrusted) || bringsSecureList));
    if (!takeOther) {
        APPLOG_DEBUG('W',
                     "Conflicting Trusted/Untrusted policy settings found. Using %s/%s instead of %s/%s%s",
                     ownTrusted.c_str(), ownUntrusted.c_str(), otherTrusted.c_str(), otherUntrusted.c_str(),
                     secureText);
        return;
    }
    // Without rules of its own this object loses nothing, so there is no conflict to report.
    if (ownRules) {
        APPLOG_DEBUG('W',
                     "Conflicting Trusted/Untrusted policy settings found. Using %s/%s%s instead of %s/%s",
                     otherTrusted.c_str(), otherUntrusted.c_str(), secureText, ownTrusted.c_str(),
                     ownUntrusted.c_str());
    }
    mergeValue(TrustedNetworkPolicy, otherTrusted);
    mergeValue(UntrustedNetworkPolicy, otherUntrusted);
    if (!isEnabled(BypassConnectUponSessionTimeout) && other.isEnabled(BypassConnectUponSessionTimeout)) {
        mergeValue(BypassConnectUponSessionTimeout, TrueString);
    }
    // The winner's DNS rules replace the present ones rather than being joined with them, which
    // keeps them matched to the policies just copied.
    mergeValue(TrustedDNSDomains, other.preferenceValue(TrustedDNSDomains));
    mergeValue(TrustedDNSServers, other.preferenceValue(TrustedDNSServers));
    if (other.m_trustedServers != nullptr) {
        // The list is copied by value into an object of this instance's own, so the two settings
        // do not share ownership.
        if (m_trustedServers == nullptr) {
            m_trustedServers = std::make_unique<SecureTNDServerList>();
        }
        *m_trustedServers = *other.m_trustedServers;
        Preference* servers = findPreference(TrustedHttpsServerList);
        if (servers != nullptr) {
            // Set directly instead of through mergeValue(): setActiveElement() treats this element
            // name as the start of the server list container, so the text would go into the list
            // and leave the container open.
            servers->setPreferenceValue(other.m_trustedServers->getFormattedPrefValue());
        }
    }
}

// Accepts a decimal number from 0 to 4294967295 that fills the rest of the text; leading blanks
// are allowed by strtoll. "4294967296", "-1", "12x" and an empty text all give 0 with a warning,
// so the result alone cannot tell a failure from a real 0.
unsigned int HostInitSettings::tstringToInt(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long long number = std::strtoll(start, &end, 10);
    if (end == start || *end != '\0' || errno != 0 || number < 0 || number > 0xFFFFFFFFLL) {
        APPLOG_DEBUG('W', "Expected unsigned numerical value, unexpected value found");
        return 0;
    }
    return static_cast<unsigned int>(number);
}

// Gives the rank used by mergeTrustedNetwork(): the more readily a policy connects, the lower the
// number. The values matter only relative to each other.
unsigned int HostInitSettings::getTNDPRL(const std::string& policy)
{
    if (policy == PreferenceBase::Connect) {
        return 0;
    }
    if (policy == PreferenceBase::Pause) {
        return 1;
    }
    if (policy == PreferenceBase::Disconnect) {
        return 2;
    }
    if (policy == PreferenceBase::DoNothing) {
        return 3;
    }
    if (!policy.empty()) {
        APPLOG_DEBUG('E', "Undefined TND Policy setting value %s", policy.c_str());
    }
    // An empty or undefined policy ranks behind the four known ones and so loses to each of them.
    // Empty is accepted without a message because preferenceValue() returns it for a missing
    // preference.
    return 4;
}
