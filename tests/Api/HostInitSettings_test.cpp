/*
 * Drives HostInitSettings with the calls a profile reader would make, without any XML, and checks
 * where each element ends up. An element is made active first, then receives its attributes and
 * its value, and is closed last; SettingsElement() bundles these steps, and tests that need
 * nesting or repeated values make the calls themselves. Results show up as preferences with flags,
 * as lists, as plain name and value pairs or as subsection objects. Refused input is mostly
 * visible only in the log, so captures are opened before the calls.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/CertificateEnrollment.h"
#include "Api/CertificateMatch.h"
#include "Api/HostInitSettings.h"
#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/SecureTNDServerList.h"
#include "support/CapturingLogger.h"

namespace {

using ElementAttributes = std::vector<std::pair<std::string, std::string>>;

// One element with attributes and text, delivered as the profile reader does.
void SettingsElement(HostInitSettings& settings, const std::string& name, const std::string& text,
                     const ElementAttributes& attributes = {})
{
    settings.setActiveElement(name);
    // Attributes are delivered in the order listed, and this matters where one attribute permits
    // another.
    for (const auto& attribute : attributes) {
        settings.setAttribute(attribute.first, attribute.second);
    }
    // An empty text sends no value call at all, so an element can change flags while its
    // preference keeps the value it had.
    if (!text.empty()) {
        settings.setActiveElementValue(text);
    }
    settings.setEndElement(name);
}

// The pointer refers to a preference held by the settings: callers must not delete it, nor use it
// after the settings are gone.
Preference* Get(const HostInitSettings& settings, PreferenceId id)
{
    Preference* preference = nullptr;
    EXPECT_TRUE(settings.m_preferences->getPreference(id, preference)) << id;
    return preference;
}

// The placeholder keeps a missing preference apart from one whose value is empty.
std::string SettingValue(const HostInitSettings& settings, PreferenceId id)
{
    Preference* preference = Get(settings, id);
    return preference == nullptr ? "<missing>" : preference->getPreferenceValue();
}

// Only for preferences known to exist, since the result of Get() is used directly.
bool Flag(const HostInitSettings& settings, PreferenceId id, PreferenceAttribute attribute)
{
    return Get(settings, id)->getPreferenceAttribute(attribute);
}

TEST(HostInitSettingsTest, EmptySectionGivesTableDefaults)
{
    HostInitSettings settings;
    // The defaults come from the same table the settings start from, so this test needs no change
    // when a default does. The caller owns the returned object.
    std::unique_ptr<PreferenceInfo> defaults(PreferenceInfoBase::createDefaultPreferenceInfo());
    EXPECT_EQ(settings.m_preferences->getString(), defaults->getString());
    EXPECT_TRUE(settings.m_backupServers.empty());
    EXPECT_TRUE(settings.m_certificatePins.empty());
    // The subsection objects are not created until their element turns up, so null means that the
    // profile had no such section.
    EXPECT_EQ(settings.m_certificateMatch, nullptr);
    EXPECT_EQ(settings.m_certificateEnrollment, nullptr);
    EXPECT_FALSE(settings.isEnabledSecureTND());
    EXPECT_FALSE(settings.isTNDRulesConfigured());
}

TEST(HostInitSettingsTest, PreferenceValueAndFlags)
{
    ScopedLogCapture capture;
    HostInitSettings settings;
    // "yes" does not count as true for an attribute, so PostAuthVerification stays off below.
    SettingsElement(settings, "AutoConnectOnStart", "true",
                    {{"UserControllable", "true"}, {"PostAuthVerification", "yes"}});
    EXPECT_EQ(SettingValue(settings, AutoConnectOnStart), "true");
    EXPECT_TRUE(settings.isEnabled(AutoConnectOnStart));
    EXPECT_TRUE(settings.isEnabled(AutoConnectOnStart, Available));
    EXPECT_TRUE(settings.isEnabled(AutoConnectOnStart, UserControllable));
    EXPECT_FALSE(settings.isEnabled(AutoConnectOnStart, PostAuthVerification));
    EXPECT_TRUE(settings.compareValue(AutoConnectOnStart, "true"));
    // Values are compared with regard to case.
    EXPECT_FALSE(settings.compareValue(AutoConnectOnStart, "True"));

    // The table does not allow user control of ServiceDisable until the
    // profile says so.
    SettingsElement(settings, "ServiceDisable", "", {{"UserControllable", "true"}});
    EXPECT_TRUE(capture.logger().Contains("Attempt to allow user control on ServiceDisable"));
    EXPECT_FALSE(Flag(settings, ServiceDisable, UserControllable));
    // UserControlAllowed has to come ahead of UserControllable: it lifts the restriction that made
    // the same request fail just before.
    SettingsElement(settings, "ServiceDisable", "",
                    {{"UserControlAllowed", "true"}, {"UserControllable", "true"}});
    EXPECT_TRUE(Flag(settings, ServiceDisable, UserControllable));

    SettingsElement(settings, "AutoConnectOnStart", "", {{"Colour", "red"}});
    EXPECT_TRUE(capture.logger().Contains("Unrecognized XML attribute received=\"Colour\""));

    // An option preference refuses a text that is none of its options.
    std::string before = SettingValue(settings, IPProtocolSupport);
    SettingsElement(settings, "IPProtocolSupport", "IPv5");
    EXPECT_TRUE(
        capture.logger().Contains("Unable to set value \"IPv5\" for preference \"IPProtocolSupport\""));
    EXPECT_EQ(SettingValue(settings, IPProtocolSupport), before);
}

TEST(HostInitSettingsTest, ChildIsUserControllableOnlyUnderAControllableParent)
{
    ScopedLogCapture capture;
    HostInitSettings settings;
    // The parent is closed before the child starts, so the two are linked by the preferences
    // themselves and not by nesting of the calls.
    SettingsElement(settings, "AutoReconnect", "true", {{"UserControllable", "false"}});
    SettingsElement(settings, "AutoReconnectBehavior", "ReconnectAfterResume",
                    {{"UserControllable", "true"}});
    EXPECT_FALSE(Flag(settings, AutoReconnectBehavior, UserControllable));
    EXPECT_TRUE(capture.logger().Contains(
        "Child preference AutoReconnectBehavior cannot be User Controllable in the profile if its parent is not."));

    // A fresh object is needed, as the first one still holds a parent without user control. With a
    // controllable parent, the same child element keeps its flag.
    HostInitSettings allowed;
    SettingsElement(allowed, "AutoReconnect", "true", {{"UserControllable", "true"}});
    SettingsElement(allowed, "AutoReconnectBehavior", "ReconnectAfterResume", {{"UserControllable", "true"}});
    EXPECT_TRUE(Flag(allowed, AutoReconnectBehavior, UserControllable));
    EXPECT_EQ(SettingValue(allowed, AutoReconnectBehavior), "ReconnectAfterResume");
}

TEST(HostInitSettingsTest, AutomaticVpnPolicyIsHiddenWithoutTrustedNetworkRules)
{
    ScopedLogCapture capture;
    HostInitSettings settings;
    // Hiding clears only the Available flag; the value true from the profile is kept.
    SettingsElement(settings, "AutomaticVPNPolicy", "true");
    EXPECT_EQ(SettingValue(settings, AutomaticVPNPolicy), "true");
    EXPECT_FALSE(Flag(settings, AutomaticVPNPolicy, Available));
    EXPECT_TRUE(capture.logger().Contains("Hiding AutomaticVpnPolicy Preference"));

    HostInitSettings withRules;
    // The rule has to arrive between the start and the end of the policy element, so that it is
    // known by the time the policy closes.
    withRules.setActiveElement("AutomaticVPNPolicy");
    withRules.setActiveElementValue("true");
    SettingsElement(withRules, "TrustedDNSDomains", "*.example.test");
    withRules.setEndElement("AutomaticVPNPolicy");
    EXPECT_TRUE(withRules.isTNDRulesConfigured());
    EXPECT_TRUE(Flag(withRules, AutomaticVPNPolicy, Available));
}

TEST(HostInitSettingsTest, ServerListsAndOtherElements)
{
    ScopedLogCapture capture;
    HostInitSettings settings;
    // The start call is repeated for each server while the end comes just once. The pins further
    // down take the other form, several values under one start. Both must add to the list in order
    // of arrival instead of replacing what is there.
    for (const char* server : {"b1.test", "b2.test", "b3.test"}) {
        settings.setActiveElement("BackupServerList");
        settings.setActiveElementValue(server);
    }
    settings.setEndElement("BackupServerList");
    settings.setActiveElement("CertificatePinList");
    settings.setActiveElementValue("pin-a");
    settings.setActiveElementValue("pin-b");
    settings.setEndElement("CertificatePinList");
    // ProfileVersion is not a preference but a plain pair, so the second value overwrites the
    // first. Its attribute is dropped with a log message, yet the value delivered with it is still
    // taken.
    SettingsElement(settings, "ProfileVersion", "1");
    SettingsElement(settings, "ProfileVersion", "2", {{"x", "y"}});
    EXPECT_TRUE(capture.logger().Contains(
        "Invalid preference ID or not handling attributes for element ProfileVersion"));
    EXPECT_EQ(settings.m_backupServers, (std::list<std::string>{"b1.test", "b2.test", "b3.test"}));
    EXPECT_EQ(settings.m_certificatePins, (std::list<std::string>{"pin-a", "pin-b"}));
    EXPECT_EQ(settings.getAttributeValue("ProfileVersion"), "2");
}

TEST(HostInitSettingsTest, MobilePolicyTakesOnlyTheFirstDeviceLock)
{
    HostInitSettings settings;
    settings.setActiveElement("MobilePolicy");
    // No value call is made for this element, and still the lock reads as "true" afterwards. Its
    // attributes are stored under their names with DeviceLock put in front, so
    // MaximumTimeoutMinutes becomes DeviceLockMaximumTimeoutMinutes.
    SettingsElement(settings, "DeviceLockRequired", "",
                    {{"MaximumTimeoutMinutes", "5"}, {"PasswordComplexity", "pin"}});
    settings.setEndElement("MobilePolicy");
    // Once the first device lock is taken, later elements are ignored: the false does not replace
    // the true, and the password length is not stored at all.
    SettingsElement(settings, "DeviceLockRequired", "false");
    SettingsElement(settings, "DeviceLockMinimumPasswordLength", "9");
    // The device-lock preferences do not exist on this platform, so their
    // values are plain pairs.
    ASSERT_FALSE(PreferenceBase::isValidPreference(DeviceLockRequired));
    EXPECT_EQ(settings.getAttributeValue("DeviceLockRequired"), "true");
    EXPECT_EQ(settings.getAttributeValue("DeviceLockMaximumTimeoutMinutes"), "5");
    EXPECT_EQ(settings.getAttributeValue("DeviceLockPasswordComplexity"), "pin");
    EXPECT_FALSE(settings.hasAttribute("DeviceLockMinimumPasswordLength"));
}

TEST(HostInitSettingsTest, ProfilePreferencesComeFirstInEndTagOrder)
{
    HostInitSettings settings;
    SettingsElement(settings, "LocalLanAccess", "true");
    // The child closes before its parent. If each end tag simply took the next place,
    // AutoReconnectBehavior would stand second and AutoReconnect third.
    settings.setActiveElement("AutoReconnect");
    SettingsElement(settings, "AutoReconnectBehavior",
                    "ReconnectAfterResume");  // a child keeps its parent's place
    settings.setEndElement("AutoReconnect");
    SettingsElement(settings, "ServiceDisable", "false");
    std::vector<PreferenceId> order;
    for (Preference* preference : settings.m_preferences->getListPreferences()) {
        order.push_back(preference->getPreferenceId());
    }
    // An assertion that ends the test, because the lines below index the first three entries.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], LocalLanAccess);
    EXPECT_EQ(order[1], AutoReconnect);
    EXPECT_EQ(order[2], ServiceDisable);
    EXPECT_TRUE(Flag(settings, AutoReconnectBehavior, Available));
}

// While a subsection is open, its calls belong to the subsection object, and closing it gives them
// back to the settings.
TEST(HostInitSettingsTest, SubsectionsGetTheirEvents)
{
    ScopedLogCapture capture;
    HostInitSettings settings;
    settings.setActiveElement("CertificateMatch");
    SettingsElement(settings, "MatchKey", "Digital_Signature");
    settings.setEndElement("CertificateMatch");
    // A second section of the same kind is logged but not thrown away: its key is added to the
    // first, so the formatted text below holds two numbers.
    settings.setActiveElement("CertificateMatch");
    SettingsElement(settings, "MatchKey", "Non_Repudiation");
    settings.setEndElement("CertificateMatch");
    EXPECT_TRUE(capture.logger().Contains("CertificateMatch being defined a second time."));
    ASSERT_NE(settings.m_certificateMatch, nullptr);
    EXPECT_EQ(settings.m_certificateMatch->getFormattedMatchKey(), "8,7");

    settings.setActiveElement("CertificateEnrollment");
    settings.setActiveElement("CAURL");
    // The attribute belongs to the URL element but is kept as a setting of its own, separate from
    // the URL text.
    settings.setAttribute("PromptForChallengePW", "true");
    settings.setActiveElementValue("http://ca.test/");
    settings.setEndElement("CAURL");
    settings.setEndElement("CertificateEnrollment");
    ASSERT_NE(settings.m_certificateEnrollment, nullptr);
    EXPECT_EQ(settings.m_certificateEnrollment->GetCAURL(), "http://ca.test/");
    EXPECT_TRUE(settings.m_certificateEnrollment->GetPromptForChallengePW());

    // The server is nested one level deeper than the other sections, so the first closing call
    // ends just the server and the second ends the list. The finished list is also readable as a
    // preference, with address and hash joined by "!!".
    settings.setActiveElement("TrustedHttpsServerList");
    settings.setActiveElement("TrustedHttpsServer");
    SettingsElement(settings, "Address", "tnd.test");
    SettingsElement(settings, "CertificateHash", "ABCD");
    settings.setEndElement("TrustedHttpsServer");
    settings.setEndElement("TrustedHttpsServerList");
    EXPECT_TRUE(settings.isEnabledSecureTND());
    EXPECT_EQ(SettingValue(settings, TrustedHttpsServerList), "tnd.test!!ABCD");
    // Events after the sections are the section's own again.
    SettingsElement(settings, "LocalLanAccess", "true");
    EXPECT_TRUE(settings.isEnabled(LocalLanAccess));

    // Reset() drops the subsections as well as the preference values, so pointers taken from them
    // earlier must not be used afterwards.
    settings.Reset();
    EXPECT_EQ(settings.m_certificateMatch, nullptr);
    EXPECT_FALSE(settings.isEnabledSecureTND());
    EXPECT_FALSE(settings.isEnabled(LocalLanAccess));
}

TEST(HostInitSettingsTest, NumbersAndPolicyPrecedence)
{
    ScopedLogCapture capture;
    EXPECT_EQ(HostInitSettings::tstringToInt("42"), 42u);
    // A negative number and a word both give 0, so the result alone does not show that the text
    // was bad; the log does.
    EXPECT_EQ(HostInitSettings::tstringToInt("-1"), 0u);
    EXPECT_EQ(HostInitSettings::tstringToInt("ten"), 0u);
    EXPECT_TRUE(capture.logger().Contains("Expected unsigned numerical value, unexpected value found"));
    // The lower the rank, the more readily the policy connects. The merge tests rely on this order
    // when two profiles disagree.
    EXPECT_EQ(HostInitSettings::getTNDPRL("Connect"), 0u);
    EXPECT_EQ(HostInitSettings::getTNDPRL("Pause"), 1u);
    EXPECT_EQ(HostInitSettings::getTNDPRL("Disconnect"), 2u);
    EXPECT_EQ(HostInitSettings::getTNDPRL("DoNothing"), 3u);
    // An empty policy ranks behind all the named ones and is not reported. The check for silence
    // must stay ahead of the "connect" call, because the capture keeps every message and that call
    // logs one.
    EXPECT_EQ(HostInitSettings::getTNDPRL(""), 4u);
    EXPECT_FALSE(capture.logger().Contains("Undefined TND Policy setting value"));
    // Policy names are matched with regard to case, so "connect" gets the last rank, 4, instead of
    // 0.
    EXPECT_EQ(HostInitSettings::getTNDPRL("connect"), 4u);
    EXPECT_TRUE(capture.logger().Contains("Undefined TND Policy setting value connect"));
}

}  // namespace
