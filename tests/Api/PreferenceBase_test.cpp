/*
 * Checks the built-in preference table, the static lookups over it and the Preference objects made
 * from it. The table tests read the records directly and fix their order, tree and option texts;
 * the lookup tests then show what callers get for known, absent and out-of-range ids. The object
 * tests follow a value from the table into the prompt entry and back, and the last test repeats
 * that with a German catalog in place. The expected ids, counts and absences belong to the
 * platform the tests run on, so a change to the table has to be matched here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Api/Preference.h"
#include "GermanCatalogFixture.h"
#include "support/CapturingLogger.h"

namespace {

using Record = PreferenceBase::PreferenceRecord;

// Plain array indexing without a bounds check: the highest index that may be passed is
// UnknownPreference, whose sentinel record closes the table.
const Record& At(unsigned int id) { return PreferenceBase::sm_defaultPreferences[id]; }

// Gives the option texts in the order the prompt entry holds them, so comparing with a list
// literal checks the order as well as the content.
std::list<std::string> Options(const Preference& preference)
{
    return preference.getPromptEntry().getValueOptions();
}

TEST(PreferenceTableTest, RecordsAreIndexedByIdWithUniqueNames)
{
    std::set<std::string> names;
    // The bound is inclusive so that the sentinel obeys the same layout rules as the real records.
    for (unsigned int id = 0; id <= UnknownPreference; ++id) {
        SCOPED_TRACE(id);
        // Indexing the table by id is only right while each record sits at its own id; a record
        // inserted without renumbering shows up here.
        EXPECT_EQ(At(id).id, id);
        // insert() reports false in second when the name is already in the set, which is how a
        // duplicate name is caught.
        EXPECT_TRUE(names.insert(At(id).name).second);
        EXPECT_LE(At(id).optionCount, PreferenceBase::MaxOptions);
        // Options fill the slots from 0 without gaps and the rest stay null: with optionCount 3,
        // slots 0 to 2 hold a label and a value and each later slot holds neither.
        for (unsigned int slot = 0; slot < PreferenceBase::MaxOptions; ++slot) {
            bool set = slot < At(id).optionCount;
            EXPECT_EQ(At(id).optionLabels[slot] != nullptr, set);
            EXPECT_EQ(At(id).optionValues[slot] != nullptr, set);
        }
        if (At(id).type == Prompt_Checkbox) {
            EXPECT_TRUE(std::strcmp(At(id).defaultValue, "true") == 0 ||
                        std::strcmp(At(id).defaultValue, "false") == 0);
        }
        // A choice's default is one of its option values (never a label) or
        // empty.
        if (At(id).type == Prompt_Combo && At(id).defaultValue[0] != '\0') {
            bool found = false;
            for (unsigned int slot = 0; slot < At(id).optionCount; ++slot) {
                found = found || std::strcmp(At(id).optionValues[slot], At(id).defaultValue) == 0;
            }
            EXPECT_TRUE(found);
        }
    }
    // These two records carry their own name as the label. The std::string on one side makes this
    // a comparison of text, not of pointers.
    EXPECT_EQ(std::string(At(39).label), At(39).name);
    EXPECT_EQ(std::string(At(40).label), At(40).name);
}

TEST(PreferenceTableTest, SentinelRecordStandsForNoPreference)
{
    const Record& sentinel = At(UnknownPreference);
    EXPECT_STREQ(sentinel.name, "UnknownPreference");
    EXPECT_EQ(sentinel.label, nullptr);
    EXPECT_EQ(sentinel.defaultValue, nullptr);
    EXPECT_EQ(sentinel.type, Prompt_Hidden);
    EXPECT_EQ(sentinel.scope, PreferenceScope_UserOrGlobal);
    EXPECT_FALSE(sentinel.attributes[Available]);
    EXPECT_FALSE(sentinel.attributes[UserControllable]);
    EXPECT_TRUE(sentinel.attributes[UserControlAllowed]);
    EXPECT_FALSE(sentinel.attributes[PostAuthVerification]);
    // The sentinel is its own parent, so climbing the tree from it stays on it.
    EXPECT_EQ(sentinel.parent, UnknownPreference);
    // The ten lowest bits are all set, yet the tree test below still expects isValidPreference to
    // refuse this id.
    EXPECT_EQ(sentinel.platformMask, 0x3FFu);
    EXPECT_EQ(sentinel.optionCount, 0u);
}

TEST(PreferenceTableTest, TreeScopesAndPlatformSet)
{
    // Parent id to its children, for every preference with children.
    const std::vector<std::pair<unsigned int, std::vector<unsigned int>>> expectedChildren = {
        {10, {11}},         {20, {59}},         {22, {23}},     {24, {25, 26, 27, 28, 29, 30, 31}},
        {31, {32, 36, 37}}, {32, {33, 35}},     {33, {34}},     {38, {39, 40}},
        {42, {43}},         {44, {45, 46, 47}}, {48, {49, 50}},
    };
    std::vector<std::pair<unsigned int, std::vector<unsigned int>>> children;
    // UnknownPreference is left out as a parent, since otherwise the top-level preferences would
    // be collected as its children.
    for (unsigned int parent = 0; parent < UnknownPreference; ++parent) {
        std::vector<unsigned int> below;
        // Ids are scanned in ascending order, so each list comes out sorted and can be compared
        // directly with the literal above, which must be kept in the same order.
        for (unsigned int id = 0; id < UnknownPreference; ++id) {
            if (At(id).parent == parent) {
                below.push_back(id);
            }
        }
        if (!below.empty()) {
            children.push_back({parent, below});
        }
    }
    EXPECT_EQ(children, expectedChildren);

    // Ids that are in the table but not valid on this platform. They remain defined, which is why
    // isPreferenceDefined is expected true for them in the loop below.
    const std::set<unsigned int> absent = {1,  2,  4,  12, 13, 15, 16, 17, 18, 19,
                                           40, 41, 44, 45, 46, 47, 52, 53, 54};
    unsigned int scopes[3] = {0, 0, 0};
    unsigned int maxDepth = 0;
    for (unsigned int raw = 0; raw <= UnknownPreference; ++raw) {
        SCOPED_TRACE(raw);
        PreferenceId id = static_cast<PreferenceId>(raw);
        // The scope's numeric value serves as the index, so the scopes must stay within 0 to 2.
        // The sentinel is counted here before the loop skips it.
        ++scopes[At(raw).scope];
        if (raw == UnknownPreference) {
            continue;
        }
        EXPECT_EQ(PreferenceBase::isValidPreference(id), absent.count(raw) == 0);
        EXPECT_TRUE(PreferenceBase::isPreferenceDefined(id));
        if (At(raw).parent != UnknownPreference) {
            // A parent always has a lower id than its child, so the tree has no cycles and the
            // climb below must end.
            EXPECT_LT(At(raw).parent, raw);
            // A preference present on this platform may not hang below an absent one. The reverse
            // is allowed: 38 is present while its child 40 is absent.
            if (PreferenceBase::isValidPreference(id)) {
                EXPECT_TRUE(PreferenceBase::isValidPreference(At(raw).parent));
            }
        }
        // The preference itself counts as level 1. The longest chain is 34, 33, 32, 31, 24, which
        // gives 5.
        unsigned int depth = 1;
        for (PreferenceId up = PreferenceBase::getParentId(id); up != UnknownPreference;
             up = PreferenceBase::getParentId(up)) {
            ++depth;
        }
        maxDepth = std::max(maxDepth, depth);
    }
    EXPECT_EQ(maxDepth, 5u);
    // The three counts add up to 62, one for each record from 0 to UnknownPreference, sentinel
    // included. A new record raises one of them.
    EXPECT_EQ(scopes[0], 14u);
    EXPECT_EQ(scopes[1], 36u);
    EXPECT_EQ(scopes[2], 12u);
    EXPECT_FALSE(PreferenceBase::isPreferenceDefined(UnknownPreference));
    EXPECT_FALSE(PreferenceBase::isValidPreference(UnknownPreference));
}

TEST(PreferenceTableTest, NamedValueTextsMatchTheOptionValues)
{
    // The option slots used here are positions in the table, not in the sorted list a prompt
    // shows, so reordering a record's options means changing the indexes in this test.
    EXPECT_EQ(PreferenceBase::ReconnectAfterResume, At(AutoReconnectBehavior).defaultValue);
    EXPECT_EQ(PreferenceBase::DisconnectOnSuspend, At(AutoReconnectBehavior).optionValues[0]);
    EXPECT_EQ(PreferenceBase::ProxyIgnoreProxy, At(ProxySettings).optionValues[1]);
    EXPECT_EQ(PreferenceBase::PPPExclusionDisable, At(PPPExclusion).defaultValue);
    EXPECT_EQ(PreferenceBase::DoNothing, At(TrustedNetworkPolicy).optionValues[3]);
    EXPECT_EQ(PreferenceBase::Closed, At(ConnectFailurePolicy).defaultValue);
    EXPECT_EQ(PreferenceBase::IPv6_IPv4, At(IPProtocolSupport).optionValues[3]);
    EXPECT_EQ(PreferenceBase::PasswordComplexityPin, At(DeviceLockPasswordComplexity).optionValues[1]);
    EXPECT_STREQ(At(DeviceLockPasswordComplexity).defaultValue, "");
}

TEST(PreferenceLookupTest, NameAndIdLookups)
{
    struct NameCase {
        const char* name;
        PreferenceId id;
    };
    // Names must match exactly: another case or a trailing space finds nothing. The search covers
    // the whole table, including records absent on this platform.
    const std::vector<NameCase> names = {
        {"ServiceDisable", ServiceDisable},
        {"servicedisable", UnknownPreference},
        {"ServiceDisable ", UnknownPreference},
        {"", UnknownPreference},
        {"WindowsLogonEnforcement", WindowsLogonEnforcement},  // found although absent here
        {"CertificatePinning", CertificatePinning},
        {"UnknownPreference", UnknownPreference},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(c.name), c.id);
    }

    struct IdCase {
        unsigned int id;
        const char* name;
        PreferenceScope scope;
        PreferenceId parent;
        bool topLevel;
    };
    // Going from id to name is stricter than from name to id: an absent preference is answered
    // like the sentinel, just as the out-of-range id 200 is. WindowsLogonEnforcement is therefore
    // found by name but not named by id.
    const std::vector<IdCase> ids = {
        {ServiceDisable, "ServiceDisable", PreferenceScope_User, UnknownPreference, true},
        {CertificateStoreMac, "CertificateStoreMac", PreferenceScope_User, UnknownPreference, true},
        {AutoReconnectBehavior, "AutoReconnectBehavior", PreferenceScope_User, AutoReconnect, false},
        {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", PreferenceScope_Global,
         AllowCaptivePortalRemediation, false},
        {WindowsLogonEnforcement, "UnknownPreference", PreferenceScope_UserOrGlobal, UnknownPreference,
         false},
        {EnablePostSBLOnConnectScript, "UnknownPreference", PreferenceScope_UserOrGlobal, UnknownPreference,
         false},
        {UnknownPreference, "UnknownPreference", PreferenceScope_UserOrGlobal, UnknownPreference, false},
        {200, "UnknownPreference", PreferenceScope_UserOrGlobal, UnknownPreference, false},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.id);
        PreferenceId id = static_cast<PreferenceId>(c.id);
        EXPECT_EQ(PreferenceBase::getPreferenceNameFromId(id), c.name);
        EXPECT_EQ(PreferenceBase::getPreferenceScopeFromId(id), c.scope);
        EXPECT_EQ(PreferenceBase::getParentId(id), c.parent);
        // Having UnknownPreference as parent is not enough to be top level: the absent and
        // out-of-range rows have it too and still expect false.
        EXPECT_EQ(PreferenceBase::isParentPreference(id), c.topLevel);
    }
    EXPECT_TRUE(PreferenceBase::isPreferenceDefined(EnablePostSBLOnConnectScript));

    struct AttributeCase {
        const char* name;
        PreferenceAttribute attribute;
    };
    const std::vector<AttributeCase> attributes = {
        {"Available", Available},
        {"UserControllable", UserControllable},
        {"UserControlAllowed", UserControlAllowed},
        {"PostAuthVerification", PostAuthVerification},
        {"available", UnknownAttribute},
        {"", UnknownAttribute},
    };
    for (const auto& c : attributes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreferenceBase::getAttributeIdFromName(c.name), c.attribute);
        // The unknown attribute has no way back: "available" and the empty name both lead to it,
        // and its own name is checked once after the loop.
        if (c.attribute != UnknownAttribute) {
            EXPECT_EQ(PreferenceBase::getAttributeNameFromId(c.attribute), c.name);
        }
    }
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(UnknownAttribute), "UnknownAttribute");
}

TEST(PreferenceObjectTest, MadeFromTheTableOnlyForThisPlatform)
{
    // The sentinel, a preference absent on this platform and an id beyond the table each give
    // null, so callers must check the result before using it.
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(UnknownPreference), nullptr);
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(DeviceLockRequired), nullptr);
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(static_cast<PreferenceId>(500)), nullptr);

    std::unique_ptr<Preference> keychain(PreferenceBase::createPreferenceFromId(CertificateStoreMac));
    ASSERT_NE(keychain, nullptr);
    EXPECT_EQ(keychain->getPreferenceId(), CertificateStoreMac);
    EXPECT_EQ(keychain->getPromptEntry().getPromptName(), "CertificateStoreMac");
    EXPECT_EQ(keychain->getPromptEntry().getPromptLabel(), "Default keychain");
    EXPECT_EQ(keychain->getPromptEntry().getPromptType(), Prompt_Combo);
    // The list holds labels, while getPreferenceValue below returns the matching option value from
    // the table.
    EXPECT_EQ(Options(*keychain), (std::list<std::string>{"All", "Login", "System"}));
    EXPECT_EQ(keychain->getPreferenceValue(), "All");
    EXPECT_EQ(keychain->getPreferenceScope(), PreferenceScope_User);
    for (PreferenceAttribute a : {Available, UserControllable, UserControlAllowed, PostAuthVerification}) {
        EXPECT_FALSE(keychain->getPreferenceAttribute(a));
    }

    std::unique_ptr<Preference> autoConnect(PreferenceBase::createPreferenceFromId(AutoConnectOnStart));
    EXPECT_TRUE(autoConnect->getPreferenceAttribute(Available));
    EXPECT_TRUE(autoConnect->getPreferenceAttribute(UserControllable));
    EXPECT_TRUE(autoConnect->getPreferenceAttribute(UserControlAllowed));
    EXPECT_FALSE(autoConnect->getPreferenceAttribute(PostAuthVerification));

    // Options in the byte order of their labels, not the table's order.
    std::unique_ptr<Preference> proxy(PreferenceBase::createPreferenceFromId(ProxySettings));
    EXPECT_EQ(Options(*proxy), (std::list<std::string>{"Ignore Proxy", "Native", "Override"}));
    EXPECT_EQ(proxy->getPreferenceValue(), "Native");
}

TEST(PreferenceObjectTest, ValuesByKind)
{
    // One row sets text on a fresh preference and gives both views of the result: what the prompt
    // entry holds and what getPreferenceValue makes of it.
    struct Case {
        PreferenceId id;
        std::string text;
        bool accepted;
        std::string stored;  // in the prompt field
        std::string value;  // getPreferenceValue
    };
    // A choice accepts an option's value or its label, keeps the label in the prompt and
    // translates it back on reading. Setting "DisconnectOnSuspend" thus stores "Do not reconnect"
    // and reads "DisconnectOnSuspend". Refused text such as "Sleep" or "yes" leaves the default in
    // place.
    const std::vector<Case> cases = {
        {AutoReconnectBehavior, "", false, "Reconnect", "ReconnectAfterResume"},
        {AutoReconnectBehavior, "DisconnectOnSuspend", true, "Do not reconnect", "DisconnectOnSuspend"},
        {AutoReconnectBehavior, "Do not reconnect", true, "Do not reconnect", "DisconnectOnSuspend"},
        {AutoReconnectBehavior, "Sleep", false, "Reconnect", "ReconnectAfterResume"},
        {ServiceDisable, "true", true, "true", "true"},
        {ServiceDisable, "yes", false, "false", "false"},
        {ServiceDisable, "TRUE", false, "false", "false"},
        {TrustedDNSDomains, "corp.example", true, "corp.example", "corp.example"},
        {CaptivePortalRemediationTimeout, "", true, "", ""},
        {IPProtocolSupport, "IPv6,IPv4", true, "IPv6,IPv4", "IPv6,IPv4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PreferenceBase::getPreferenceNameFromId(c.id) + " <- " + c.text);
        std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(c.id));
        ASSERT_NE(p, nullptr);
        // A row with empty text that is not accepted makes no call and shows the untouched
        // default. Empty text marked as accepted, as for CaptivePortalRemediationTimeout, does go
        // through the setter.
        if (!c.text.empty() || c.accepted) {
            EXPECT_EQ(p->setPreferenceValue(c.text), c.accepted);
        }
        EXPECT_EQ(p->getPromptEntry().getValue(), c.stored);
        EXPECT_EQ(p->getPreferenceValue(), c.value);
    }
}

TEST(PreferenceObjectTest, AttributesChildrenAndCopies)
{
    std::unique_ptr<Preference> parent(PreferenceBase::createPreferenceFromId(AutoReconnect));
    ScopedLogCapture capture;
    parent->setPreferenceAttribute(Available, true);
    EXPECT_TRUE(parent->getPreferenceAttribute(Available));
    // An unknown attribute is logged instead of stored, and reading it back gives false.
    parent->setPreferenceAttribute(UnknownAttribute, true);
    EXPECT_FALSE(parent->getPreferenceAttribute(UnknownAttribute));
    EXPECT_TRUE(capture.logger().Contains("setPreferenceAttribute"));
    EXPECT_TRUE(capture.logger().Contains("getPreferenceAttribute"));

    // Made under a parent, a preference lists itself there.
    Preference child(AutoReconnectBehavior, "Upon waking from sleep mode:", Prompt_Combo,
                     "DisconnectOnSuspend", nullptr, parent.get());
    EXPECT_EQ(parent->getChildren(), std::list<Preference*>{&child});
    // Adding does not look for duplicates, so the child is now listed twice. Removing a preference
    // that is not in the list changes nothing, and removing the child takes out both entries: the
    // size goes 1, 2, 2, 0.
    parent->addChildPreference(&child);
    Preference other(AutoUpdate, "x", Prompt_Checkbox, "true", nullptr, nullptr);
    parent->removeChildPreference(&other);
    EXPECT_EQ(parent->getChildren().size(), 2u);
    parent->removeChildPreference(&child);
    EXPECT_TRUE(parent->getChildren().empty());

    // Gives the source a child again, so that the empty list in the copy shows children are left
    // behind, not that there were none.
    parent->addChildPreference(&child);
    ASSERT_TRUE(parent->setPreferenceValue("false"));
    Preference copy(*parent);
    EXPECT_TRUE(copy.getChildren().empty());
    EXPECT_EQ(copy.getPreferenceId(), AutoReconnect);
    EXPECT_EQ(copy.getPreferenceValue(), "false");
    EXPECT_TRUE(copy.getPreferenceAttribute(Available));
    EXPECT_TRUE(copy.getPreferenceAttribute(PostAuthVerification));
    // The copy owns a prompt entry of its own, so the value set on it next must not reach the
    // original.
    EXPECT_NE(&copy.getPromptEntry(), &parent->getPromptEntry());
    ASSERT_TRUE(copy.setPreferenceValue("true"));
    EXPECT_EQ(parent->getPreferenceValue(), "false");

    // Assignment drops the target's own children and takes none.
    Preference target(*parent);
    // The child is a local object, so the assignment may only unlink it from the target, not
    // delete it.
    target.addChildPreference(&child);
    target = other;
    EXPECT_TRUE(target.getChildren().empty());
    EXPECT_EQ(target.getPreferenceId(), AutoUpdate);
    // child is declared after parent and is destroyed first, so it is unlinked here to keep parent
    // from holding a pointer to a dead object.
    parent->removeChildPreference(&child);
}

class PreferenceCatalogTest : public GermanCatalogFixture {};

TEST_F(PreferenceCatalogTest, LabelsAndOptionLabelsAreTranslatedValuesAreNot)
{
    // The catalog is written before any preference is made, as the checks expect translated texts
    // in the prompt entries from the start.
    WriteGerman({{"Upon waking from sleep mode:", "Beim Aufwachen aus dem Ruhezustand:", "", {}},
                 {"Do not reconnect", "Nicht neu verbinden", "", {}},
                 {"Reconnect", "Neu verbinden", "", {}},
                 {"PPP Exclusion:", "PPP-Ausschluss:", "", {}},
                 // Two option labels with one translation: the later option wins.
                 {"Automatic", "Auto", "", {}},
                 {"Disable", "Auto", "", {}},
                 {"Enable scripting", "Skripte zulassen", "", {}}});

    std::unique_ptr<Preference> behavior(PreferenceBase::createPreferenceFromId(AutoReconnectBehavior));
    EXPECT_EQ(behavior->getPromptEntry().getPromptLabel(), "Beim Aufwachen aus dem Ruhezustand:");
    // Sorting uses the translated labels, so the order flips: in English "Do not reconnect" comes
    // before "Reconnect", in German "Neu verbinden" comes first.
    EXPECT_EQ(Options(*behavior), (std::list<std::string>{"Neu verbinden", "Nicht neu verbinden"}));
    EXPECT_EQ(behavior->getPromptEntry().getValue(), "Neu verbinden");
    EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
    // The table's value works in any language, while a label is accepted only in the language the
    // options were built with.
    ASSERT_TRUE(behavior->setPreferenceValue("DisconnectOnSuspend"));
    EXPECT_EQ(behavior->getPromptEntry().getValue(), "Nicht neu verbinden");
    EXPECT_EQ(behavior->getPreferenceValue(), "DisconnectOnSuspend");
    EXPECT_TRUE(behavior->setPreferenceValue("Neu verbinden"));
    EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
    EXPECT_FALSE(behavior->setPreferenceValue("Do not reconnect"));  // the English label is no option now

    std::unique_ptr<Preference> ppp(PreferenceBase::createPreferenceFromId(PPPExclusion));
    EXPECT_EQ(ppp->getPromptEntry().getPromptLabel(), "PPP-Ausschluss:");
    // Three options shrink to two, because the label is the key that leads back to a value and
    // "Auto" can lead to only one.
    EXPECT_EQ(Options(*ppp), (std::list<std::string>{"Auto", "Override"}));
    EXPECT_EQ(ppp->getPromptEntry().getValue(), "Auto");
    // The default is Disable, shown as "Auto". Since the later option owns that label, it reads
    // back as "Disable" and the default survives the clash.
    EXPECT_EQ(ppp->getPreferenceValue(), "Disable");
    // The option that lost its label to the later one can no longer be chosen by this text either.
    EXPECT_FALSE(ppp->setPreferenceValue("Automatic"));

    // Names and checkbox options are never translated.
    std::unique_ptr<Preference> scripting(PreferenceBase::createPreferenceFromId(EnableScripting));
    EXPECT_EQ(scripting->getPromptEntry().getPromptLabel(), "Skripte zulassen");
    EXPECT_EQ(scripting->getPromptEntry().getPromptName(), "EnableScripting");
    EXPECT_EQ(Options(*scripting), (std::list<std::string>{"false", "true"}));
}

}  // namespace
