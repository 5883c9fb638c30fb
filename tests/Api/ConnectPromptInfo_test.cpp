/*
 * Checks the prompt screen object: when it counts as valid or empty, which message it shows, how
 * its field list behaves, and how a chosen group reshapes the credential fields. Most tests build
 * a screen, hand it fields made by PromptField, change one thing at a time and read the result
 * back through the getters. The group tests share a fixture whose SetUp fills one screen, and one
 * test calls that SetUp again between its cases. Two tests look beyond the getters: one watches
 * the memory a password occupied, and one writes a German catalog, which has to be in place before
 * the screen is constructed.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectPromptInfo.h"
#include "GermanCatalogFixture.h"
#include "support/CapturingLogger.h"
#include "support/FreedBytesProbe.h"

namespace {

// The untranslated notice shown for a group that needs no typed credentials. The catalog test at
// the end uses the same text as the key of its German entry, so the two must stay identical.
const char kCertNotice[] = "Your client certificate will be used for authentication";
// At 39 characters this is longer than the inline buffer of the common std::string
// implementations, so the characters sit in a heap block of their own. The wipe test needs such a
// block to watch; a short value like "pw" would usually lie inside the string object itself.
const std::string kSecret = "correct horse battery staple 0123456789";

// Builds a field whose label is its name plus a colon, for example "username" with the label
// "username:". The raw pointer goes to addPromptEntry or insertPromptEntry and no test deletes it,
// as the screen disposes of its fields on reset and on destruction.
PromptEntry* PromptField(const std::string& name, PromptType type, const std::string& value = "")
{
    return new PromptEntry(name, name + ":", type, value);
}

// Gives the names in list order with duplicates kept, so a comparison checks order and count
// together. The strings are copies and stay usable after the screen has changed.
std::vector<std::string> Names(const ConnectPromptInfoBase& screen)
{
    std::vector<std::string> names;
    for (const PromptEntry* entry : screen.getListPromptEntry()) {
        names.push_back(entry->getPromptName());
    }
    return names;
}

// A screen without a kind is valid even though it is empty. Once it has a kind it needs something
// to show, and the enrollment flag or a message is enough for that.
TEST(ConnectPromptInfoTest, NewScreenIsValidAndEmptyUntilItHasAKind)
{
    ConnectPromptInfo screen("Connect");
    EXPECT_TRUE(screen.valid());
    EXPECT_TRUE(screen.isEmpty());
    EXPECT_EQ(screen.getConnectPromptType(), ConnectPrompt_None);
    screen.setConnectPromptType(ConnectPrompt_Credentials);
    // Credentials with no field, no message and no enrollment flag leaves nothing to present, so
    // the screen turns invalid.
    EXPECT_FALSE(screen.valid());
    screen.setHasEnrollmentCA(true);
    EXPECT_TRUE(screen.valid());
    // The flag is withdrawn before the message is set, so that the last check proves the message
    // is enough on its own.
    screen.setHasEnrollmentCA(false);
    screen.setMessage("Please log in.");
    EXPECT_TRUE(screen.valid());
}

// Emptiness is about fields the user can fill in, not about the length of the list: four fields
// are present and the screen still counts as empty.
TEST(ConnectPromptInfoTest, OnlyEnabledVisibleFillableFieldsMakeAScreenNonEmpty)
{
    ConnectPromptInfo screen("OK");
    screen.addPromptEntry(PromptField(PromptEntry::Banner, Prompt_Banner, "Welcome"));
    screen.addPromptEntry(PromptField(PromptEntry::NetAccess, Prompt_Header, "Network Access: Blocked"));
    // The hidden field and the checkbox below both carry values, which shows that having a value
    // does not make a field count.
    screen.addPromptEntry(PromptField("token", Prompt_Hidden, "x"));
    screen.addPromptEntry(PromptField("remember", Prompt_Checkbox, "false"));
    EXPECT_TRUE(screen.isEmpty());

    // The pointer is kept after the hand-over and stays good while the screen holds the field.
    // Changes made through it below are seen by the screen at once, as nothing was copied.
    PromptEntry* password = PromptField(PromptEntry::Password, Prompt_Password);
    screen.addPromptEntry(password);
    // The password has no value yet. It counts because it could be filled in.
    EXPECT_FALSE(screen.isEmpty());
    password->setEnabled(false);
    EXPECT_TRUE(screen.isEmpty());
    // Enabled again before it is hidden, so that the next check rests on visibility alone.
    password->setEnabled(true);
    password->setVisible(false);
    EXPECT_TRUE(screen.isEmpty());
}

// Three texts compete for getMessage(): the normal message, the error text while an error is set,
// and the certificate notice once the chosen group asks for no credentials.
TEST(ConnectPromptInfoTest, MessageDependsOnTheErrorAndTheChosenGroup)
{
    ConnectPromptInfo screen("Connect");
    screen.setMessage("Please log in.");
    // An error number without an error text changes nothing in the message; both are needed before
    // the error text replaces it.
    screen.setAuthenticationError(5);
    EXPECT_TRUE(screen.hasAuthenticationError());
    EXPECT_EQ(screen.getMessage(), "Please log in.");
    screen.setAuthenticationErrorMessage("Login failed.");
    EXPECT_EQ(screen.getMessage(), "Login failed.");
    // Setting the number to 0 ends the error, and the normal message is back without being set
    // again.
    screen.setAuthenticationError(0);
    EXPECT_EQ(screen.getMessage(), "Please log in.");

    PromptEntry* group =
        new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "Cert", {{"Cert", "c"}});
    PromptEntryBase::GroupAttributeMap groups;
    // The subscript creates the "Cert" entry with default attributes, and one of them is then
    // changed. The key is the option's label, the same text as the field's value.
    groups["Cert"].aaaRequired = false;
    group->setGroupAttributeMap(groups);
    screen.addPromptEntry(group);
    // "Please log in." is still stored at this point; the notice takes precedence over it because
    // the selected group has aaaRequired off.
    EXPECT_EQ(screen.getMessage(), kCertNotice);
}

// Lookup by name and lookup by type go in opposite directions when there are duplicates: the name
// finds the last field added, the type finds the first in the list.
TEST(ConnectPromptInfoTest, FieldListOrderLookupsAndRemoval)
{
    ConnectPromptInfo screen("Connect");
    screen.addPromptEntry(PromptField(PromptEntry::Username, Prompt_Input, "first"));
    screen.addPromptEntry(PromptField(PromptEntry::Password, Prompt_Password));
    // Inserting puts the field at the front, unlike adding, which is why "banner" comes before
    // "username" below.
    screen.insertPromptEntry(PromptField(PromptEntry::Banner, Prompt_Banner));
    // Starts with an element already in the list, to show that getListPromptNames appends and does
    // not clear what the caller passed.
    std::list<std::string> names = {"kept"};
    screen.getListPromptNames(names);
    EXPECT_EQ(names, (std::list<std::string>{"kept", "banner", "username", "password"}));

    // A second field of the same name is accepted beside the first, not in place of it: "first" is
    // still found by type a few lines further down.
    screen.addPromptEntry(PromptField(PromptEntry::Username, Prompt_Input, "second"));
    // Stops the test on null, because the next line dereferences the result.
    ASSERT_NE(screen.getPromptEntry(PromptEntry::Username), nullptr);
    EXPECT_EQ(screen.getPromptEntry(PromptEntry::Username)->getValue(), "second");
    EXPECT_EQ(screen.getPromptEntry("absent"), nullptr);
    EXPECT_EQ(screen.getFirstPromptEntryOfType(Prompt_Input)->getValue(), "first");
    EXPECT_EQ(screen.getFirstPromptEntryOfType(Prompt_SsoToken), nullptr);

    // The two password fields are b and d with c between them, so a removal that stopped at the
    // first match, or skipped an element after erasing, would show in the names.
    ConnectPromptInfo kinds("Connect");
    kinds.addPromptEntry(PromptField("a", Prompt_Input));
    kinds.addPromptEntry(PromptField("b", Prompt_Password));
    kinds.addPromptEntry(PromptField("c", Prompt_Combo));
    kinds.addPromptEntry(PromptField("d", Prompt_Password));
    kinds.removeMatchingPromptEntry(Prompt_Password);
    EXPECT_EQ(Names(kinds), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(kinds.countPromptEntry(), 2u);
}

// The text has one line per field name, joined by a newline with none at the end. For a combo the
// "true value" is the selected option's value, so "Staff" gives "staff-group"; for an input it
// repeats the value.
TEST(ConnectPromptInfoTest, ToStringShowsTheLastFieldOfEachName)
{
    ConnectPromptInfo screen("Connect");
    EXPECT_EQ(screen.toString(), "");
    screen.addPromptEntry(
        new PromptEntry("group", "Group:", Prompt_Combo, "Staff", {{"Staff", "staff-group"}}));
    // Same name, different label and value: only "Name:" with "new" may appear in the text.
    screen.addPromptEntry(new PromptEntry("user", "User:", Prompt_Input, "old"));
    screen.addPromptEntry(new PromptEntry("user", "Name:", Prompt_Input, "new"));
    EXPECT_EQ(screen.toString(),
              "label: Group:\tvalue: Staff\ttrue value: staff-group\n"
              "label: Name:\tvalue: new\ttrue value: new");
}

// The choice goes by field type, so the secondary password is emptied along with the first one,
// while the fields themselves stay in the list.
TEST(ConnectPromptInfoTest, ClearPasswordDataWipesOnlyPasswords)
{
    ConnectPromptInfo screen("Connect");
    screen.addPromptEntry(PromptField(PromptEntry::Username, Prompt_Input, "alice"));
    screen.addPromptEntry(PromptField(PromptEntry::Password, Prompt_Password, "pw"));
    screen.addPromptEntry(PromptField(PromptEntry::SecondaryPassword, Prompt_Password, "pw2"));
    screen.clearPasswordData();
    EXPECT_EQ(screen.getPromptEntry(PromptEntry::Username)->getValue(), "alice");
    EXPECT_EQ(screen.getPromptEntry(PromptEntry::Password)->getValue(), "");
    EXPECT_EQ(screen.getPromptEntry(PromptEntry::SecondaryPassword)->getValue(), "");
}

// Sets each property to something other than its starting value, so that a property forgotten by
// reset would show. Two are meant to survive: auto-submit and the response error.
TEST(ConnectPromptInfoTest, ResetKeepsAutoSubmitAndRestoresTheButton)
{
    ConnectPromptInfo screen("Connect");
    screen.addPromptEntry(PromptField(PromptEntry::Password, Prompt_Password, "pw"));
    screen.setConnectPromptType(ConnectPrompt_Proxy);
    screen.setSubmitButtonName("Retry");
    screen.setMessage("msg");
    screen.setAuthenticationError(3);
    screen.setAuthenticationErrorMessage("bad");
    screen.setCanceled(true);
    screen.setHasEnrollmentCA(true);
    screen.setUseEnrollmentCA(true);
    screen.setAgentRequest(true);
    screen.setAutoSubmit(true);
    screen.setResponseError(UserResponseError_Aborted);

    screen.reset();
    EXPECT_EQ(screen.countPromptEntry(), 0u);
    EXPECT_EQ(screen.getConnectPromptType(), ConnectPrompt_None);
    // Goes back to the name given to the constructor, not to the "Retry" set later.
    EXPECT_EQ(screen.getSubmitButtonName(), "Connect");
    EXPECT_EQ(screen.getMessage(), "");
    EXPECT_FALSE(screen.hasAuthenticationError());
    EXPECT_EQ(screen.getAuthenticationErrorMessage(), "");
    EXPECT_FALSE(screen.isCanceled());
    EXPECT_FALSE(screen.hasEnrollmentCA());
    EXPECT_FALSE(screen.useEnrollmentCA());
    EXPECT_FALSE(screen.isAgentRequest());
    EXPECT_TRUE(screen.isAutoSubmit());
    EXPECT_EQ(screen.getResponseError(), UserResponseError_Aborted);
}

// Copies are deep: both the copy constructor and assignment must give the new screen fields of its
// own, or destroying one screen would leave the other with dangling pointers.
TEST(ConnectPromptInfoTest, CopiesHoldTheirOwnFields)
{
    auto source = std::make_unique<ConnectPromptInfo>("Connect");
    source->addPromptEntry(PromptField(PromptEntry::Username, Prompt_Input, "alice"));
    source->setMessage("Please log in.");
    source->setSubmitButtonName("Login");
    source->setConnectPromptType(ConnectPrompt_Credentials);
    source->setAutoSubmit(true);
    source->setUseEnrollmentCA(true);

    auto copy = std::make_unique<ConnectPromptInfo>(*source);
    EXPECT_EQ(copy->getMessage(), "Please log in.");
    EXPECT_EQ(copy->getSubmitButtonName(), "Login");
    EXPECT_EQ(copy->getConnectPromptType(), ConnectPrompt_Credentials);
    EXPECT_TRUE(copy->isAutoSubmit());
    EXPECT_TRUE(copy->useEnrollmentCA());
    // Compares the addresses of the two fields, not their contents. Stops the test if they are the
    // same object, as the steps below would then change the source.
    ASSERT_NE(copy->getPromptEntry(PromptEntry::Username), source->getPromptEntry(PromptEntry::Username));
    copy->getPromptEntry(PromptEntry::Username)->setValue("mallory");
    EXPECT_EQ(source->getPromptEntry(PromptEntry::Username)->getValue(), "alice");
    // This is unique_ptr's reset and destroys the copy; it is not the screen's own reset().
    // Reading the source afterwards shows that its field was not freed along with the copy.
    copy.reset();
    EXPECT_EQ(source->getPromptEntry(PromptEntry::Username)->getValue(), "alice");

    // Assignment replaces the target's fields with copies and takes the
    // default button name too.
    ConnectPromptInfo target("Other");
    target.addPromptEntry(PromptField("stale", Prompt_Input, "x"));
    target = *source;
    EXPECT_EQ(Names(target), std::vector<std::string>{PromptEntry::Username});
    // Here reset() is the screen's own. It brings out the default button name, which was "Other"
    // before the assignment and is now the source's.
    target.reset();
    EXPECT_EQ(target.getSubmitButtonName(), "Connect");
}

// Checks both ways a password field goes away: destruction of the screen, and a reset of a screen
// that lives on. In both the bytes must be overwritten before their memory is released.
TEST(ConnectPromptInfoTest, PasswordsAreWipedWhenTheScreenIsResetOrDestroyed)
{
    auto screen = std::make_unique<ConnectPromptInfo>("Connect");
    screen->addPromptEntry(PromptField(PromptEntry::Password, Prompt_Password, kSecret));
    // The address has to be taken while the field still exists; after the next line there is
    // nothing left to ask for it.
    freedprobe::Watch(screen->getPromptEntry(PromptEntry::Password)->getValue().data(), kSecret.size());
    // The pointer's reset, which destroys the whole screen and its fields with it.
    screen.reset();
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);

    ConnectPromptInfo reused("Connect");
    reused.addPromptEntry(PromptField(PromptEntry::Password, Prompt_Password, kSecret));
    reused.setMessage(kSecret);
    freedprobe::Watch(reused.getPromptEntry(PromptEntry::Password)->getValue().data(), kSecret.size());
    // The screen's own reset this time: the object stays alive and only its fields are released.
    reused.reset();
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);
}

// A credentials screen as the gateway's form gives it: a group list, user
// name and password, and the second authentication's pair.
class TunnelGroupScreen : public ::testing::Test {
protected:
    // Only adds to the screen and never empties it, so a test that calls it a second time must
    // reset the screen first.
    void SetUp() override
    {
        PromptEntry* group = new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "Staff",
                                             {{"Staff", "staff-group"},
                                              {"CertOnly", "cert-group"},
                                              {"Kiosk", "kiosk-group"},
                                              {"Dual", "dual-group"}});
        // "Staff" is left out of the map on purpose of the cases below: it runs on the default
        // attributes, with credentials required, an editable user name and no second
        // authentication.
        PromptEntryBase::GroupAttributeMap groups;
        groups["CertOnly"].aaaRequired = false;
        groups["Kiosk"].usernameEditable = false;
        groups["Kiosk"].username = "kiosk";
        groups["Dual"].secondAuthentication = true;
        groups["Dual"].secondaryUsername = "second";
        group->setGroupAttributeMap(groups);
        m_screen.addPromptEntry(group);
        m_screen.addPromptEntry(PromptField(PromptEntry::Username, Prompt_Input, "alice"));
        m_screen.addPromptEntry(PromptField(PromptEntry::Password, Prompt_Password, "pw"));
        // One set of attributes serves both secondary fields. The mark ties them to the second
        // authentication, so that a group without it switches them off.
        PromptEntryBase::SingleAttributes second;
        second.secondAuthenticationField = true;
        for (const std::string& name : {PromptEntry::SecondaryUsername, PromptEntry::SecondaryPassword}) {
            // Both fields start with "typed", a value that differs from the group's preset
            // "second". The cases can then tell a kept value from a preset one.
            PromptEntry* entry = PromptField(
                name, name == PromptEntry::SecondaryUsername ? Prompt_Input : Prompt_Password, "typed");
            entry->setSingleAttributes(second);
            m_screen.addPromptEntry(entry);
        }
        m_screen.addPromptEntry(PromptField(PromptEntry::Banner, Prompt_Banner, "Welcome"));
        m_screen.setMessage("Please log in.");
    }

    // What one field should look like after a step. A field can be visible but disabled, as the
    // user name of "Kiosk" is, so the two are stated apart.
    struct Expect {
        std::string name;
        bool enabled;
        bool visible;
        std::string value;
    };
    // Looks each field up by name and compares its three properties. It returns void because
    // ASSERT_NE needs that; a missing field ends this helper but not the calling test.
    void Check(const std::vector<Expect>& fields)
    {
        for (const auto& f : fields) {
            SCOPED_TRACE(f.name);
            const PromptEntry* entry = m_screen.getPromptEntry(f.name);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->isEnabled(), f.enabled);
            EXPECT_EQ(entry->isVisible(), f.visible);
            EXPECT_EQ(entry->getValue(), f.value);
        }
    }

    // GoogleTest builds a new fixture object for each test, so the screen starts out fresh in each
    // of them.
    ConnectPromptInfo m_screen{"Connect"};
};

// Switching from "Staff" keeps what the user typed wherever a field stays enabled. "Kiosk" shows
// its fixed user name but locks it, "CertOnly" hides and empties all four credential fields, and
// "Dual" keeps "typed" in the secondary fields instead of its preset.
TEST_F(TunnelGroupScreen, EachGroupFitsTheCredentialFields)
{
    struct Case {
        const char* group;
        // The value the group list should hold afterwards. It differs from the text passed in when
        // that text is an option's value, as with "cert-group" and "CertOnly".
        std::string stored;
        std::vector<Expect> fields;
    };
    // Each case starts from a fresh screen.
    const std::vector<Case> cases = {
        {"Staff",
         "Staff",
         {{"username", true, true, "alice"},
          {"password", true, true, "pw"},
          {"secondary_username", false, false, ""},
          {"secondary_password", false, false, ""},
          {"banner", true, true, "Welcome"}}},
        {"CertOnly",
         "CertOnly",
         {{"username", false, false, ""},
          {"password", false, false, ""},
          {"secondary_username", false, false, ""},
          {"secondary_password", false, false, ""}}},
        {"Kiosk",
         "Kiosk",
         {{"username", false, true, "kiosk"},
          {"password", true, true, "pw"},
          {"secondary_username", false, false, ""}}},
        {"Dual",
         "Dual",
         {{"username", true, true, "alice"},
          {"secondary_username", true, true, "typed"},
          {"secondary_password", true, true, "typed"}}},
        // An option's value is stored as its label, but the attributes are
        // looked up with the text given, which names no group: defaults.
        {"cert-group",
         "CertOnly",
         {{"username", true, true, "alice"},
          {"password", true, true, "pw"},
          {"secondary_username", false, false, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        // Emptied before it is filled again; otherwise the fields would be in the list twice and
        // carry over the previous group's state.
        m_screen.reset();
        SetUp();
        // Planted so that the check below can show a successful switch clearing the old error
        // text.
        m_screen.setAuthenticationErrorMessage("stale");
        ASSERT_TRUE(m_screen.setTunnelGroup(c.group));
        EXPECT_EQ(m_screen.getPromptEntry(PromptEntry::GroupList)->getValue(), c.stored);
        EXPECT_EQ(m_screen.getAuthenticationErrorMessage(), "");
        Check(c.fields);
    }
}

// The way to "Dual" matters. Coming from "Staff" the secondary user name keeps "typed", but here
// "CertOnly" has disabled and emptied it, so it takes the preset "second". The user name had
// "alice" before and stays empty, as nothing restores it.
TEST_F(TunnelGroupScreen, SwitchingGroupsEmptiesFieldsThatWereDisabled)
{
    ASSERT_TRUE(m_screen.setTunnelGroup("CertOnly"));
    EXPECT_EQ(m_screen.getMessage(), kCertNotice);
    ASSERT_TRUE(m_screen.setTunnelGroup("Dual"));
    // The normal message was only covered by the notice, so it shows again once the group needs
    // credentials.
    EXPECT_EQ(m_screen.getMessage(), "Please log in.");
    // Disabled before this step: they take the group's preset.
    Check({{"username", true, true, ""},
           {"password", true, true, ""},
           {"secondary_username", true, true, "second"},
           {"secondary_password", true, true, ""}});
}

// An empty group and an unknown one are both refused, and the fields must look exactly as SetUp
// left them.
TEST_F(TunnelGroupScreen, RefusedGroupsChangeNothing)
{
    // Has to exist before the two calls, so that their log lines reach it.
    ScopedLogCapture capture;
    EXPECT_FALSE(m_screen.setTunnelGroup(""));
    EXPECT_FALSE(m_screen.setTunnelGroup("Visitors"));
    Check({{"group_list", true, true, "Staff"},
           {"username", true, true, "alice"},
           {"secondary_username", true, true, "typed"}});
    size_t logged = 0;
    for (const auto& record : capture.logger().Records()) {
        // The comparison gives 0 or 1, so the sum counts the matching records. The two refusals
        // together must produce exactly one.
        logged += record.text.find("PromptEntry::setValue") != std::string::npos;
    }
    EXPECT_EQ(logged, 1u);

    // With no group list on the screen even a name that works elsewhere is refused, and the user
    // name field is left alone.
    ConnectPromptInfo noGroup("Connect");
    noGroup.addPromptEntry(PromptField(PromptEntry::Username, Prompt_Input, "alice"));
    EXPECT_FALSE(noGroup.setTunnelGroup("Staff"));
    EXPECT_TRUE(noGroup.getPromptEntry(PromptEntry::Username)->isEnabled());
}

// Gives the test a suite name of its own on top of the shared catalog fixture.
class ConnectPromptInfoCatalogTest : public GermanCatalogFixture {};

TEST_F(ConnectPromptInfoCatalogTest, CertificateNoticeIsTranslatedWhenTheScreenIsMade)
{
    // Written before the screen is constructed, because the notice is looked up at that moment. A
    // catalog written later would leave the English text in place.
    WriteGerman({{kCertNotice, "Ihr Client-Zertifikat wird zur Authentifizierung verwendet", "", {}}});
    ConnectPromptInfo screen("Connect");
    PromptEntry* group =
        new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "Cert", {{"Cert", "c"}});
    PromptEntryBase::GroupAttributeMap groups;
    groups["Cert"].aaaRequired = false;
    group->setGroupAttributeMap(groups);
    screen.addPromptEntry(group);
    EXPECT_EQ(screen.getMessage(), "Ihr Client-Zertifikat wird zur Authentifizierung verwendet");
    // Copies take the notice as it was made.
    ConnectPromptInfo copy(screen);
    // The copy shows the German text without needing a look-up of its own.
    EXPECT_EQ(copy.getMessage(), "Ihr Client-Zertifikat wird zur Authentifizierung verwendet");
}

}  // namespace
