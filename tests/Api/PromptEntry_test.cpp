/*
 * Checks how a prompt field stores, submits, clears, copies and finally releases its value,
 * depending on its kind. Choice fields store a label and submit the value mapped to it, while the
 * other kinds submit what they store. Most tests run a table of cases through a fresh entry each.
 * The wipe tests use a probe on the program's memory operators: a test watches the buffer of a
 * value, lets the entry release it, and then asks whether the bytes had been zeroed. The watch has
 * to be placed before the step that releases the buffer.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/PromptEntry.h"
#include "support/FreedBytesProbe.h"

// The wipe tests of this program watch the buffers that values owned.
FREED_BYTES_PROBE_DEFINE_OPERATORS()

namespace {

// Maps the label shown to the value submitted. Staff is written first on purpose of the order
// checks: the options come back sorted, with Guest in front.
const PromptEntryBase::LabelValueMap kGroups = {{"Staff", "staff-group"}, {"Guest", "guest-group"}};

// Long enough to live outside the string object, in a block of its own.
const std::string kEntrySecret = "correct horse battery staple 0123456789";
// 117 characters against 39, so a buffer sized for the short secret cannot take it and a
// replacement needs a new block. It is built from the constant above and must stay below it,
// because initialization follows the order of definition.
const std::string kLongerSecret = kEntrySecret + kEntrySecret + kEntrySecret;

struct ConstructionCase {
    const char* name;
    PromptType type;
    PromptEntryBase::LabelValueMap options;
    // Compared as a list, so the order counts as well as the content.
    std::list<std::string> expectedOptions;
};

TEST(PromptEntryTest, OptionsExistOnlyForChoiceKinds)
{
    const std::vector<ConstructionCase> cases = {
        {"checkbox ignores given options", Prompt_Checkbox, {{"yes", "1"}}, {"false", "true"}},
        {"checkbox without options", Prompt_Checkbox, {}, {"false", "true"}},
        {"combo in label byte order", Prompt_Combo, kGroups, {"Guest", "Staff"}},
        {"input drops options", Prompt_Input, kGroups, {}},
        {"password drops options", Prompt_Password, kGroups, {}},
        {"banner drops options", Prompt_Banner, kGroups, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor does not hold the initial value against the options: a checkbox created
        // with Staff keeps it, although its only options are false and true.
        PromptEntry entry("field", "Field:", c.type, "Staff", c.options);
        EXPECT_EQ(entry.getValueOptions(), c.expectedOptions);
        // Without a label map the stored value is what is submitted.
        EXPECT_EQ(entry.getTrueValue(), c.type == Prompt_Combo ? "staff-group" : "Staff");
    }
    // The given mapping of true to 1 has no effect. A checkbox submits its label, so the result is
    // true and not 1.
    PromptEntry checkbox("box", "Box", Prompt_Checkbox, "false", {{"true", "1"}});
    ASSERT_TRUE(checkbox.setValue("true"));
    EXPECT_EQ(checkbox.getTrueValue(), "true");
}

struct SetValueCase {
    const char* name;
    PromptType type;
    PromptEntryBase::LabelValueMap options;
    std::string initial;
    std::string text;
    bool accepted;
    std::string value;  // stored afterwards
    std::string trueValue;  // submitted afterwards
};

// A choice field accepts a label or a submitted value and always stores the label: staff-group is
// stored as Staff and submitted as staff-group again. Refused text leaves the previous value
// standing. Banner and header refuse even the text they already hold, and so does a kind the entry
// does not know, here the number 8.
TEST(PromptEntryTest, SetValueFollowsTheRulesOfEachKind)
{
    const std::vector<SetValueCase> cases = {
        {"combo label", Prompt_Combo, kGroups, "Staff", "Guest", true, "Guest", "guest-group"},
        {"combo value stored as label", Prompt_Combo, kGroups, "Guest", "staff-group", true, "Staff",
         "staff-group"},
        {"combo unknown text", Prompt_Combo, kGroups, "Guest", "Visitors", false, "Guest", "guest-group"},
        {"combo without options", Prompt_Combo, {}, "", "anything", false, "", ""},
        {"banner refuses its own value",
         Prompt_Banner,
         {},
         "Welcome",
         "Welcome",
         false,
         "Welcome",
         "Welcome"},
        {"header refuses its own value", Prompt_Header, {}, "State", "State", false, "State", "State"},
        {"password takes the empty text", Prompt_Password, {}, "secret", "", true, "", ""},
        {"input takes any text", Prompt_Input, {}, "", "alice", true, "alice", "alice"},
        {"hidden takes text though read-only", Prompt_Hidden, {}, "a", "b", true, "b", "b"},
        {"sso token takes text", Prompt_SsoToken, {}, "", "tok", true, "tok", "tok"},
        {"checkbox label", Prompt_Checkbox, {}, "false", "true", true, "true", "true"},
        {"checkbox other text", Prompt_Checkbox, {}, "false", "yes", false, "false", "false"},
        {"unknown kind", static_cast<PromptType>(8), {}, "old", "new", false, "old", "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PromptEntry entry("field", "Field:", c.type, c.initial, c.options);
        EXPECT_EQ(entry.setValue(c.text), c.accepted);
        EXPECT_EQ(entry.getValue(), c.value);
        EXPECT_EQ(entry.getTrueValue(), c.trueValue);
    }
}

TEST(PromptEntryTest, ReadOnlyAndClearValueByKind)
{
    struct Case {
        PromptType type;
        bool readOnly;
        bool cleared;  // clearValue on a non-empty value
    };
    // Being read-only and being clearable are separate matters. A hidden field is read-only and
    // still cleared, while a combo or checkbox can be edited but keeps its value.
    const std::vector<Case> cases = {
        {Prompt_Input, false, true},     {Prompt_Password, false, true}, {Prompt_Banner, true, false},
        {Prompt_Combo, false, false},    {Prompt_Header, true, false},   {Prompt_Hidden, true, true},
        {Prompt_Checkbox, false, false}, {Prompt_SsoToken, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The text true is both the value and an offered option, so one construction suits the
        // choice kinds and the free-text kinds alike.
        PromptEntry entry("field", "Field:", c.type, "true", {{"true", "true"}});
        EXPECT_EQ(entry.isReadOnly(), c.readOnly);
        EXPECT_EQ(entry.clearValue(), c.cleared);
        EXPECT_EQ(entry.getValue(), c.cleared ? "" : "true");
        EXPECT_FALSE(entry.clearValue());  // nothing left to wipe, or nothing that is wiped
    }
}

TEST(PromptEntryTest, GroupAttributesFallBackToTheDefaults)
{
    PromptEntry group(PromptEntry::GroupList, "Group:", Prompt_Combo, "Staff", kGroups);
    // No attributes have been set yet, so even a label that exists among the options gets the
    // defaults.
    const PromptEntryBase::GroupAttributes& none = group.getGroupAttributes("Staff");
    EXPECT_TRUE(none.aaaRequired);
    EXPECT_FALSE(none.tokenAuthentication);
    EXPECT_TRUE(none.usernameEditable);
    EXPECT_EQ(none.username, "");
    EXPECT_TRUE(none.secondaryUsernameEditable);
    EXPECT_EQ(none.secondaryUsername, "");
    EXPECT_FALSE(none.secondAuthentication);

    PromptEntryBase::GroupAttributeMap groups;
    // Indexing creates the Guest entry with default attributes first, and then only the named
    // fields are changed.
    groups["Guest"].aaaRequired = false;
    groups["Guest"].username = "guest";
    group.setGroupAttributeMap(groups);
    // Changes the caller's map after it was handed over. The entry must still answer guest, which
    // proves that it keeps a copy of its own.
    groups["Guest"].username = "changed after the copy";
    EXPECT_EQ(group.GetGroupAttributesCount(), 1u);
    EXPECT_FALSE(group.getGroupAttributes("Guest").aaaRequired);
    EXPECT_EQ(group.getGroupAttributes("Guest").username, "guest");
    // Keyed by label: the submitted value finds nothing.
    EXPECT_TRUE(group.getGroupAttributes("guest-group").aaaRequired);

    PromptEntryBase::GroupAttributeMap target = {{"Old", {}}};
    // The target is replaced and not merged: its Old entry is gone and only Guest is left.
    PromptEntryBase::copyGroupAttributeMap(groups, target);
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(target.count("Guest"), 1u);
}

// The copy is changed in three ways, by a new value, by an emptied attribute map and by
// assignment, and after that the source must still show its original state.
TEST(PromptEntryTest, CopiesOwnTheirValuesMapsAndAttributes)
{
    PromptEntry source(PromptEntry::GroupList, "Group:", Prompt_Combo, "Staff", kGroups);
    PromptEntryBase::GroupAttributeMap groups;
    groups["Guest"].aaaRequired = false;
    source.setGroupAttributeMap(groups);
    PromptEntryBase::SingleAttributes single;
    single.ssoUrl = "https://sso.example/login";
    single.externalBrowser = true;
    source.setSingleAttributes(single);
    source.setEntryGroup(true);
    source.setEnabled(false);

    PromptEntry copy(source);
    EXPECT_EQ(copy.getValueOptions(), source.getValueOptions());
    EXPECT_FALSE(copy.getGroupAttributes("Guest").aaaRequired);
    EXPECT_EQ(copy.getSingleAttributes().ssoUrl, single.ssoUrl);
    EXPECT_TRUE(copy.getSingleAttributes().externalBrowser);
    EXPECT_TRUE(copy.isEntryGroup());
    EXPECT_FALSE(copy.isEnabled());

    ASSERT_TRUE(copy.setValue("guest-group"));
    copy.setGroupAttributeMap({});
    // Assignment replaces the options as a whole, so neither Guest nor Staff is left over beside
    // A.
    copy = PromptEntry("other", "Other:", Prompt_Combo, "A", {{"A", "a"}});
    EXPECT_EQ(copy.getValueOptions(), std::list<std::string>{"A"});
    EXPECT_EQ(source.getValue(), "Staff");
    EXPECT_EQ(source.getValueOptions(), (std::list<std::string>{"Guest", "Staff"}));
    EXPECT_FALSE(source.getGroupAttributes("Guest").aaaRequired);

    PromptEntry secret("password", "Password:", Prompt_Password, kEntrySecret);
    PromptEntry secretCopy(secret);
    // Compares the addresses of the buffers and not the text. With a shared buffer, clearing the
    // copy would wipe the source as well.
    EXPECT_NE(secretCopy.getValue().data(), secret.getValue().data());
    secretCopy.clearValue();
    EXPECT_EQ(secret.getValue(), kEntrySecret);
    // The reference turns the next line into a self-assignment. An assignment that wiped the old
    // value before reading the new one would lose the secret here.
    const PromptEntry& alias = secret;
    secret = alias;  // assigning to itself keeps the value
    EXPECT_EQ(secret.getValue(), kEntrySecret);
}

// Each step watches the buffer the secret value owns and then lets it go.
TEST(PromptEntryTest, FreeTextValuesAreZeroedBeforeTheirBufferIsReleased)
{
    // These are the four kinds that hold free text, the same ones whose value clearValue removes.
    for (PromptType type : {Prompt_Input, Prompt_Password, Prompt_Hidden, Prompt_SsoToken}) {
        SCOPED_TRACE(static_cast<int>(type));
        // Replaced by a longer text: the old buffer goes.
        PromptEntry entry("field", "Field:", type, kEntrySecret);
        // The address is taken while the entry still holds the short secret; after setValue the
        // entry points to another block.
        freedprobe::Watch(entry.getValue().data(), kEntrySecret.size());
        ASSERT_TRUE(entry.setValue(kLongerSecret));
        EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);

        // Cleared, then destroyed.
        auto cleared = std::make_unique<PromptEntry>("field", "Field:", type, kEntrySecret);
        // Watched before clearing, since the entry may have nothing of the old buffer to point to
        // afterwards. The entry is then destroyed so that the buffer is released for certain,
        // whether or not clearValue already did so.
        freedprobe::Watch(cleared->getValue().data(), kEntrySecret.size());
        ASSERT_TRUE(cleared->clearValue());
        cleared.reset();
        EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);

        // Destroyed holding the value.
        auto destroyed = std::make_unique<PromptEntry>("field", "Field:", type, kEntrySecret);
        // No call clears the value here, so the destructor alone has to zero it.
        freedprobe::Watch(destroyed->getValue().data(), kEntrySecret.size());
        destroyed.reset();
        EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);
    }
}

// A password field that is assigned a choice field's contents still loses
// its secret through a wipe.
TEST(PromptEntryTest, AssignmentWipesTheFreeTextValueItReplaces)
{
    PromptEntry target("password", "Password:", Prompt_Password, kEntrySecret);
    freedprobe::Watch(target.getValue().data(), kEntrySecret.size());
    // The new contents are longer than the old buffer, which forces its release. The wipe has to
    // go by the kind the field had before: a combo value is not wiped, so adopting the new kind
    // first would let the password go unzeroed.
    target = PromptEntry("group", "Group:", Prompt_Combo, kLongerSecret, {{kLongerSecret, "x"}});
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);
    EXPECT_EQ(target.getPromptType(), Prompt_Combo);
    EXPECT_EQ(target.getTrueValue(), "x");
}

// The probe must see a release that was not wiped, or the tests above prove
// nothing.
TEST(PromptEntryTest, ProbeSeesAnUnwipedRelease)
{
    // A combo value is not wiped on release, which makes it the counterexample. It holds the same
    // secret as the tests above, so the buffer is again a block the probe can watch.
    auto combo = std::make_unique<PromptEntry>("group", "Group:", Prompt_Combo, kEntrySecret);
    freedprobe::Watch(combo->getValue().data(), kEntrySecret.size());
    combo.reset();
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::NotWiped);
}

}  // namespace
