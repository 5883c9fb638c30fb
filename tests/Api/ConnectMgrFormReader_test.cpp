// The connection manager's form mapping: gateway form pages, parsed as the
// dialogue parses them, become prompt screens; the record keeps what the
// form announces. Gateway texts never act as printf formats.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/UnattachedMgrFixture.h"
#include "Api/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/XmlParser.h"
#include "support/CapturingLogger.h"

namespace {

// A prompt entry flattened to plain values, so a table row can state a whole screen as a list and
// compare it in one go. Attributes outside these six, such as the sign-on URL, need checks of
// their own.
struct Field {
    std::string name;
    std::string label;
    PromptType type;
    std::string value;
    bool enabled;
    bool visible;
};

// EXPECT_EQ on two lists of fields relies on this. A member added to Field has to be added here
// too, or a difference in it passes unnoticed.
bool operator==(const Field& a, const Field& b)
{
    return a.name == b.name && a.label == b.label && a.type == b.type && a.value == b.value &&
           a.enabled == b.enabled && a.visible == b.visible;
}

// GoogleTest prints fields through this when a comparison fails; the quotes around the value make
// an empty or blank one visible.
std::ostream& operator<<(std::ostream& out, const Field& f)
{
    return out << "{" << f.name << ", " << f.label << ", " << f.type << ", \"" << f.value << "\", "
               << f.enabled << ", " << f.visible << "}";
}

// Copies the entries in the order the screen lists them, so comparing the result checks the order
// of the fields as well as their content.
std::vector<Field> Fields(const ConnectPromptInfo& screen)
{
    std::vector<Field> fields;
    for (const PromptEntry* entry : screen.getListPromptEntry()) {
        fields.push_back({entry->getPromptName(), entry->getPromptLabel(), entry->getPromptType(),
                          entry->getValue(), entry->isEnabled(), entry->isVisible()});
    }
    return fields;
}

class ConnectMgrFormsTest : public connmgrtest::UnattachedMgrFixture {
protected:
    // Parses the page as the legacy dialogue does and maps it.
    bool Map(const std::string& page, ConnectPromptInfo& screen)
    {
        // The parser is given a pointer to this object and fills it, so it is declared first and
        // outlives the parser.
        XmlIfcMgr form;
        XmlParser parser(&form);
        // A page that does not parse is reported with its text, but the mapping still runs; a typo
        // in a test page can therefore show up as a second failure further down.
        EXPECT_EQ(0, parser.parseXml(page)) << page;
        // False means the form was refused. The result is kept in a variable so that the parsed
        // elements are deleted after either outcome.
        bool valid = CertSsoTestAccess::setPromptAttributes(*m_mgr, form, screen);
        // Must follow the mapping, which reads these elements. The callers look at the screen
        // after this point, so what they check there cannot depend on the parsed form.
        form.deleteXmlElements();
        return valid;
    }
};

TEST_F(ConnectMgrFormsTest, FormsBecomeScreens)
{
    const struct Case {
        const char* name;
        std::string page;
        ConnectPromptType type;
        std::string message;
        std::vector<Field> fields;
    } cases[] = {
        {"credentials and groups",
         "<auth id=\"main\"><form action=\"/login\" method=\"post\">"
         "<input type=\"text\" name=\"username\" label=\"ignored\"></input>"
         "<input type=\"password\" name=\"password\"></input>"
         "<select name=\"group_list\" label=\"also ignored\"><option>Eng</option>"
         "<option selected=\"\">Sales</option></select></form></auth>",
         ConnectPrompt_Credentials,
         "",
         {{"group_list", "Group:", Prompt_Combo, "Sales", true, true},
          {"username", "Username:", Prompt_Input, "", true, true},
          {"password", "Password:", Prompt_Password, "", true, true}}},
        {"field the gateway filled in is read-only",
         "<form><input type=\"text\" name=\"username\">preset</input><input type=\"text\" name=\"answer\"/>"
         "</form>",
         ConnectPrompt_Credentials,
         "",
         {{"username", "Username:", Prompt_Input, "preset", false, true},
          {"answer", "Answer:", Prompt_Input, "", true, true}}},
        {"banner, radios last, hidden fields kept aside",
         "<form><banner>Welcome</banner><input type=\"radio\" name=\"whichpin\" label=\"Mine\" value=\"1\"/>"
         "<input type=\"hidden\" name=\"tok\" value=\"h1dden\"/>"
         "<input type=\"radio\" name=\"whichpin\" label=\"System\" value=\"2\"/>"
         "<input type=\"password\" name=\"pin\"/></form>",
         ConnectPrompt_Credentials,
         "",
         {{"banner", "Connection Banner", Prompt_Banner, "Welcome", true, true},
          {"pin", "New PIN:", Prompt_Password, "", true, true},
          {"whichpin", "PIN Option:", Prompt_Combo, "Mine", true, true}}},
        {"message on a token page is a field",
         "<form><auth id=\"next_passcode\"/><message>Wait for the next code</message>"
         "<input type=\"password\" name=\"password\"/></form>",
         ConnectPrompt_Credentials,
         " ",
         {{"banner", "Authentication Message", Prompt_Banner, "Wait for the next code", true, true},
          {"password", "Password:", Prompt_Password, "", true, true}}},
        {"line breaks",
         "<form><message>one&lt;BR&gt;two&lt;br&gt;three&#10;</message></form>",
         ConnectPrompt_None,
         "one\rtwo<br>three",
         {}},
        {"single sign-on token",
         "<form><sso-v2-login>https://idp.example/login</sso-v2-login>"
         "<sso-v2-browser-mode>external</sso-v2-browser-mode><input type=\"sso\" name=\"sso-token\"/></form>",
         ConnectPrompt_SingleSignOn,
         "",
         {{"sso-token", "Single Sign-on Token:", Prompt_SsoToken, "", true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record belongs to the manager and is shared by the rows, while the screen is new for
        // each. Clearing the URL keeps a row from starting with one that an earlier page
        // announced.
        m_mgr->getConnectIfcData().m_ssoLoginUrl.clear();
        ConnectPromptInfo screen("unused");
        EXPECT_TRUE(Map(c.page, screen));
        // The type follows from the inputs: a page with just a message gives None, one with the
        // sso input gives SingleSignOn, and the other rows give Credentials.
        EXPECT_EQ(c.type, screen.getConnectPromptType());
        // In the line break row the parser decodes the text to one<BR>two<br>three and a newline.
        // The upper-case tag becomes \r, the lower-case one stays as text, and the trailing
        // newline is dropped.
        EXPECT_EQ(c.message, screen.getMessage());
        // In the first row the page sends username, password, group_list, yet the group comes
        // first. Its label is "Group:" and not the gateway's, and its value is Sales, the option
        // marked selected, not Eng, the first one.
        EXPECT_EQ(c.fields, Fields(screen));
        // The screen was constructed with "unused", so this shows that the mapping sets the
        // button's name itself.
        EXPECT_EQ("Connect", screen.getSubmitButtonName());
    }

    ConnectIfcData& record = m_mgr->getConnectIfcData();
    ConnectPromptInfo screen("unused");
    // A form without any input is still accepted; its action and method go to the record, not to
    // the screen.
    ASSERT_TRUE(Map("<form action=\"/next\" method=\"get\"></form>", screen));
    EXPECT_EQ("/next", record.getLocation());
    EXPECT_EQ(Operation_Get, record.getOpcode());
    const PromptEntry* token = nullptr;
    ASSERT_TRUE(
        Map("<form><sso-v2-login>https://idp/x</sso-v2-login><sso-v2-browser-mode>external"
            "</sso-v2-browser-mode><input type=\"sso\" name=\"sso-token\"/></form>",
            screen));
    // The entry is found by name although it is not visible: the table above expects the token
    // field with its visible flag false.
    token = screen.getPromptEntry("sso-token");
    ASSERT_NE(nullptr, token);
    // The URL and the browser mode come from elements beside the input, and the mapping attaches
    // them to the token's entry. Field does not carry them, so the table cannot check them.
    EXPECT_EQ("https://idp/x", token->getSingleAttributes().ssoUrl);
    EXPECT_TRUE(token->getSingleAttributes().externalBrowser);
}

// The forms refused whole, and the fields added before the refusal stay.
TEST_F(ConnectMgrFormsTest, RefusedForms)
{
    const struct Case {
        const char* name;
        const char* page;
        const char* logged;
        size_t fieldsKept;
    } cases[] = {
        {"unknown field name",
         "<form><input type=\"text\" name=\"username\"/><input type=\"text\" name=\"pet\"/></form>",
         "authentication name not found.  label value =  pet, label name = pet", 1},
        {"field without a name", "<form><input type=\"password\"/></form>",
         "Empty or invalid label received.", 0},
        {"select without a known name", "<form><select name=\"x\"><option>a</option></select></form>",
         "Empty or invalid label received.", 0},
        {"unknown method", "<form method=\"put\"><input type=\"text\" name=\"username\"/></form>",
         "Invalid method received.", 0},
        {"token field without login URL", "<form><input type=\"sso\" name=\"sso-token\"/></form>",
         "got sso input but no sso login url element.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row expects a refusal because no login URL is known, so none may be left in the
        // manager's record.
        m_mgr->getConnectIfcData().m_ssoLoginUrl.clear();
        // A new capture for each row, set up before the mapping: two rows expect the same text,
        // and a line logged for one must not satisfy the other.
        ScopedLogCapture log;
        ConnectPromptInfo screen("unused");
        EXPECT_FALSE(Map(c.page, screen));
        // The mapping just returns false, so the logged text is what tells one reason for refusal
        // from another.
        EXPECT_TRUE(log.logger().Contains(c.logged));
        // Fields are added as the form is read: username is kept before pet is refused. The
        // unknown method row keeps none although its username is valid, so the method is rejected
        // before the inputs are added.
        EXPECT_EQ(c.fieldsKept, screen.countPromptEntry());
    }
}

// Gateway texts are messages, not formats: their "%" sequences stay as they
// came, and "paramN" attributes fill the placeholders in order.
TEST_F(ConnectMgrFormsTest, GatewayTextsAreNeverFormats)
{
    const struct Case {
        const char* page;
        const char* message;
        int error;
    } cases[] = {
        {"<form><message>100%n %s %x %99999999s</message></form>", "100%n %s %x %99999999s", 0},
        // The count of attributes bounds the parameters read: with "id" both
        // are read, without it only the first.
        {"<form><message id=\"7\" param1=\"%n%n\" param2=\"two\">a %s b %s c</message></form>",
         "a %n%n b two c", 0},
        {"<form><message param1=\"%n%n\" param2=\"two\">a %s b %s c</message></form>", "a %n%n b  c", 0},
        {"<form><error id=\"51\" param1=\"bob\">Login failed for %s</error></form>", "Login failed for bob",
         51},
        {"<form><error>No id</error></form>", "No id", 24},
        {"<form><error id=\"x1\">Not a number</error></form>", "Not a number", 0},
        {"<form><message> \t&#10;</message></form>", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ConnectPromptInfo screen("unused");
        // An error element does not refuse the form: the mapping succeeds and the error travels on
        // the screen.
        EXPECT_TRUE(Map(c.page, screen));
        // Inserted parameters are not scanned again: with param1 set to %n%n, the first %s becomes
        // that text as it stands. A placeholder left without a parameter becomes empty, which
        // leaves the two spaces before c. A message of blanks alone ends up empty.
        EXPECT_EQ(c.message, screen.getMessage());
        // The number comes from the id: 51 is taken as it is, a missing id gives 24, and x1, which
        // is no number, gives 0. A zero therefore does not prove that the page had no error
        // element.
        EXPECT_EQ(c.error, screen.getAuthenticationError());
    }
}

TEST_F(ConnectMgrFormsTest, RecordTakesWhatTheFormAnnounces)
{
    ConnectIfcData& record = m_mgr->getConnectIfcData();
    ConnectPromptInfo screen("unused");
    ASSERT_TRUE(Map(
        "<form><ca status=\"enabled\" href=\"https://gw/ca\"/>"
        "<sso-hash-algorithm>sha512</sso-hash-algorithm><sso-hash-algorithm>sha256</sso-hash-algorithm>"
        "<rvd token=\"T0K\" ticket=\"TIX\"/><rvdMac stuburl=\"https://gw/stub\" starturl=\"https://gw/s\"/>"
        "</form>",
        screen));
    EXPECT_TRUE(screen.hasEnrollmentCA());
    EXPECT_EQ("https://gw/ca", record.getEnrollmentCAHref());
    // The page offers two algorithms, sha512 and then sha256, and the record ends up with a single
    // value.
    EXPECT_EQ(8, static_cast<int>(record.m_hashAlgorithm));
    EXPECT_EQ("T0K", record.m_rvdToken);
    EXPECT_EQ("TIX", record.m_rvdTicket);
    EXPECT_EQ("https://gw/stub", record.m_rvdStubUrl);

    // A disabled authority (the status compared exactly) clears what the
    // previous page left.
    ASSERT_TRUE(
        Map("<form><ca status=\"Enabled\" href=\"https://gw/ca\"/><input type=\"text\" name=\"username\"/>"
            "</form>",
            screen));
    // The screen is the one the first page filled, where this was true, so the mapping has to
    // reset it and not merely leave it unset.
    EXPECT_FALSE(screen.hasEnrollmentCA());
    // The second page carries the same href, so an empty result shows that the status decides and
    // the address alone is not enough.
    EXPECT_EQ("", record.getEnrollmentCAHref());
}

}  // namespace
