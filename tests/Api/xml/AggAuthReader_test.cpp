/*
 * Feeds gateway replies to AggAuth and checks the result codes, the log and what stays behind for
 * later calls. The process helper gives each reply a fresh XML manager, while one AggAuth object
 * lives for the whole test, so the order of replies matters: later expectations rest on what
 * earlier replies left. Other tests ask the XML manager directly for parts of a parsed document,
 * check password and PIN answers against the form last received, mask session secrets in raw text,
 * and replay an element tree as a flat series of calls.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/XmlLint.h"

namespace {

// The body goes in as it is, so callers escape markup themselves. An empty type leaves the
// attribute out altogether, and root names both the opening and the closing tag, so a document
// with a wrong root is still well formed and is refused for its name alone.
std::string reply(const std::string& type, const std::string& body, const std::string& root = "config-auth")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " client=\"vpn\"" +
           (type.empty() ? "" : " type=\"" + type + "\"") + " aggregate-auth-version=\"2\">" + body + "</" +
           root + ">";
}

class AggAuthReader : public ::testing::Test {
protected:
    // The manager ends with this call, so whatever the getters return afterwards has to be kept by
    // m_aggAuth itself.
    long process(const std::string& text, bool removePostTunnel = true)
    {
        XmlAggAuthMgr mgr;
        return m_aggAuth.processXML(text, mgr, removePostTunnel);
    }
    // The auth-reply echoes the opaque block: its value as xmllint reads it.
    std::string echoedOpaque(const std::string& expression)
    {
        std::string out;
        // No answers are passed, so the block found in the reply can come only from what m_aggAuth
        // has kept.
        m_aggAuth.CreateAuthReplyXML({}, out);
        return judge::XmlXPathStrings(out, {expression})[0];
    }

    // Declared before m_aggAuth, so it is built first and destroyed last and spans the whole life
    // of that object.
    ScopedLogCapture m_log;
    AggAuth m_aggAuth;
};

}  // namespace

TEST_F(AggAuthReader, RefusesWhatIsNotAnAcceptedDocument)
{
    struct Case {
        std::string text;
        long result;
        // Null where the case checks the result code alone.
        const char* log;
    };
    // Empty text, text that is not XML and XML that breaks off are told apart from well-formed
    // documents with no type or a wrong root. "Complete" is refused although "complete" is a known
    // type, so case matters. The last two return 0 and are still ignored: the token in the
    // auth-pending reply is not kept.
    const Case cases[] = {
        {"", AGGAUTH_ERROR_NOTHING_TO_PARSE, nullptr},
        {"HTTP/1.1 200 OK <html>", AGGAUTH_ERROR_FAILED_TO_PARSE_XML,
         "Unable to process response from Gateway."},
        {"<config-auth type=\"complete\"><session-token>", AGGAUTH_ERROR_FAILED_TO_PARSE_XML, nullptr},
        {reply("", "<auth/>"), AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT, "Received unknown xml document format"},
        {reply("auth-request", "<auth/>", "config-aut"), AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT, nullptr},
        {reply("Complete", "<session-token>T</session-token>"), AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE,
         "Received xml document of unsupported type: Complete"},
        {reply("hello", ""), 0, nullptr},
        {reply("auth-pending", "<session-token>T</session-token>"), 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process(c.text), c.result) << c.text;
        if (c.log != nullptr) {
            EXPECT_TRUE(m_log.logger().Contains(c.log)) << c.log;
        }
        // None of them keeps anything.
        EXPECT_EQ(m_aggAuth.getSessionToken(), "") << c.text;
    }
}

TEST_F(AggAuthReader, AuthRequestKeepsTheGatewaysOpaqueBlockAndTheForm)
{
    ASSERT_EQ(process(reply("auth-request",
                            "<opaque is-for=\"sg\"><tunnel-group>A&amp;B</tunnel-group></opaque>"
                            "<auth id=\"main\"><form><input name=\"username\"/></form></auth>")),
              0);
    EXPECT_EQ(m_aggAuth.getAuthPart().getAttribute("id"), "main");
    // "A&amp;B" is decoded when the reply is read, escaped again when it is echoed, and decoded
    // once more by xmllint. Escaping it twice on the way out would give "A&amp;B" here. The
    // predicate also shows that the is-for attribute is echoed with the block.
    EXPECT_EQ(echoedOpaque("/config-auth/opaque[@is-for='sg']/tunnel-group"), "A&B");

    // Another block, or none, leaves the saved one; a new form replaces the old.
    ASSERT_EQ(
        process(reply("auth-request", "<opaque is-for=\"other\"><x>y</x></opaque><auth id=\"challenge\"/>")),
        0);
    EXPECT_EQ(m_aggAuth.getAuthPart().getAttribute("id"), "challenge");
    EXPECT_EQ(echoedOpaque("/config-auth/opaque/tunnel-group"), "A&B");
    // "SG" counts as another block because the match on "sg" is case-sensitive. This reply has no
    // auth element either, so the form from the reply before it stays.
    ASSERT_EQ(process(reply("auth-request", "<opaque is-for=\"SG\"/>")), 0);
    EXPECT_EQ(m_aggAuth.getAuthPart().getAttribute("id"), "challenge");
    EXPECT_EQ(echoedOpaque("/config-auth/opaque/tunnel-group"), "A&B");
    // The init of a new attempt still sends it.
    EXPECT_NE(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1).find("<tunnel-group>"), std::string::npos);
}

TEST_F(AggAuthReader, CompleteKeepsSessionVersionAndConfigWithoutPostTunnelAttributes)
{
    // perapp stands in two places: in the custom-attr inside opaque, and in one directly under
    // config. Only the first place is subject to the removal, so the value "direct" must survive.
    const std::string config =
        "<config client=\"vpn\" type=\"private\"><opaque is-for=\"vpn-client\"><custom-attr>"
        "<perapp>blob</perapp><DeferredUpdateAllowed>true</DeferredUpdateAllowed>"
        "<tunnel-from-any-source>true</tunnel-from-any-source></custom-attr></opaque>"
        "<custom-attr><perapp>direct</perapp></custom-attr></config>";
    ASSERT_EQ(process(reply("complete",
                            "<session-id>ID1</session-id><session-token>TOK1</session-token>"
                            "<auth id=\"success\"><x><pkgversion>5.1.2</pkgversion></x></auth>" +
                                config)),
              0);
    EXPECT_EQ(m_aggAuth.getSessionToken(), "TOK1");
    EXPECT_EQ(m_aggAuth.getSessionId(), "ID1");
    EXPECT_EQ(m_aggAuth.getAvailableVersion(), "5.1.2");
    // The saved configuration is the bare element, so a declaration is put in front to make it a
    // document. XML allows a declaration only at the very start, so this would not parse if the
    // saved text brought its own.
    std::string saved = "<?xml version=\"1.0\"?>" + m_aggAuth.getConfigStr();
    // Of the three attributes under opaque, perapp and tunnel-from-any-source are gone, which
    // leaves a count of 1 and DeferredUpdateAllowed as the one name.
    EXPECT_EQ(judge::XmlXPathStrings(
                  saved, {"count(/config/opaque/custom-attr/*)", "local-name(/config/opaque/custom-attr/*)",
                          "/config/custom-attr/perapp", "/config/@type"}),
              (std::vector<std::string>{"1", "DeferredUpdateAllowed", "direct", "private"}));

    // Without the flag nothing is removed; a missing session-id keeps the old one.
    ASSERT_EQ(process(reply("complete", "<session-token>TOK2</session-token>" + config), false), 0);
    EXPECT_EQ(m_aggAuth.getSessionToken(), "TOK2");
    EXPECT_EQ(m_aggAuth.getSessionId(), "ID1");
    // Unlike the session-id, the version does not outlive a reply that lacks it: "5.1.2" from the
    // first reply is gone.
    EXPECT_EQ(m_aggAuth.getAvailableVersion(), "");
    saved = "<?xml version=\"1.0\"?>" + m_aggAuth.getConfigStr();
    EXPECT_EQ(judge::XmlXPathStrings(saved, {"count(/config/opaque/custom-attr/*)"})[0], "3");

    // Clear forgets the session and the form, not the configuration.
    ASSERT_EQ(process(reply("auth-request", "<auth id=\"main\"><message>m</message></auth>")), 0);
    // The auth-request just processed gave the form a message child, so the empty child list
    // checked below is the work of Clear.
    m_aggAuth.Clear();
    EXPECT_EQ(m_aggAuth.getSessionToken(), "");
    EXPECT_EQ(m_aggAuth.getSessionId(), "");
    EXPECT_TRUE(m_aggAuth.getAuthPart().m_children.empty());
    EXPECT_NE(m_aggAuth.getConfigStr(), "");
}

TEST_F(AggAuthReader, QueriesReadRootChildrenOrAnywhereAsDocumented)
{
    // The constructor reports its result through this reference. Starting at -1, it fails the
    // assertion below if the constructor never writes it.
    long rc = -1;
    XmlAggAuthMgr mgr(
        rc,
        reply("auth-request",
              "<wrapper><error>deep</error><opaque><custom-attr><a>1</a></custom-attr></opaque>"
              "<scep>enabled</scep><scoutlet-token>s</scoutlet-token></wrapper>"
              "<multiple-client-cert-request cert-store=\"1M\"><hash-algorithm>sha256</hash-algorithm>"
              "<x/><hash-algorithm>sha512</hash-algorithm></multiple-client-cert-request>"
              "<client-cert-request/><csport>8443</csport><scep>disabled</scep><enrollnow/>"
              "<auth id=\"main\"/>"),
        false);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mgr.getDocType(), "auth-request");
    EXPECT_EQ(mgr.getAggAuthVersion(), "2");
    ASSERT_NE(mgr.getAuthPart(), nullptr);
    EXPECT_EQ(mgr.getConfigPart(), nullptr);
    // The only custom-attr sits two levels down, in the wrapper's opaque, so this query searches
    // below the root's children.
    ASSERT_NE(mgr.getCustomPart(), nullptr);
    EXPECT_EQ(mgr.getCustomPart()->m_children.size(), 1u);
    EXPECT_TRUE(mgr.isCertRequired());
    EXPECT_TRUE(mgr.isMultiCertAuthRequired());
    EXPECT_EQ(mgr.getMultiCertStore(), "1M");
    // Values come in document order, and the unrelated element between them neither ends the list
    // nor adds to it.
    EXPECT_EQ(mgr.getMultiCertHashAlgorithm(), (std::list<std::string>{"sha256", "sha512"}));
    // "error" counts only as a root child; the root's own "scep" wins over the deeper one.
    EXPECT_FALSE(mgr.isCriticalErrorReceived());
    // The wrapper's "enabled" comes first in the text, so a plain first match over the whole tree
    // would answer true here.
    EXPECT_FALSE(mgr.isSCEPEnabled());
    EXPECT_TRUE(mgr.isEnrollNowEnabled());
    EXPECT_FALSE(mgr.isNoPkgPresent());
    EXPECT_EQ(mgr.getCSPort(), "8443");
    // The only scoutlet-token is inside the wrapper, so a deeper one is enough, unlike the "error"
    // element above.
    EXPECT_TRUE(mgr.isScoutletRequired());

    // A manager that was given no document answers with empty values, null or false, so these
    // queries can be made before anything is parsed.
    XmlAggAuthMgr empty;
    EXPECT_EQ(empty.getDocType(), "");
    EXPECT_EQ(empty.getCustomPart(), nullptr);
    EXPECT_TRUE(empty.getMultiCertHashAlgorithm().empty());
    EXPECT_FALSE(empty.isScoutletRequired());
    EXPECT_EQ(empty.getSessionToken(), "");
}

TEST_F(AggAuthReader, VerifyCredentialsAppliesTheFormsRules)
{
    struct Case {
        const char* form;
        // Name and value pairs in order. A name may occur twice, and then the later value counts:
        // verify_password given as "b" and then "a" matches the new password "a".
        AggAuthAnswers answers;
        long result;
    };
    // Limits are inclusive: with password_min 8, seven characters are too short and eight pass. A
    // missing pin_max acts as a limit of 0, so the PIN "1234" is too long while an empty one
    // passes. A missing pin_type acts like "0", digits only; "1" adds letters, but not the two
    // bytes of an accented one; "2" also takes "12-4". A form with another id, such as "main", is
    // not checked at all.
    const Case cases[] = {
        {"password_expiring", {}, 0},
        {"password_new", {}, 0},
        {"password_expiring",
         {{"new_password", "abc"}, {"verify_password", "abd"}},
         AGGAUTH_ERROR_PASSWORDS_DONT_MATCH},
        {"password_new", {{"new_password", "abc"}}, AGGAUTH_ERROR_PASSWORDS_DONT_MATCH},
        {"password_new",
         {{"new_password", "1234567"}, {"verify_password", "1234567"}, {"password_min", "8"}},
         AGGAUTH_ERROR_PASSWORD_TOO_SHORT},
        {"password_new",
         {{"new_password", "12345678"}, {"verify_password", "12345678"}, {"password_min", "8"}},
         0},
        {"password_new", {{"new_password", "a"}, {"verify_password", "b"}, {"verify_password", "a"}}, 0},
        {"userpin", {{"pin", "1234"}, {"verify_pin", "1234"}, {"pin_min", "4"}}, AGGAUTH_ERROR_PIN_TOO_LONG},
        {"userpin", {{"pin", ""}, {"verify_pin", ""}}, 0},
        {"userpin",
         {{"pin", "1234"}, {"verify_pin", "1235"}, {"pin_max", "8"}},
         AGGAUTH_ERROR_PINS_DONT_MATCH},
        {"userpin",
         {{"pin", "123"}, {"verify_pin", "123"}, {"pin_min", "4"}, {"pin_max", "8"}},
         AGGAUTH_ERROR_PIN_TOO_SHORT},
        {"userpin",
         {{"pin", "123456789"}, {"verify_pin", "123456789"}, {"pin_max", "8"}},
         AGGAUTH_ERROR_PIN_TOO_LONG},
        {"userpin",
         {{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_max", "8"}, {"pin_type", "0"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS},
        {"userpin",
         {{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_max", "8"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS},
        {"userpin", {{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_max", "8"}, {"pin_type", "1"}}, 0},
        {"userpin",
         {{"pin", "12-4"}, {"verify_pin", "12-4"}, {"pin_max", "8"}, {"pin_type", "1"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS},
        {"userpin",
         {{"pin", "12\xc3\xa9"}, {"verify_pin", "12\xc3\xa9"}, {"pin_max", "8"}, {"pin_type", "1"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS},
        {"userpin", {{"pin", "12-4"}, {"verify_pin", "12-4"}, {"pin_max", "8"}, {"pin_type", "2"}}, 0},
        {"main", {{"pin", "x"}, {"new_password", "y"}}, 0},
    };
    for (const Case& c : cases) {
        // verifyCredentials takes no form argument, so the id that selects the rules has to arrive
        // in a reply first.
        ASSERT_EQ(process(reply("auth-request", std::string("<auth id=\"") + c.form + "\"/>")), 0);
        EXPECT_EQ(m_aggAuth.verifyCredentials(c.answers), c.result) << c.form << " " << c.answers.size();
    }
    // Checked once after the loop, over what all the cases logged. The two texts on allowed
    // characters belong to one result code, so only the log tells digits only from digits and
    // letters.
    for (const char* text :
         {"Passwords do not match.", "The new password is too short", "Pins do not match.",
          "The new pin is too short", "The new pin is too long", "The pin can contain digits only.",
          "The pin can contain only digits and letters."}) {
        EXPECT_TRUE(m_log.logger().Contains(text)) << text;
    }
}

// Mask has to cope with text that no parser would accept, such as a log line cut off in the middle
// of an element.
TEST(AggAuthMask, HidesEverySessionSecretWhateverItsForm)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Names must match in full, so session-tokens and session-idx are left alone, and
    // </session-tokenX> does not end a session-token. Every attribute value is hidden, with its
    // own kind of quote kept. Markup inside CDATA is part of the secret. When the end is missing,
    // in content or in an attribute value, the rest of the text is hidden.
    const Case cases[] = {
        {"<a><session-token>t1</session-token><session-token>t2</session-token></a>",
         "<a><session-token>****</session-token><session-token>****</session-token></a>"},
        {"<session-id value=\"S1\" other='S2'/><session-id/>",
         "<session-id value=\"****\" other='****'/><session-id/>"},
        {"<session-token\n kind=\"x\">T<![CDATA[<b>]]></session-token >tail",
         "<session-token\n kind=\"****\">****</session-token >tail"},
        {"<session-tokens>keep</session-tokens><session-idx>keep</session-idx>",
         "<session-tokens>keep</session-tokens><session-idx>keep</session-idx>"},
        {"<session-id>cut off here", "<session-id>****"},
        {"<session-id a=\"unterminated", "<session-id a=\"****"},
        {"<session-token>a</session-tokenX></session-token>", "<session-token>****</session-token>"},
        {"no markup at all", "no markup at all"},
        {"<", "<"},
        {"<session-id", "<session-id"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AggAuth::Mask(c.in), c.out) << c.in;
    }
}

TEST(AggAuthFlatList, RepliesElementsClosedBeforeTheirChildren)
{
    // Turns each callback into a line of text, so that one comparison covers both the values and
    // the order of the calls.
    class Recorder : public XmlMgr {
    public:
        void addElement(const std::string& name) override { calls.push_back("add " + name); }
        void endElement(const std::string& name) override { calls.push_back("end " + name); }
        void setElementValue(const std::string& text) override { calls.push_back("text " + text); }
        void addAttribute(const std::string& name, const std::string& value) override
        {
            calls.push_back("attr " + name + "=" + value);
        }
        std::vector<std::string> calls;
    };
    long rc = -1;
    XmlAggAuthMgr mgr(
        rc, "<auth id=\"main\" b=\"2\">top<input name=\"u\" a=\"1\">in</input><message>m</message></auth>",
        false);
    ASSERT_EQ(rc, 0);
    Recorder recorder;
    ElemToFlatList(*mgr.getRoot(), recorder);
    // Each element ends before its first child is added, so the nesting is lost on purpose: auth
    // is closed before input begins. Within an element the text comes first, then the attributes
    // in name order, so "b" precedes "id" although the document has them the other way round.
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"add auth", "text top", "attr b=2", "attr id=main", "end auth",
                                        "add input", "text in", "attr a=1", "attr name=u", "end input",
                                        "add message", "text m", "end message"}));

    // The form reader's own list gets every element with its full text.
    XmlIfcMgr list;
    ElemToFlatList(*mgr.getRoot(), list);
    std::vector<std::string> names;
    for (XmlElement* element : list.getElementList()) {
        names.push_back(element->getElementName() + "=" + element->getElementValue());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"auth=top", "input=in", "message=m"}));
}
