/*
 * Pins down how PreferenceInfo holds preferences as a tree that can also be searched by id: the
 * default set, adding, moving, removing and copying. Small helpers turn lists and subtrees into
 * vectors of names, so that a comparison checks order as well as content. The container's record
 * of top-level positions is read through movePreference called on a child, which moves nothing and
 * writes its ancestor's index into the argument. Refusals are checked by return value and, where a
 * reason is logged, by a captured log message. Ownership runs through the tests: a successful add
 * hands the object over, a refused one leaves it with the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/PreferenceInfo.h"
#include "GermanCatalogFixture.h"
#include "support/CapturingLogger.h"

namespace {

std::string Name(const Preference* preference) { return preference->getPromptEntry().getPromptName(); }

// Keeps the order of the list, so comparing two results with EXPECT_EQ also fails when the same
// preferences stand in a different order.
std::vector<std::string> PreferenceNames(const std::list<Preference*>& preferences)
{
    std::vector<std::string> names;
    for (const Preference* preference : preferences) {
        names.push_back(Name(preference));
    }
    return names;
}

std::vector<std::string> TopLevel(const PreferenceInfoBase& info)
{
    return PreferenceNames(info.getListPreferences());
}

// An empty result means either no children or an id that is not held; the second case also records
// a failure. EXPECT is used because the ASSERT macros return without a value and do not compile in
// a function that returns one.
std::vector<std::string> Children(const PreferenceInfoBase& info, PreferenceId id)
{
    Preference* preference = nullptr;
    EXPECT_TRUE(info.getPreference(id, preference));
    return preference == nullptr ? std::vector<std::string>{} : PreferenceNames(preference->getChildren());
}

// Name and depth of each preference in tree order; depth 0 is top level, and an entry belongs to
// the nearest earlier entry whose depth is one less.
typedef std::vector<std::pair<std::string, unsigned int>> Tree;

// The caller owns the result. A null is reported here but still returned, since EXPECT does not
// stop the test.
std::unique_ptr<PreferenceInfo> Defaults()
{
    std::unique_ptr<PreferenceInfo> info(PreferenceInfoBase::createDefaultPreferenceInfo());
    EXPECT_NE(info, nullptr);
    return info;
}

// Compares the default set in three ways: as a flat list with values, as the top-level list, and
// through the children of two parents. A preference hung under the wrong parent passes the first
// comparison but not the others.
TEST(PreferenceInfoDefaultsTest, HoldsThePlatformsPreferencesWithTheirDefaults)
{
    // This is the flat order of getAllPreferences, not the tree order: PublicProxyServerAddress is
    // a child of ProxySettings and yet stands next to last.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ServiceDisable", "false"},
        {"CertificateStoreMac", "All"},
        {"ShowPreConnectMessage", "false"},
        {"AutoConnectOnStart", "false"},
        {"MinimizeOnConnect", "true"},
        {"LocalLanAccess", "false"},
        {"DisableCaptivePortalDetection", "false"},
        {"AutoReconnect", "true"},
        {"AutoReconnectBehavior", "ReconnectAfterResume"},
        {"AutoUpdate", "true"},
        {"ProxySettings", "Native"},
        {"AllowLocalProxyConnections", "true"},
        {"PPPExclusion", "Disable"},
        {"PPPExclusionServerIP", ""},
        {"AutomaticVPNPolicy", "false"},
        {"TrustedNetworkPolicy", "Disconnect"},
        {"UntrustedNetworkPolicy", "Connect"},
        {"BypassConnectUponSessionTimeout", "false"},
        {"TrustedDNSDomains", ""},
        {"TrustedDNSServers", ""},
        {"TrustedHttpsServerList", ""},
        {"AlwaysOn", "false"},
        {"ConnectFailurePolicy", "Closed"},
        {"AllowCaptivePortalRemediation", "false"},
        {"CaptivePortalRemediationTimeout", "5"},
        {"ApplyLastVPNLocalResourceRules", "false"},
        {"AllowVPNDisconnect", "true"},
        {"AllowedHosts", ""},
        {"EnableScripting", "false"},
        {"TerminateScriptOnNextEvent", "false"},
        {"RetainVpnOnLogoff", "false"},
        {"UserEnforcement", "SameUserOnly"},
        {"EnableAutomaticServerSelection", "false"},
        {"AutoServerSelectionImprovement", "20"},
        {"AutoServerSelectionSuspendTime", "4"},
        {"AuthenticationTimeout", "30"},
        {"IPProtocolSupport", "IPv4,IPv6"},
        {"CaptivePortalRemediationBrowserFailover", "false"},
        {"AllowManualHostInput", "true"},
        {"BlockUntrustedServers", "true"},
        {"PublicProxyServerAddress", ""},
        {"CertificatePinning", "false"},
    };
    auto info = Defaults();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->countPreferences(), 42u);
    // The returned list belongs to the caller, but the preferences in it stay with info. The
    // unique_ptr therefore deletes the list alone, and the raw pointers inside are left untouched.
    std::unique_ptr<std::list<Preference*>> all(info->getAllPreferences());
    std::vector<std::pair<std::string, std::string>> actual;
    for (const Preference* preference : *all) {
        actual.push_back({Name(preference), preference->getPreferenceValue()});
        Preference* found = nullptr;
        EXPECT_TRUE(info->getPreference(preference->getPreferenceId(), found));
        // Compares addresses, not values: the lookup by id has to return the very object that the
        // list holds.
        EXPECT_EQ(found, preference);
    }
    EXPECT_EQ(actual, expected);

    // 22 of the 42 preferences are top level; the other 20 hang somewhere below them. The order
    // matters, because positions used later, such as 12 for AutomaticVPNPolicy, are indexes into
    // this list.
    EXPECT_EQ(TopLevel(*info), (std::vector<std::string>{"ServiceDisable",
                                                         "CertificateStoreMac",
                                                         "ShowPreConnectMessage",
                                                         "AutoConnectOnStart",
                                                         "MinimizeOnConnect",
                                                         "LocalLanAccess",
                                                         "DisableCaptivePortalDetection",
                                                         "AutoReconnect",
                                                         "AutoUpdate",
                                                         "ProxySettings",
                                                         "AllowLocalProxyConnections",
                                                         "PPPExclusion",
                                                         "AutomaticVPNPolicy",
                                                         "EnableScripting",
                                                         "RetainVpnOnLogoff",
                                                         "EnableAutomaticServerSelection",
                                                         "AuthenticationTimeout",
                                                         "IPProtocolSupport",
                                                         "CaptivePortalRemediationBrowserFailover",
                                                         "AllowManualHostInput",
                                                         "BlockUntrustedServers",
                                                         "CertificatePinning"}));
    EXPECT_EQ(Children(*info, AutomaticVPNPolicy),
              (std::vector<std::string>{"TrustedNetworkPolicy", "UntrustedNetworkPolicy",
                                        "BypassConnectUponSessionTimeout", "TrustedDNSDomains",
                                        "TrustedDNSServers", "TrustedHttpsServerList", "AlwaysOn"}));
    EXPECT_EQ(Children(*info, EnableScripting), std::vector<std::string>{"TerminateScriptOnNextEvent"});

    // Each top-level preference sits at its index: a child reports its
    // ancestor's position.
    unsigned int position = 0;  // a child's move checks the position first
    Preference* timeout = nullptr;
    ASSERT_TRUE(info->getPreference(CaptivePortalRemediationTimeout, timeout));
    // The timeout sits four levels below AutomaticVPNPolicy, through AlwaysOn,
    // ConnectFailurePolicy and AllowCaptivePortalRemediation, so the position has to come from the
    // topmost ancestor and not from the direct parent.
    EXPECT_TRUE(info->movePreference(timeout, position));
    EXPECT_EQ(position, 12u);
    EXPECT_EQ(TopLevel(*info)[12], "AutomaticVPNPolicy");

    std::string text = info->getString();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Every entry is written as name, colon, value and a space, the last one included, which
    // is why the tail below ends in a space.
    EXPECT_EQ(text.rfind("ServiceDisable:false CertificateStoreMac:All ShowPreConnectMessage:false ", 0), 0u);
    const std::string tail = " CertificatePinning:false ";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Children are left out of the string; a copy with its children in another order therefore
    // gives the same text.
    EXPECT_EQ(text.find("AutoReconnectBehavior"), std::string::npos);
}

// The sorted list is depth first: a parent comes directly before its subtree, and among siblings
// the last child comes first. TrustedNetworkPolicy, the first child of AutomaticVPNPolicy, thus
// ends that subtree, and AlwaysOn, the seventh, opens it.
TEST(PreferenceInfoDefaultsTest, TreeOrderListsEachSubtreeChildrenLastFirst)
{
    auto info = Defaults();
    // The list starts with a stale entry to show that the call replaces the contents. If it
    // appended instead, there would be 43 entries, and Name would dereference the null pointer of
    // the first.
    std::list<std::pair<Preference*, unsigned int>> sorted = {{nullptr, 7}};
    info->getAllPreferencesSorted(sorted);
    Tree actual;
    for (const auto& entry : sorted) {
        actual.push_back({Name(entry.first), entry.second});
    }
    // Has to stop the test on a mismatch: the range taken for the head below needs at least twelve
    // entries to exist.
    ASSERT_EQ(actual.size(), 42u);
    const Tree head = {
        {"ServiceDisable", 0},
        {"CertificateStoreMac", 0},
        {"ShowPreConnectMessage", 0},
        {"AutoConnectOnStart", 0},
        {"MinimizeOnConnect", 0},
        {"LocalLanAccess", 0},
        {"DisableCaptivePortalDetection", 0},
        {"AutoReconnect", 0},
        {"AutoReconnectBehavior", 1},
        {"AutoUpdate", 0},
        {"ProxySettings", 0},
        {"PublicProxyServerAddress", 1},
    };
    EXPECT_EQ(Tree(actual.begin(), actual.begin() + head.size()), head);
    // The whole subtree of 14 entries, down to depth 4. AllowCaptivePortalRemediation is followed
    // at once by its own child, before the walk goes back up to TrustedHttpsServerList at depth 1.
    const Tree policy = {
        {"AutomaticVPNPolicy", 0},
        {"AlwaysOn", 1},
        {"AllowedHosts", 2},
        {"AllowVPNDisconnect", 2},
        {"ConnectFailurePolicy", 2},
        {"ApplyLastVPNLocalResourceRules", 3},
        {"AllowCaptivePortalRemediation", 3},
        {"CaptivePortalRemediationTimeout", 4},
        {"TrustedHttpsServerList", 1},
        {"TrustedDNSServers", 1},
        {"TrustedDNSDomains", 1},
        {"BypassConnectUponSessionTimeout", 1},
        {"UntrustedNetworkPolicy", 1},
        {"TrustedNetworkPolicy", 1},
    };
    auto start =
        std::find(actual.begin(), actual.end(), std::make_pair(std::string("AutomaticVPNPolicy"), 0u));
    ASSERT_LE(std::distance(start, actual.end()), static_cast<long>(actual.size()));
    // If the policy was not found, start equals the end and the distance is 0, so the test stops
    // here before start + 14 would run past the end of the vector.
    ASSERT_GE(std::distance(start, actual.end()), static_cast<long>(policy.size()));
    EXPECT_EQ(Tree(start, start + policy.size()), policy);
}

// Three reasons to refuse an add, each with its own log message: the parent is not held yet, the
// id is already held, or the id is not valid here. A refusal changes nothing in the container and
// does not take the object over.
TEST(PreferenceInfoTest, AddRefusesUnknownDuplicateAndOrphanPreferences)
{
    ScopedLogCapture capture;
    PreferenceInfo info;
    // A plain pointer, because the same object is offered twice: refused while its parent is
    // missing, then accepted and owned by info once AutoReconnect is in.
    Preference* child = PreferenceBase::createPreferenceFromId(AutoReconnectBehavior);
    EXPECT_FALSE(info.addPreference(child));
    EXPECT_TRUE(capture.logger().Contains("Parent of AutoReconnectBehavior has not been added"));

    Preference* parent = PreferenceBase::createPreferenceFromId(AutoReconnect);
    ASSERT_TRUE(info.addPreference(parent));
    ASSERT_TRUE(info.addPreference(child));
    EXPECT_EQ(Children(info, AutoReconnect), std::vector<std::string>{"AutoReconnectBehavior"});

    // Stays with the test in a unique_ptr, because the refused object is not taken over and would
    // otherwise leak.
    std::unique_ptr<Preference> duplicate(PreferenceBase::createPreferenceFromId(AutoReconnect));
    EXPECT_FALSE(info.addPreference(duplicate.get()));
    EXPECT_TRUE(capture.logger().Contains("Trying to add an existing preference: AutoReconnect."));
    Preference* held = nullptr;
    ASSERT_TRUE(info.getPreference(AutoReconnect, held));
    // The first object has to survive a refused duplicate; replacing it would leave callers with a
    // dangling pointer.
    EXPECT_EQ(held, parent);

    // Lives on the stack, which works only because the add is refused: a container that took it
    // over would later delete an object that was never allocated.
    Preference absent(WindowsLogonEnforcement, "Windows Logon Enforcement", Prompt_Combo, "", nullptr,
                      nullptr);
    EXPECT_FALSE(info.addPreference(&absent));
    EXPECT_TRUE(capture.logger().Contains("Invalid preference 16"));
    EXPECT_EQ(info.countPreferences(), 2u);

    // held still points to the parent at this moment, so the null check below shows that a failed
    // lookup clears the caller's pointer.
    EXPECT_FALSE(info.getPreference(UnknownPreference, held));
    EXPECT_EQ(held, nullptr);
    EXPECT_TRUE(capture.logger().Contains("Invalid preference 61"));
    // Two kinds of miss are told apart: UnknownPreference was logged above, while an id that is
    // merely not held, here WindowsLogonEnforcement and AutoUpdate, returns false without adding a
    // log record.
    size_t before = capture.logger().Records().size();
    EXPECT_FALSE(info.getPreference(WindowsLogonEnforcement, held));
    EXPECT_FALSE(info.getPreference(AutoUpdate, held));
    EXPECT_EQ(capture.logger().Records().size(), before);
}

// Top-level A, B, C, D, each with one child through which its position is
// read back.
class PreferenceMoveTest : public ::testing::Test {
protected:
    // Adds the four parents before the children, since a child whose parent is missing is refused.
    // May be called again within a test: replacing the holder drops the old container along with
    // any pointers taken from it.
    void SetUp() override
    {
        m_holder.reset(new PreferenceInfo());
        for (PreferenceId id : {AutoReconnect, ProxySettings, PPPExclusion, EnableScripting}) {
            ASSERT_TRUE(m_info().addPreference(PreferenceBase::createPreferenceFromId(id)));
        }
        for (PreferenceId id : {AutoReconnectBehavior, PublicProxyServerAddress, PPPExclusionServerIP,
                                TerminateScriptOnNextEvent}) {
            ASSERT_TRUE(m_info().addPreference(PreferenceBase::createPreferenceFromId(id)));
        }
    }
    Preference* Get(PreferenceId id)
    {
        Preference* preference = nullptr;
        EXPECT_TRUE(m_info().getPreference(id, preference));
        return preference;
    }
    // Top-level names, checked against the positions the container keeps.
    std::vector<std::string> Order()
    {
        // Each parent has exactly one child here, and that child serves as the probe for its
        // parent's position.
        const std::vector<std::pair<PreferenceId, PreferenceId>> parents = {
            {AutoReconnect, AutoReconnectBehavior},
            {ProxySettings, PublicProxyServerAddress},
            {PPPExclusion, PPPExclusionServerIP},
            {EnableScripting, TerminateScriptOnNextEvent}};
        std::vector<std::string> top = TopLevel(m_info());
        for (const auto& pair : parents) {
            unsigned int position = 0;  // a child's move checks the position first
            // Asking a child to move returns true and leaves the order alone, so Order can be
            // called at any time without disturbing what it checks.
            EXPECT_TRUE(m_info().movePreference(Get(pair.second), position));
            EXPECT_LT(position, top.size());
            // EXPECT_LT only records a failure, so the index is guarded again here before top is
            // read with it.
            if (position < top.size()) {
                EXPECT_EQ(top[position], Name(Get(pair.first))) << "position map out of step";
            }
        }
        return top;
    }

    // A function in spite of its name: it gives the tests the current container, which changes
    // whenever SetUp replaces the holder.
    PreferenceInfo& m_info() { return *m_holder; }

    std::unique_ptr<PreferenceInfo> m_holder;
};

// Runs each case on a fresh container and compares both the visible order and the recorded
// positions, since a move that shifts the list but not the positions would look right by names
// alone.
TEST_F(PreferenceMoveTest, MovesRenumberThePositions)
{
    const std::vector<std::string> A_B_C_D = {"AutoReconnect", "ProxySettings", "PPPExclusion",
                                              "EnableScripting"};
    ASSERT_EQ(Order(), A_B_C_D);
    struct Case {
        PreferenceId moved;
        unsigned int position;
        bool accepted;
        std::vector<unsigned int> order;  // indexes into A_B_C_D
    };
    // The position counts in the list after the moved preference has been taken out. Moving
    // AutoReconnect to 2 first leaves B, C, D and then inserts A before D, giving 1, 2, 0, 3. With
    // four entries, 3 and 4 both mean the end, and 5 is refused with the order unchanged.
    const std::vector<Case> cases = {
        {AutoReconnect, 2, true, {1, 2, 0, 3}},
        {EnableScripting, 1, true, {0, 3, 1, 2}},
        {ProxySettings, 1, true, {0, 1, 2, 3}},
        {AutoReconnect, 3, true, {1, 2, 3, 0}},
        // The position equal to the length is the end: the preference is
        // appended, not placed past the end.
        {AutoReconnect, 4, true, {1, 2, 3, 0}},
        {PPPExclusion, 4, true, {0, 1, 3, 2}},
        {EnableScripting, 4, true, {0, 1, 2, 3}},
        {AutoReconnect, 5, false, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PreferenceBase::getPreferenceNameFromId(c.moved) + " to " + std::to_string(c.position));
        SetUp();  // a fresh A, B, C, D
        // movePreference takes the position by reference and may write to it, so it gets a copy
        // and the constant case stays as written.
        unsigned int position = c.position;
        EXPECT_EQ(m_info().movePreference(Get(c.moved), position), c.accepted);
        std::vector<std::string> expected;
        for (unsigned int index : c.order) {
            expected.push_back(A_B_C_D[index]);
        }
        EXPECT_EQ(Order(), expected);
    }
}

// A child whose ancestor is held gets its position reported. For objects that are not held, the
// message depends on the kind: a top-level preference is itself not found, while for a child it is
// the parent's position that is missing.
TEST_F(PreferenceMoveTest, ChildrenAndUnheldPreferencesDoNotMove)
{
    ScopedLogCapture capture;
    unsigned int position = 0;
    EXPECT_TRUE(m_info().movePreference(Get(PPPExclusionServerIP), position));
    // Position 0 was requested, but the answer is 2, the index of PPPExclusion: the argument is
    // overwritten with the place where the ancestor stands.
    EXPECT_EQ(position, 2u);

    std::unique_ptr<Preference> unheld(PreferenceBase::createPreferenceFromId(AutoUpdate));
    position = 0;
    EXPECT_FALSE(m_info().movePreference(unheld.get(), position));
    EXPECT_TRUE(capture.logger().Contains("Preference not found. Add it first"));
    std::unique_ptr<Preference> orphan(PreferenceBase::createPreferenceFromId(UserEnforcement));
    EXPECT_FALSE(m_info().movePreference(orphan.get(), position));
    EXPECT_TRUE(capture.logger().Contains("Position of parent (RetainVpnOnLogoff) not found."));
}

// Removal works on a whole subtree, both for a top-level preference, where the later positions
// move down, and for a nested one, where the parent's list has to lose the entry.
TEST(PreferenceInfoTest, RemovingDeletesTheSubtreeAndClosesTheGap)
{
    ScopedLogCapture capture;
    auto info = Defaults();
    PreferenceId id = AutomaticVPNPolicy;
    ASSERT_TRUE(info->removeAndDeletePreference(id, false));
    // AutomaticVPNPolicy goes with its 13 descendants, so 42 becomes 28, while the top level loses
    // just one entry and goes from 22 to 21.
    EXPECT_EQ(info->countPreferences(), 28u);
    EXPECT_EQ(info->getListPreferences().size(), 21u);
    Preference* found = nullptr;
    // Walks the raw id values, relying on the ids of the removed subtree lying between these two.
    // An id added to that range for an unrelated default preference would make this loop fail.
    for (unsigned int raw = AutomaticVPNPolicy; raw <= AllowedHosts; ++raw) {
        EXPECT_FALSE(info->getPreference(static_cast<PreferenceId>(raw), found));
    }
    // EnableScripting followed the removed policy at index 13 and has moved up to 12;
    // RetainVpnOnLogoff likewise goes from 14 to 13. The second is also read back through its
    // child, which shows that the recorded positions were renumbered and not just the list.
    EXPECT_EQ(TopLevel(*info)[12], "EnableScripting");
    unsigned int position = 0;
    ASSERT_TRUE(info->getPreference(UserEnforcement, found));
    ASSERT_TRUE(info->movePreference(found, position));
    EXPECT_EQ(position, 13u);
    EXPECT_EQ(TopLevel(*info)[13], "RetainVpnOnLogoff");

    // A child goes with its subtree and leaves its parent's list.
    info = Defaults();
    id = AllowCaptivePortalRemediation;
    ASSERT_TRUE(info->removeAndDeletePreference(id, false));
    // Two are gone, the preference and its only child, CaptivePortalRemediationTimeout, so 42
    // becomes 40.
    EXPECT_EQ(info->countPreferences(), 40u);
    EXPECT_EQ(Children(*info, ConnectFailurePolicy),
              std::vector<std::string>{"ApplyLastVPNLocalResourceRules"});
    EXPECT_FALSE(info->getPreference(CaptivePortalRemediationTimeout, found));

    EXPECT_FALSE(info->removeAndDeletePreference(id, false));
    EXPECT_TRUE(capture.logger().Contains("AllowCaptivePortalRemediation not found"));
    // Fails for another reason than the repeated removal above: this id does not pass the validity
    // check, whereas the previous one is valid but no longer held.
    id = DeviceLockRequired;
    EXPECT_FALSE(info->removeAndDeletePreference(id, false));
    EXPECT_TRUE(capture.logger().Contains("Preference::isValidPreference UnknownPreference"));
}

// Covers adding by name, where a parent name, if given, must be the parent the structure
// prescribes, and the real parent must already be held.
TEST(PreferenceInfoTest, AddNewPreferenceChecksTheStructure)
{
    struct Case {
        const char* name;
        const char* value;
        const char* parentName;
        bool holdParent;
        bool added;
        const char* storedValue;  // when added
        const char* logged;
    };
    // An empty parent name skips the comparison of parents, so the third row is added. A value
    // that is not allowed does not stop the add: "Sleep" is logged and the preference is stored
    // with its default, ReconnectAfterResume.
    const std::vector<Case> cases = {
        {"AutoReconnectBehavior", "DisconnectOnSuspend", "AutoReconnect", true, true, "DisconnectOnSuspend",
         ""},
        {"AutoReconnectBehavior", "DisconnectOnSuspend", "EnableScripting", true, false, "",
         "Invalid structure. The allowed structure is AutoReconnect parent of AutoReconnectBehavior"},
        {"AutoReconnectBehavior", "DisconnectOnSuspend", "", true, true, "DisconnectOnSuspend", ""},
        {"AutoReconnectBehavior", "DisconnectOnSuspend", "AutoReconnect", false, false, "",
         "Parent of AutoReconnectBehavior has not been added"},
        {"AutoReconnectBehavior", "Sleep", "AutoReconnect", true, true, "ReconnectAfterResume",
         "Preference::setPreferenceValue"},
        {"AutoUpdate", "false", "", false, true, "false", ""},
        {"NoSuchPreference", "x", "", false, false, "", "Preference::createPreferenceFromId"},
        {"WindowsLogonEnforcement", "SingleLogon", "", false, false, "",
         "Preference::createPreferenceFromId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " under '" + c.parentName + "' = " + c.value);
        ScopedLogCapture capture;
        PreferenceInfo info;
        if (c.holdParent) {
            ASSERT_TRUE(info.addPreference(PreferenceBase::createPreferenceFromId(AutoReconnect)));
        }
        EXPECT_EQ(info.addNewPreference(c.name, c.value, {{"ignored", "map"}}, c.parentName), c.added);
        Preference* found = nullptr;
        PreferenceId id = PreferenceBase::getPreferenceIdFromName(c.name);
        EXPECT_EQ(info.getPreference(id, found), c.added);
        if (c.added) {
            EXPECT_EQ(found->getPreferenceValue(), c.storedValue);
        }
        // The held parent and the added preference count one each: 2 in the first row, 1 in the
        // second, where only the parent is there, and 1 for AutoUpdate, which needs no parent.
        EXPECT_EQ(info.countPreferences(), (c.holdParent ? 1u : 0u) + (c.added ? 1u : 0u));
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(capture.logger().Contains(c.logged));
        }
    }
}

// A copy turns round the order of children at every level it rebuilds, while the top level keeps
// its order. Code that depends on the order of children has to allow for this.
TEST(PreferenceInfoTest, CopiesReverseChildrenListsOnceAndOwnTheirPreferences)
{
    auto source = Defaults();
    // The type, one value and the top-level order are changed first, so that a copy which merely
    // rebuilt the defaults would fail the checks below.
    source->setPreferencesType(PreferenceScope_Global);
    Preference* policy = nullptr;
    ASSERT_TRUE(source->getPreference(AutomaticVPNPolicy, policy));
    ASSERT_TRUE(policy->setPreferenceValue("true"));
    unsigned int position = 0;
    Preference* scripting = nullptr;
    ASSERT_TRUE(source->getPreference(EnableScripting, scripting));
    ASSERT_TRUE(source->movePreference(scripting, position));

    PreferenceInfo once(*source);
    std::vector<std::string> children = Children(*source, AutomaticVPNPolicy);
    std::vector<std::string> reversed(children.rbegin(), children.rend());
    EXPECT_EQ(Children(once, AutomaticVPNPolicy), reversed);
    EXPECT_EQ(TopLevel(once), TopLevel(*source));
    EXPECT_EQ(TopLevel(once)[0], "EnableScripting");
    EXPECT_EQ(once.countPreferences(), 42u);
    EXPECT_EQ(once.getPreferencesType(), PreferenceScope_Global);
    EXPECT_EQ(once.getString(), source->getString());

    PreferenceInfo twice;
    // Assignment reverses the children just as the copy constructor does, so the second copy is
    // back in the order of the source.
    twice = once;
    EXPECT_EQ(Children(twice, AutomaticVPNPolicy), children);

    // The copies hold objects of their own.
    Preference* copied = nullptr;
    ASSERT_TRUE(once.getPreference(AutomaticVPNPolicy, copied));
    EXPECT_NE(copied, policy);
    EXPECT_EQ(copied->getPreferenceValue(), "true");
    // Destroys the source while the copy is still in use. Had the copy shared its preferences, the
    // next read would touch freed memory.
    source.reset();
    EXPECT_EQ(copied->getPreferenceValue(), "true");
    EXPECT_EQ(Children(once, AlwaysOn).size(), 3u);

    const PreferenceInfo& alias = twice;
    // Assigning an object to itself must not lose anything: an assignment that emptied the target
    // before reading the source would leave 0 preferences here.
    twice = alias;
    EXPECT_EQ(twice.countPreferences(), 42u);

    // Emptied without deleting: the objects stay valid for their owner.
    std::unique_ptr<std::list<Preference*>> all(twice.getAllPreferences());
    // The pointers were collected beforehand, because after this call the container no longer
    // knows them. From here on the test owns the objects and deletes them itself; if twice still
    // held them, its destructor would delete them a second time.
    twice.removeAllPreferences();
    EXPECT_EQ(twice.countPreferences(), 0u);
    EXPECT_TRUE(twice.getListPreferences().empty());
    for (Preference* preference : *all) {
        delete preference;
    }
}

class PreferenceInfoCatalogTest : public GermanCatalogFixture {};

TEST_F(PreferenceInfoCatalogTest, HeadingIsStoredTranslated)
{
    WriteGerman({{"Preferences", "Einstellungen", "", {}}});
    PreferenceInfo info;
    // Translation happens when the heading is set, and the getter returns the stored result. A
    // text without a catalogue entry is kept as it is.
    info.setPreferenceHeading("Preferences");
    EXPECT_EQ(info.getPreferenceHeading(), "Einstellungen");
    info.setPreferenceHeading("Untranslated");
    EXPECT_EQ(info.getPreferenceHeading(), "Untranslated");
}

}  // namespace
