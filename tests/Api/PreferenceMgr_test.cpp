/*
 * Runs the PreferenceMgr singleton against files that the tests write themselves: a profile, the
 * user's file, the machine's file and the local policy. The usual path is to write the files,
 * create the manager, load, read the effective values and release it, so that the next case starts
 * with a new manager. The effective value results from merging the profile with the stored files,
 * and the profile decides whether a stored value counts. Pointers into the manager's parsed files
 * are used under a PreferenceMgr::Hold, because a load on another thread may replace those files.
 * Two tests run a second thread against a load to check this locking.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/NetworkList.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/PreferenceFixture.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"
#include "support/XmlLint.h"

namespace {

// Overrides the preferences of a fixed map and counts completed loads.
class OverridingCB : public IPreferenceUpdateCB {
public:
    void OnLoadPreferencesComplete() override { ++completed; }
    // Also protects the map: OverridePreferenceValue looks values up with operator[], which would
    // insert an empty string for an id that is not there.
    bool IsPreferenceOverridable(PreferenceId id) override { return values.count(id) != 0; }
    // Reports a change only when the value really differs. The hook runs first, in the middle of a
    // load and on the loading thread, which lets a test act at exactly that moment.
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) override
    {
        if (during) {
            during();
        }
        if (value != values[id]) {
            value = values[id];
            changed = true;
        }
    }

    std::map<PreferenceId, std::string> values;
    // Optional; when empty, the override does nothing but replace the value.
    std::function<void()> during;
    int completed = 0;
};

class PreferenceMgrTest : public testprefs::PreferenceFixture {
protected:
    // Yields an empty string after recording a failure, so a failed read usually shows up a second
    // time in the caller's comparison.
    std::string Effective(PreferenceId id)
    {
        std::string value;
        EXPECT_EQ(m_mgr->getPreferenceValue(id, value), 0) << PreferenceBase::getPreferenceNameFromId(id);
        return value;
    }
    // Reads the user's file as it is on disk, so it shows what was saved and not what the manager
    // holds in memory. A file that was never written reads as empty and fails the check for
    // well-formed XML.
    std::vector<std::string> UserFileXPath(const std::vector<std::string>& expressions)
    {
        std::string file = ReadFileBytes(m_home + ".keystrand");
        EXPECT_TRUE(judge::XmlWellFormed(file)) << file;
        return judge::XmlXPathStrings(file, expressions);
    }
};

// Follows the count of holders: Create makes one, each acquireInstance adds one and each release
// takes one away. The manager is gone only when the count reaches zero.
TEST_F(PreferenceMgrTest, SingletonIsCreatedOnceAndDeletedByTheLastRelease)
{
    EXPECT_EQ(PreferenceMgr::acquireInstance(), nullptr);
    Create();
    PreferenceMgr* second = m_mgr;
    // second goes in pointing to the live manager, so the null check that follows shows that a
    // refused creation clears the caller's pointer. The refusal adds no holder either, or the
    // manager would survive the last release below.
    EXPECT_EQ(PreferenceMgr::createSingletonInstance(second, false, nullptr, VPN_TUNNEL_SCOPE_USER, false),
              PREFERENCEMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);

    PreferenceMgr* acquired = PreferenceMgr::acquireInstance();
    EXPECT_EQ(acquired, m_mgr);
    acquired->releaseInstance();
    EXPECT_EQ(PreferenceMgr::acquireInstance(), m_mgr);  // still alive: two holders left
    m_mgr->releaseInstance();
    // The holders went from 1 to 2 and back to 1 with the first acquire, then to 2 with the second
    // and to 1 with the direct release. This call removes the last one.
    Release();
    EXPECT_EQ(PreferenceMgr::acquireInstance(), nullptr);

    // A deferred creation has loaded nothing yet.
    Create(false, nullptr, true);
    std::string value;
    EXPECT_EQ(m_mgr->getPreferenceValue(AutoConnectOnStart, value),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(m_mgr->updatePreference(AutoConnectOnStart, "true", false),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
}

// A stored value counts only where the profile lets the user control the
// preference, both ways; a later save drops the other from the file.
TEST_F(PreferenceMgrTest, StoredValuesCountOnlyWhereTheProfileHandsControlToTheUser)
{
    struct Case {
        const char* controllable;
        const char* effective;
        bool stored;
    } cases[] = {{"true", "false", true}, {"false", "true", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controllable);
        // The profile says true and the user's file false, so the effective value tells which of
        // them won: false where the user has control, true where not. LocalLanAccess is not in the
        // profile, and there the user's value counts in both rows.
        WriteProfile("<AutoConnectOnStart UserControllable=\"" + std::string(c.controllable) +
                     "\">true</AutoConnectOnStart>");
        WriteUserFile("<AutoConnectOnStart>false</AutoConnectOnStart><LocalLanAccess>true</LocalLanAccess>");
        Create();
        ASSERT_TRUE(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER) == 0);
        EXPECT_EQ(Effective(AutoConnectOnStart), c.effective);
        EXPECT_EQ(Effective(LocalLanAccess), "true");
        EXPECT_EQ(m_mgr->IsPrefStoredControllablePref(AutoConnectOnStart), c.stored);

        EXPECT_EQ(m_mgr->savePreferences(PreferenceScope_User), 0);
        // XPath counts come back as text. The save keeps AutoConnectOnStart only in the first row,
        // while LocalLanAccess stays in both.
        EXPECT_EQ(UserFileXPath({"count(//ControllablePreferences/AutoConnectOnStart)",
                                 "//ControllablePreferences/LocalLanAccess"}),
                  (std::vector<std::string>{c.stored ? "1" : "0", "true"}));
        Release();
    }
}

// Both files hold LocalLanAccess with different values. After the load, the object parsed from the
// machine's file carries the user's true in memory in place of its own false.
TEST_F(PreferenceMgrTest, UserValueOfAPreferenceEitherFileKeepsReachesTheGlobalObject)
{
    WriteGlobalFile("<LocalLanAccess>false</LocalLanAccess>");
    WriteUserFile("<LocalLanAccess>true</LocalLanAccess>");
    Create();
    // Kept until the end of the test because global and inGlobal point into the manager's own
    // objects, which a load would replace.
    PreferenceMgr::Hold hold(*m_mgr);
    UserPreferences* global = nullptr;
    ASSERT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScope_Global, global), 0);
    Preference* inGlobal = nullptr;
    ASSERT_TRUE(global->getCurrentControllablePreferences().getPreference(LocalLanAccess, inGlobal));
    EXPECT_EQ(inGlobal->getPreferenceValue(), "true");
}

// Counts completed loads to see whether a call did any work. Creation itself loads once, a new
// profile name loads again, and the same name with nothing changed is skipped unless the load is
// forced.
TEST_F(PreferenceMgrTest, ReloadsOnlyWhenSomethingChangedOrForced)
{
    WriteProfile("<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>");
    OverridingCB callback;
    Create(false, &callback);
    EXPECT_EQ(callback.completed, 1);
    ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(callback.completed, 2);
    // Only the file name is compared, so a different directory in front of p.xml does not count as
    // another profile.
    ASSERT_EQ(m_mgr->loadPreferences("", "/elsewhere/p.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(callback.completed, 2);  // same file name, same user, unchanged profiles
    ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(callback.completed, 3);
    EXPECT_EQ(m_mgr->getCurrentProfile(), "p.xml");
}

// A profile changed on disk is merged again when preferences are loaded for
// one of its hosts: a value the administrator has since kept from the user
// no longer counts.
TEST_F(PreferenceMgrTest, LoadForHostMergesAgainAfterAProfileChange)
{
    // loadPreferencesForHost is given the host name GW, and this entry is what ties that name to
    // the profile.
    const std::string hosts =
        "<HostEntry><HostName>GW</HostName><HostAddress>gw.example.test</HostAddress></HostEntry>";
    WriteProfile("<AutoConnectOnStart UserControllable=\"true\">false</AutoConnectOnStart>", hosts);
    // Sets the modification time by hand, here and after the second write. Two writes within the
    // same second could otherwise carry the same time, and the change would not show.
    ASSERT_EQ(std::system(("touch -d @1000000 '" + m_profileDir + "p.xml'").c_str()), 0);
    WriteUserFile("<AutoConnectOnStart>true</AutoConnectOnStart>");
    // Creation is deferred, so the first load is the one made for the host.
    Create(false, nullptr, true);
    ASSERT_EQ(m_mgr->loadPreferencesForHost("GW", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(Effective(AutoConnectOnStart), "true");

    // Only the user's control is withdrawn; the profile's value stays false and the user's file
    // still says true. A result of true would mean that the earlier merge was still in use.
    WriteProfile("<AutoConnectOnStart UserControllable=\"false\">false</AutoConnectOnStart>", hosts);
    ASSERT_EQ(std::system(("touch -d @2000000 '" + m_profileDir + "p.xml'").c_str()), 0);
    ASSERT_EQ(m_mgr->loadPreferencesForHost("GW", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(Effective(AutoConnectOnStart), "false");
    EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(AutoConnectOnStart));
}

// Headend selection reads the remembered cache on its own threads while a
// load replaces the files; the read must never meet a deleted file.
TEST_F(PreferenceMgrTest, RememberedValuesStayReadableDuringReloads)
{
    Create();
    ASSERT_EQ(m_mgr->setAutomaticPreferenceValue(PreferenceScope_User, HeadendSelectionCache, "<x/>"), 0);
    std::atomic<bool> done(false);
    // Reads and writes without a Hold, as the calls must be able to lock for themselves. The
    // writes matter too, since they reach into the same file objects that the loads replace.
    std::thread reader([&]() {
        while (!done) {
            std::string value;
            EXPECT_EQ(
                m_mgr->getAutomaticPreferenceValue(PreferenceScope_Global, HeadendSelectionCache, value), 0);
            EXPECT_EQ(m_mgr->setAutomaticPreferenceValue(PreferenceScope_User, HeadendSelectionCache, "<y/>"),
                      0);
        }
    });
    // Each load is forced, because an unforced one would be skipped with nothing changed and would
    // not replace the files.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(m_mgr->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER), 0);
    }
    // Has to come before the join: the reader loops until it sees this flag.
    done = true;
    reader.join();
}

// Shows that an update from another thread cannot slip in between while a load is running the
// owner's overrides, and that it still takes effect once the load is over.
TEST_F(PreferenceMgrTest, OwnerOverridesRunUnderTheManagersLock)
{
    OverridingCB callback;
    callback.values[AutoConnectOnStart] = "true";
    // Deferred, so that no override runs before the hook below has been set.
    Create(false, &callback, true);
    // While the override runs, an update from another thread must wait:
    // judged once the updater either finished or sleeps on the manager's
    // lock (the one lock inside the manager).
    std::atomic<bool> updated(false);
    // Stays 0 until the updater has stored its own thread id; the wait below does not probe the
    // thread before that.
    std::atomic<pid_t> updaterId(0);
    std::atomic<bool> updatedDuringOverride(false);
    std::thread updater;
    callback.during = [&]() {
        // The hook may be called again in the same load. Only the first call starts a thread,
        // because assigning to a std::thread that is still joinable ends the program.
        if (updater.joinable()) {
            return;
        }
        updater = std::thread([&]() {
            updaterId = testthreads::CurrentThreadId();
            m_mgr->updatePreference(LocalLanAccess, "true", false);
            updated = true;
        });
        // Waits for either outcome, so the test needs no fixed delay. A finished updater means
        // that the lock was not held; one asleep on an address inside the manager means that it is
        // waiting as it should.
        EXPECT_TRUE(testwait::WaitUntil([&] {
            return updated || (updaterId != 0 && testthreads::InFutexWait(updaterId, m_mgr, sizeof(*m_mgr)));
        }));
        // Taken while the override is still running. The flag updated itself becomes true soon
        // after the load lets go of the lock, so reading it later would prove nothing.
        updatedDuringOverride = updated.load();
    };
    ASSERT_EQ(m_mgr->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER), 0);
    // The join also makes sure that the update is complete before the effective values are read.
    updater.join();
    EXPECT_FALSE(updatedDuringOverride);
    EXPECT_TRUE(updated);
    EXPECT_EQ(Effective(AutoConnectOnStart), "true");
    EXPECT_EQ(Effective(LocalLanAccess), "true");
    EXPECT_EQ(callback.completed, 1);
}

// Every write path of updatePreference honours the profile: a value the
// administrator kept from the user is refused, even where a file holds one.
TEST_F(PreferenceMgrTest, UpdateRefusesWhatTheProfileKeepsFromTheUser)
{
    ScopedLogCapture capture;
    WriteProfile(
        "<AutoConnectOnStart UserControllable=\"false\">true</AutoConnectOnStart>"
        "<ServiceDisable>false</ServiceDisable>");
    Create();
    ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);

    // ServiceDisable carries no UserControllable attribute in the profile and is refused just like
    // AutoConnectOnStart, which says false explicitly.
    EXPECT_EQ(m_mgr->updatePreference(ServiceDisable, "true", false), PREFERENCEMGR_ERROR_NOT_ALLOWED);
    EXPECT_EQ(m_mgr->updatePreference(AutoConnectOnStart, "false", false), PREFERENCEMGR_ERROR_NOT_ALLOWED);
    EXPECT_TRUE(capture.logger().Contains("Attempt to allow user control."));

    // A value that reached both files another way is not changed either.
    for (PreferenceScope scope : {PreferenceScope_User, PreferenceScope_Global}) {
        PreferenceMgr::Hold hold(*m_mgr);
        UserPreferences* file = nullptr;
        ASSERT_EQ(m_mgr->getParsedPreferenceFile(scope, file), 0);
        std::map<std::string, std::string> none;
        // Puts the value straight into the parsed file, past the check in updatePreference. The
        // update that follows then finds an existing entry in both files and has to refuse it all
        // the same.
        file->setControllablePreference("AutoConnectOnStart", "true", none, "");
    }
    EXPECT_EQ(m_mgr->updatePreference(AutoConnectOnStart, "false", false), PREFERENCEMGR_ERROR_NOT_ALLOWED);
    EXPECT_EQ(Effective(AutoConnectOnStart), "true");
    EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(ServiceDisable));
}

// Traces where an accepted update ends up: in the user's and the machine's parsed files in memory,
// and on disk only after a save that the mode allows.
TEST_F(PreferenceMgrTest, UpdateStoresInTheFilesOfThePreferencesScope)
{
    WriteProfile(
        "<AutoReconnect UserControllable=\"true\">true"
        "<AutoReconnectBehavior UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior>"
        "</AutoReconnect><LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>");
    Create();
    ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);

    // The profile's own value is stored only when forced.
    EXPECT_EQ(m_mgr->updatePreference(LocalLanAccess, "false", false), 0);
    EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(LocalLanAccess));
    EXPECT_EQ(m_mgr->updatePreference(LocalLanAccess, "false", true), 0);
    EXPECT_TRUE(m_mgr->IsPrefStoredControllablePref(LocalLanAccess));
    // Scope "user or global": both files take it.
    // Held to the end: the stored value is read again after the update.
    PreferenceMgr::Hold hold(*m_mgr);
    UserPreferences* global = nullptr;
    ASSERT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScope_Global, global), 0);
    // Fetched before the update and read after it, so the check also shows that the existing
    // object is changed in place and not replaced.
    Preference* stored = nullptr;
    EXPECT_TRUE(global->getCurrentControllablePreferences().getPreference(LocalLanAccess, stored));
    // Called while this thread already has a Hold, so the manager's lock has to admit the same
    // thread again; otherwise the call would block for ever.
    EXPECT_EQ(m_mgr->updatePreference(LocalLanAccess, "true", false), 0);
    EXPECT_EQ(Effective(LocalLanAccess), "true");
    EXPECT_EQ(stored->getPreferenceValue(), "true");

    // A child no file holds brings its parent along, with the parent's value.
    EXPECT_EQ(m_mgr->updatePreference(AutoReconnectBehavior, "DisconnectOnSuspend", false), 0);
    EXPECT_EQ(Effective(AutoReconnectBehavior), "DisconnectOnSuspend");
    Preference* parent = nullptr;
    ASSERT_EQ(m_mgr->getPreference(AutoReconnect, parent), 0);
    EXPECT_TRUE(parent->getPreferenceAttribute(UserControllable));  // the profile's flags come along

    // Nothing is written before a save; the machine's file only in privileged mode.
    EXPECT_EQ(ReadFileBytes(m_home + ".keystrand"), "");
    // This manager was created without privileged mode, so the save is refused and the machine's
    // file stays empty on disk, although its object in memory has taken the update.
    EXPECT_EQ(m_mgr->savePreferences(PreferenceScope_Global), PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE);
    EXPECT_EQ(ReadFileBytes(GlobalFilePath()), "");
    ASSERT_EQ(m_mgr->savePreferences(PreferenceScope_User), 0);
    // AutoReconnect holds its own text as well as a child element. Selecting text() keeps the
    // child's value out, and normalize-space removes the whitespace around it.
    EXPECT_EQ(UserFileXPath({"normalize-space(//ControllablePreferences/AutoReconnect/text())",
                             "//ControllablePreferences/AutoReconnect/AutoReconnectBehavior",
                             "//ControllablePreferences/LocalLanAccess"}),
              (std::vector<std::string>{"true", "DisconnectOnSuspend", "true"}));
}

// The counterpart in privileged mode: there is no parsed user file at all, and an update goes to
// the machine's file, which may now be saved.
TEST_F(PreferenceMgrTest, PrivilegedManagerWritesTheMachinesFile)
{
    WriteProfile(
        "<RetainVpnOnLogoff UserControlAllowed=\"true\" UserControllable=\"true\">true"
        "</RetainVpnOnLogoff>");
    Create(true);
    ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    {
        PreferenceMgr::Hold hold(*m_mgr);
        UserPreferences* user = nullptr;
        EXPECT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScope_User, user),
                  PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    }
    EXPECT_EQ(m_mgr->updatePreference(RetainVpnOnLogoff, "false", false), 0);
    ASSERT_EQ(m_mgr->savePreferences(PreferenceScope_Global), 0);
    std::string file = ReadFileBytes(GlobalFilePath());
    ASSERT_TRUE(judge::XmlWellFormed(file)) << file;
    EXPECT_EQ(judge::XmlXPathStrings(file, {"//ControllablePreferences/RetainVpnOnLogoff"}),
              (std::vector<std::string>{"false"}));
}

// The profile names LocalLanAccess before AutoConnectOnStart, the reverse of the default set, so
// the expected text proves that the order comes from the profile.
TEST_F(PreferenceMgrTest, PreferenceInfoListsWhatTheUserMaySeeInTheProfilesOrder)
{
    WriteProfile(
        "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>"
        "<AutoConnectOnStart UserControllable=\"true\">false</AutoConnectOnStart>"
        "<MinimizeOnConnect UserControllable=\"false\">true</MinimizeOnConnect>");
    WriteUserFile("<AutoConnectOnStart>true</AutoConnectOnStart>");
    Create();
    ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);

    struct Case {
        PreferenceScope scope;
        bool listsGlobalOnly;
    } cases[] = {{PreferenceScope_User, false}, {PreferenceScope_UserOrGlobal, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        PreferenceInfo info;
        ASSERT_EQ(m_mgr->getPreferenceInfo(c.scope, info), 0);
        std::string text;
        for (Preference* preference : info.getListPreferences()) {
            text += PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId()) + "=" +
                    preference->getPreferenceValue() + " ";
        }
        // The profile's order, the user's value, nothing kept from the user.
        EXPECT_EQ(text.find("LocalLanAccess=false AutoConnectOnStart=true "), 0u) << text;
        // The profile keeps this one from the user, so it must not be listed in either scope.
        EXPECT_EQ(text.find("MinimizeOnConnect"), std::string::npos) << text;
        // A preference of the machine's file only (under ProxySettings).
        Preference* global = nullptr;
        // The lookup itself is the check: it succeeds only for the scope that includes the
        // machine's file, and finds the preference although it is a child and not in the top-level
        // list.
        EXPECT_EQ(info.getPreference(PublicProxyServerAddress, global), c.listsGlobalOnly);
    }
}

// The local policy the test writes decides what the files may keep.
TEST_F(PreferenceMgrTest, LocalPolicyCachingRestrictionsReachThePreferenceFiles)
{
    struct Case {
        const char* restriction;
        const char* kept;
    } cases[] = {
        {nullptr, "DefaultUser=1 ClientCertificateThumbprint=1 DefaultHostName=1"},
        {"Credentials", "DefaultUser=0 ClientCertificateThumbprint=1 DefaultHostName=1"},
        {"Thumbprints", "DefaultUser=1 ClientCertificateThumbprint=0 DefaultHostName=1"},
        {"All", "DefaultUser=0 ClientCertificateThumbprint=0 DefaultHostName=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restriction == nullptr ? "none" : c.restriction);
        if (c.restriction != nullptr) {
            // Written before Create, so that the new manager of each row meets the policy. The
            // first row writes none and shows what is kept without a restriction.
            WriteLocalPolicy("<RestrictPreferenceCaching>" + std::string(c.restriction) +
                             "</RestrictPreferenceCaching>");
        }
        Create();
        {
            PreferenceMgr::Hold hold(*m_mgr);
            UserPreferences* user = nullptr;
            ASSERT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScope_User, user), 0);
            user->setDefaultUser("alice");
            user->setClientCertThumbprint("AB12");
            user->setDefaultHostName("vpn.example.test");
            ASSERT_EQ(user->storeAutomaticPreferences(), 0);
            std::vector<std::string> counts = UserFileXPath(
                {"count(//DefaultUser)", "count(//ClientCertificateThumbprint)", "count(//DefaultHostName)"});
            // Joins the three counts into one string, so a failure shows at a glance which value
            // was kept or dropped against the rule.
            EXPECT_EQ("DefaultUser=" + counts[0] + " ClientCertificateThumbprint=" + counts[1] +
                          " DefaultHostName=" + counts[2],
                      c.kept);
            EXPECT_EQ(user->getDefaultUser(), "alice");  // still usable in memory
        }
        Release();
    }
}

// An unknown user is no error for loading or for updates in memory, which work from the defaults.
// Only the save fails, because there is no home directory to write to.
TEST_F(PreferenceMgrTest, UnknownUserGetsDefaultsAndNoFile)
{
    ScopedLogCapture capture;
    Create();
    ASSERT_EQ(m_mgr->loadPreferences("no-such-user-7f3a", "", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(Effective(AutoConnectOnStart), "false");
    EXPECT_EQ(m_mgr->updatePreference(AutoConnectOnStart, "true", false), 0);
    EXPECT_EQ(m_mgr->savePreferences(PreferenceScope_User), PREFERENCEMGR_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.logger().Contains("No home directory for user \"no-such-user-7f3a\""));
    // With an empty home directory the file name would be relative, so this looks in the working
    // directory for a file written there by mistake.
    EXPECT_NE(access(".keystrand", F_OK), 0);
}

// Combines the preference with whether the host has IPv6. The order of the names decides which
// family is primary, as long as the host can use both.
TEST_F(PreferenceMgrTest, SupportedIPProtocolsFollowThePreferenceAndTheHost)
{
    struct Case {
        bool ipv6;
        const char* value;  // null: the table's default
        ADDR_FAMILY primary, secondary;
        bool ipv6Only, both;
    } cases[] = {
        {false, "IPv6,IPv4", ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
        {false, "IPv6", ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, true, false},
        {false, "IPv4", ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, false},
        {false, nullptr, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
        {true, "IPv6", ADDR_FAMILY_IPV6, ADDR_FAMILY_NONE, false, false},
        {true, "IPv6,IPv4", ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV4, false, false},
        {true, "IPv4", ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, false},
        {true, nullptr, ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ipv6 ? "IPv6 on, " : "IPv6 off, ") + (c.value ? c.value : "default"));
        // A null value leaves the element out of the profile altogether, so the default, which
        // names IPv4 before IPv6, applies.
        WriteProfile(c.value ? std::string("<IPProtocolSupport>") + c.value + "</IPProtocolSupport>" : "");
        Create();
        ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        RUN_ISOLATED(testns::Options(), [&] {
            // Linux keeps the switch separately for existing interfaces and as the preset for new
            // ones, so both are set. The file is called disable_ipv6, hence 0 turns IPv6 on.
            for (const char* name : {"all", "default"}) {
                ASSERT_TRUE(testns::WriteProcSys(
                    std::string("/proc/sys/net/ipv6/conf/") + name + "/disable_ipv6", c.ipv6 ? "0" : "1"));
            }
            // Starts from a family that no row expects, so an output the call leaves unwritten is
            // noticed.
            ADDR_FAMILY primary = ADDR_FAMILY_ANY, secondary = ADDR_FAMILY_ANY;
            bool ipv6Only = true, both = true;
            EXPECT_EQ(m_mgr->GetSupportedIPProtocols(primary, secondary, ipv6Only, both), 0);
            EXPECT_EQ(primary, c.primary);
            EXPECT_EQ(secondary, c.secondary);
            EXPECT_EQ(ipv6Only, c.ipv6Only);
            EXPECT_EQ(both, c.both);
        });
        Release();
    }
}

// Nests the settings as the preference tree does. Open and the values of true differ from the
// defaults of Closed and false, so a setting that was not read from the profile shows up in the
// test.
std::string AlwaysOnProfileWith(const std::string& timeout, const std::string& allowedHosts)
{
    return "<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.test</TrustedDNSDomains><AlwaysOn>true"
           "<ConnectFailurePolicy>Open<AllowCaptivePortalRemediation>true<CaptivePortalRemediationTimeout>" +
           timeout +
           "</CaptivePortalRemediationTimeout></AllowCaptivePortalRemediation><ApplyLastVPNLocalResourceRules>true"
           "</ApplyLastVPNLocalResourceRules></ConnectFailurePolicy><AllowedHosts>" +
           allowedHosts + "</AllowedHosts></AlwaysOn></AutomaticVPNPolicy>";
}

TEST_F(PreferenceMgrTest, AlwaysOnSettingsComeTypedAndCleaned)
{
    struct Case {
        const char* timeout;
        unsigned long expected;
    } cases[] = {{"30", 30}, {"abc", 0}, {"-5", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        WriteProfile(
            AlwaysOnProfileWith(c.timeout, " Host.Example.TEST ,10.1.2.3/8, not_valid!, ,192.0.2.1,b.test"));
        Create();
        ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        bool open = false, applyLast = false, remediation = false;
        // The outputs start with leftovers: 99 has to become 0 for "abc" and "-5", and the name
        // "stale" has to disappear, so the call must overwrite and not append.
        unsigned long timeout = 99;
        std::list<std::string> names{"stale"};
        CNetworkList networks;
        m_mgr->GetAlwaysOnPreferences(open, applyLast, remediation, timeout, names, networks);
        EXPECT_TRUE(open);
        EXPECT_TRUE(applyLast);
        EXPECT_TRUE(remediation);
        EXPECT_EQ(timeout, c.expected);
        EXPECT_EQ(names, (std::list<std::string>{"host.example.test", "b.test"}));
        CNetworkList expected;
        expected.AddNetwork("10.1.2.3", "255.0.0.0");
        expected.AddNetwork("192.0.2.1", "255.255.255.255");
        EXPECT_TRUE(networks == expected) << networks.ToString();
        Release();
    }

    // Only the first 500 entries count.
    std::string many;
    // Builds h0.test to h599.test. With the limit of 500 the last one kept is h499.test, which
    // also shows that the entries are taken from the front.
    for (int i = 0; i < 600; ++i) {
        many += (i ? "," : "") + std::string("h") + std::to_string(i) + ".test";
    }
    WriteProfile(AlwaysOnProfileWith("5", many));
    Create();
    ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    bool open = false, applyLast = false, remediation = false;
    unsigned long timeout = 0;
    std::list<std::string> names;
    CNetworkList networks;
    m_mgr->GetAlwaysOnPreferences(open, applyLast, remediation, timeout, names, networks);
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(names.back(), "h499.test");
}

TEST_F(PreferenceMgrTest, CertificatePinsComeFromTheHostEntryThenTheProfile)
{
    const std::string hosts =
        "<HostEntry><HostName>GW</HostName><HostAddress>gw.example.test</HostAddress>"
        "<CertificatePinList><Pin>host-pin-1</Pin><Pin>host-pin-2</Pin></CertificatePinList></HostEntry>";
    struct Case {
        const char* pinning;
        const char* profile;  // the profile loaded, "" for the merged defaults
        const char* address;
        std::list<std::string> pins;
    } cases[] = {
        {"true", "p.xml", "gw.example.test", {"host-pin-1", "host-pin-2", "profile-pin"}},
        {"true", "", "gw.example.test", {"host-pin-1", "host-pin-2", "profile-pin"}},
        {"true", "p.xml", "other.example.test", {"profile-pin"}},
        {"true", "", "other.example.test", {}},
        {"false", "p.xml", "gw.example.test", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pinning) + " " + c.profile + " " + c.address);
        WriteProfile(
            "<CertificatePinning>" + std::string(c.pinning) +
                "</CertificatePinning><CertificatePinList><Pin>profile-pin</Pin></CertificatePinList>",
            hosts);
        Create();
        ASSERT_EQ(m_mgr->loadPreferences("", c.profile, true, VPN_TUNNEL_SCOPE_USER), 0);
        EXPECT_EQ(m_mgr->GetCertificatePins(c.address, PROTOCOL_TYPE_SSL), c.pins);
        Release();
    }
}

TEST_F(PreferenceMgrTest, AdministrativeDomainFollowsTheAuthorizedServers)
{
    Create();
    EXPECT_EQ(m_mgr->GetAdministrativeDomain(), "Undefined");
    // The policy is written while no manager exists, so the one created next is the first to meet
    // it; a single authorized server name is enough to change the answer.
    Release();
    WriteLocalPolicy(
        "<UpdatePolicy><AuthorizedServerList><ServerName>gw.example.test</ServerName>"
        "</AuthorizedServerList></UpdatePolicy>");
    Create();
    EXPECT_EQ(m_mgr->GetAdministrativeDomain(), "Admin Defined");
}

}  // namespace
