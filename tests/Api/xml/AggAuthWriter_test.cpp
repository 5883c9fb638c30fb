/*
 * Builds each kind of request AggAuth can write and reads it back, mostly with xmllint and XPath,
 * so the checks hold for the document's meaning and not for its layout. Version, group, access URL
 * and session live in the AggAuth object and carry over from one Create call to the next, so
 * several tests make calls in sequence to see what is remembered and what is forgotten. Device
 * facts and the operating system version are shared by the whole process, and the fixture resets
 * them around each test.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/xml/AggAuth.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Platform/Gestalt.h"
#include "include/ProductVersion.h"
#include "support/CapturingLogger.h"
#include "support/XmlLint.h"

namespace {

// Ends without a line feed because the text that follows it, from the writer or in an expected
// string, begins with one.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa". The piece must not be empty, or every position would count.
size_t count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// The device statics are process-wide: every test starts and ends with them empty.
class AggAuthWriter : public ::testing::Test {
protected:
    void SetUp() override { AggAuth::SetQZIdexParameters({}, {}); }
    void TearDown() override
    {
        AggAuth::SetQZIdexParameters({}, {});
        // One test sets an older system version. GoogleTest runs TearDown even after a failed
        // ASSERT has ended the test body, so that setting cannot reach the next test.
        Platform::ResetOSVersionForTesting();
    }

    // Gives one string per expression, in the order asked, so callers compare the whole result
    // with a list of the same length. A document that is not well formed is reported with its text
    // first, and the query still runs.
    std::vector<std::string> xpath(const std::string& document, const std::vector<std::string>& expressions)
    {
        EXPECT_TRUE(judge::XmlWellFormed(document)) << document;
        return judge::XmlXPathStrings(document, expressions);
    }

    ScopedLogCapture m_log;
    AggAuth m_aggAuth;
};

}  // namespace

TEST_F(AggAuthWriter, Version1InitIsTheBareHeadEvenWithDeviceFactsKnown)
{
    // Set on purpose: the version 1 document below must show neither the device type nor the
    // address.
    AggAuth::SetQZIdexParameters({{"device-type", "MacBookPro18,3"}}, {{"aa:bb:cc:dd:ee:ff", true}});
    // Compared as whole text, so line feeds and element order count as well. The version macro has
    // to stay a string literal, since it is joined to its neighbours at compile time.
    const std::string expected = kDeclaration +
                                 "\n<config-auth client=\"vpn\" type=\"init\">"
                                 "\n<version who=\"vpn\">" KEYSTRAND_CLIENT_VERSION_TEXT
                                 "</version>"
                                 "\n<device-id>mac-intel</device-id>"
                                 "\n</config-auth>\n";
    EXPECT_EQ(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1), expected);
    // CreateInitXML also stores the version it was given; calls that take no version go by it.
    EXPECT_EQ(m_aggAuth.GetAggAuthVersion(), AGGAUTH_VERSION_1);
    EXPECT_EQ(m_aggAuth.CreateAckXML(), kDeclaration +
                                            "\n<config-auth client=\"vpn\" type=\"ack\">"
                                            "\n<version who=\"vpn\">" KEYSTRAND_CLIENT_VERSION_TEXT
                                            "</version>"
                                            "\n<device-id>mac-intel</device-id>"
                                            "\n</config-auth>\n");
}

TEST_F(AggAuthWriter, Version2InitCarriesSortedDeviceFactsMacListAndCapabilities)
{
    // Names and addresses are given out of order and computer-name twice, so that sorting and
    // replacing are both visible in the output.
    AggAuth::SetQZIdexParameters({{"unique-id", "U1"},
                                  {"platform-version", "14.5"},
                                  {"computer-name", "first"},
                                  {"device-type", "Mac \"Pro\" <&>"},
                                  {"computer-name", "later"}},
                                 {{"bb", true}, {"aa", false}});
    m_aggAuth.SetInitXMLParameters("Engineering & Ops", "https://gw.example/eng?x=1&y=2");
    std::string document = m_aggAuth.CreateInitXML(AGGAUTH_VERSION_2);
    EXPECT_EQ(m_aggAuth.GetAggAuthVersion(), AGGAUTH_VERSION_2);

    // Attributes of device-id in name order, one per name, the later value winning.
    size_t deviceId = document.find("<device-id ");
    ASSERT_NE(deviceId, std::string::npos) << document;
    // Cuts at the first '>', which is the end of the tag only because the '>' in the device-type
    // value is written escaped. The order is then checked on this raw text, since XPath does not
    // show the order of attributes.
    std::string tag = document.substr(deviceId, document.find('>', deviceId) - deviceId);
    EXPECT_LT(tag.find("computer-name="), tag.find("device-type="));
    EXPECT_LT(tag.find("device-type="), tag.find("platform-version="));
    EXPECT_LT(tag.find("platform-version="), tag.find("unique-id="));
    EXPECT_EQ(count(tag, "computer-name="), 1u);

    // Only an address flagged true gets the public-interface attribute; "aa" is listed without
    // one, which is why the count is 1 for two addresses. The ampersands in the group and the URL
    // must come back single.
    EXPECT_EQ(
        xpath(document,
              {"/config-auth/@aggregate-auth-version", "/config-auth/@type",
               "/config-auth/device-id/@computer-name", "/config-auth/device-id/@device-type",
               "/config-auth/device-id", "count(/config-auth/mac-address-list/mac-address)",
               "/config-auth/mac-address-list/mac-address[1]", "/config-auth/mac-address-list/mac-address[2]",
               "count(//mac-address[@public-interface])", "//mac-address[@public-interface='true']",
               "/config-auth/group-select", "/config-auth/group-access",
               "count(/config-auth/capabilities/auth-method)", "/config-auth/capabilities/auth-method[4]"}),
        (std::vector<std::string>{"2", "init", "later", "Mac \"Pro\" <&>", "mac-intel", "2", "aa", "bb", "1",
                                  "bb", "Engineering & Ops", "https://gw.example/eng?x=1&y=2", "4",
                                  "single-sign-on-external-browser"}));

    // Before 10.15 the external browser is not offered; no addresses, no list.
    Platform::SetOSVersionForTesting(10, 14, 6);
    AggAuth::SetQZIdexParameters({}, {});
    document = m_aggAuth.CreateInitXML(AGGAUTH_VERSION_2);
    // Three methods remain of four. The one left out was the last, so the others keep their
    // places. With the facts cleared, device-id is still written but has no attributes.
    EXPECT_EQ(xpath(document, {"count(//auth-method)", "//auth-method[1]", "//auth-method[3]",
                               "count(//mac-address-list)", "count(/config-auth/device-id/@*)"}),
              (std::vector<std::string>{"3", "multiple-cert", "single-sign-on-v2", "0", "0"}));
}

// The text is compared as it is, neither parsed as a number nor trimmed, so "02" and "2 " both
// fall back to version 1, as do an unknown "3" and an empty text.
TEST_F(AggAuthWriter, InitVersionTextMeansVersion2OnlyForExactly2)
{
    const std::pair<const char*, AGGAUTH_VERSION> cases[] = {
        {"2", AGGAUTH_VERSION_2},  {"1", AGGAUTH_VERSION_1}, {"", AGGAUTH_VERSION_1},
        {"02", AGGAUTH_VERSION_1}, {"3", AGGAUTH_VERSION_1}, {"2 ", AGGAUTH_VERSION_1},
    };
    for (const auto& c : cases) {
        std::string document = m_aggAuth.CreateInitXML(std::string(c.first));
        EXPECT_EQ(m_aggAuth.GetAggAuthVersion(), c.second) << c.first;
        EXPECT_EQ(document.find("aggregate-auth-version") != std::string::npos, c.second == AGGAUTH_VERSION_2)
            << c.first;
        // Nothing changes between the two calls, so the remembered version must give the same
        // document to the letter.
        EXPECT_EQ(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion(), document) << c.first;
    }
}

TEST_F(AggAuthWriter, AuthReplyRenamesSecretsDropsLocalFieldsAndMovesTheGroupOut)
{
    // Both passes use the same object. The first leaves "Sales" as the stored group, so
    // "stale-group" is set anew in each pass to show that the answer replaces it.
    for (AGGAUTH_VERSION version : {AGGAUTH_VERSION_1, AGGAUTH_VERSION_2}) {
        m_aggAuth.SetAggAuthVersion(version);
        m_aggAuth.SetInitXMLParameters("stale-group", "");
        // Six elements are left under auth: two usernames, secondary_username, and three
        // passwords, since new_password and answer are both written as password. verify_password,
        // pin_min, net_access and the names that are not valid XML are left out. group_list and
        // scoutlet-token move up to the root, where the later token, "ST", wins.
        const AggAuthAnswers answers{{"username", "alice"},
                                     {"password", "p<1&]]>x"},
                                     {"verify_password", "verifyval"},
                                     {"group_list", "Sales"},
                                     {"new_password", "second"},
                                     {"pin_min", "4"},
                                     {"scoutlet-token", "first"},
                                     {"secondary_username", "bob"},
                                     {"scoutlet-token", "ST"},
                                     {"answer", "42"},
                                     {"net_access", "x"},
                                     {"bad name", "dropped"},
                                     {"1digit", "dropped"},
                                     {"a<b", "dropped"},
                                     {"", "dropped"},
                                     {"username", "again"}};
        // Filled beforehand to show that the reply replaces the string. If it were appended, the
        // document would start with "stale" and not be well formed.
        std::string reply = "stale";
        m_aggAuth.CreateAuthReplyXML(answers, reply);
        // Without a session the token and id elements are still written, empty, and so is an
        // opaque element without attributes. The first password contains "]]>", which would end a
        // CDATA section early, so reading it back whole shows that the writer deals with it.
        EXPECT_EQ(
            xpath(reply,
                  {"/config-auth/@type", "count(/config-auth/session-token)", "/config-auth/session-token",
                   "count(/config-auth/session-id)", "count(/config-auth/opaque)",
                   "count(/config-auth/opaque/@*)", "count(/config-auth/auth/*)",
                   "count(/config-auth/auth/password)", "/config-auth/auth/password[1]",
                   "/config-auth/auth/password[2]", "/config-auth/auth/password[3]",
                   "/config-auth/auth/username[2]", "/config-auth/auth/secondary_username",
                   "count(//verify_password|//pin_min|//net_access)",
                   "count(/config-auth/auth/group_list|/config-auth/auth/scoutlet-token)",
                   "/config-auth/scoutlet-token", "/config-auth/group-select",
                   "count(/config-auth/group-access)", "local-name(/config-auth/*[last()])"}),
            (std::vector<std::string>{"auth-reply", "1", "", "1", "1", "0", "6", "3", "p<1&]]>x", "second",
                                      "42", "again", "bob", "0", "0", "ST", "Sales", "0", "group-select"}))
            << reply;
        // Text with markup characters goes into CDATA; the dropped names never show.
        EXPECT_NE(reply.find("<![CDATA["), std::string::npos);
        EXPECT_EQ(reply.find("dropped"), std::string::npos);
        EXPECT_EQ(reply.find("verifyval"), std::string::npos);
        // The answered group becomes the one the next init selects.
        EXPECT_EQ(xpath(m_aggAuth.CreateInitXML(version), {"/config-auth/group-select"})[0], "Sales");
    }
    EXPECT_TRUE(m_log.logger().Contains("not a valid XML name"));
}

TEST_F(AggAuthWriter, EmptyGroupAnswerWritesNoGroupAndForgetsTheStoredOne)
{
    m_aggAuth.SetInitXMLParameters("Sales", "");
    std::string reply;
    m_aggAuth.CreateAuthReplyXML({{"group_list", ""}, {"username", "u"}}, reply);
    EXPECT_EQ(xpath(reply, {"count(//group-select)", "count(//scoutlet-token)"}),
              (std::vector<std::string>{"0", "0"}));
    // The empty answer has replaced "Sales", so the next init has no group to select.
    EXPECT_EQ(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1).find("group-select"), std::string::npos);

    // Stored again because the reply above has cleared it. This time the answers have no
    // group_list at all, and the effect is the same.
    m_aggAuth.SetInitXMLParameters("Sales", "");
    m_aggAuth.CreateAuthReplyXML({{"username", "u"}}, reply);
    EXPECT_EQ(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1).find("group-select"), std::string::npos);
}

TEST_F(AggAuthWriter, CertificateChainsOnlyInVersion2AndOnlyComplete)
{
    // Sets only the fields named in the map, so a missing key leaves that field untouched.
    // viaProtocol has three states: -1 does not call the setter, 0 sets false and 1 sets true.
    auto make = [](const std::map<std::string, std::string>& values, int viaProtocol) {
        auto info = std::make_unique<CCertificateInfoTlv>();
        if (values.count("store"))
            info->SetCertStoreMultiCertAuth(values.at("store"));
        if (values.count("cert"))
            info->SetCertBase64(values.at("cert"));
        if (values.count("format"))
            info->SetCertFormat(values.at("format"));
        if (values.count("sig"))
            info->SetCertAuthSignatureBase64(values.at("sig"));
        if (values.count("hash"))
            info->SetCertAuthSignatureHashAlg(values.at("hash"));
        if (viaProtocol >= 0)
            info->SetCertExchangedViaProtocol(viaProtocol == 1);
        return info;
    };
    const std::map<std::string, std::string> full{
        {"store", "1M"}, {"cert", "Q0VSVA=="}, {"format", "pkcs7"}, {"sig", "U0lH"}, {"hash", "sha256"}};
    // Owns the objects while the list below holds plain pointers to them, so it has to outlive
    // both reply calls. Growing the vector moves the unique_ptrs but not the objects they point
    // to.
    std::vector<std::unique_ptr<CCertificateInfoTlv>> owned;
    owned.push_back(make(full, -1));  // full chain
    owned.push_back(make(full, 1));  // sent through the protocol: short form
    owned.push_back(make({{"store", "1U"}}, 1));  // short form needs the store only
    owned.push_back(make({{"cert", "x"}}, 1));  // no store
    const char* pieces[] = {"store", "cert", "format", "sig", "hash"};  // each missing in turn
    for (const char* piece : pieces) {
        // A fresh copy for each round, so exactly one of the five pieces is missing each time.
        auto values = full;
        values.erase(piece);
        owned.push_back(make(values, 0));
    }
    // Starts with a null entry, which the writer has to pass over without ending the list.
    std::list<CCertificateInfoTlv*> certificates{nullptr};
    for (auto& info : owned) {
        certificates.push_back(info.get());
    }

    std::string reply;
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_1);
    m_aggAuth.CreateAuthReplyXML({{"username", "u"}}, reply, &certificates);
    // The same list goes into both replies, so the version alone decides whether chains are
    // written.
    EXPECT_EQ(reply.find("client-cert"), std::string::npos);

    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    m_aggAuth.CreateAuthReplyXML({{"username", "u"}}, reply, &certificates);
    // Nine certificates give three chains: the full one, the one sent through the protocol and the
    // one with a store only. The second has every field set but is still written with a single
    // child, the short form. The one without a store is refused even in short form, as are the
    // five with a piece missing. Chains come after the answers, so username is the first child.
    EXPECT_EQ(
        xpath(reply,
              {"count(/config-auth/auth/client-cert-chain)",
               "/config-auth/auth/client-cert-chain[1]/@cert-store",
               "/config-auth/auth/client-cert-chain[1]/client-cert",
               "/config-auth/auth/client-cert-chain[1]/client-cert/@cert-format",
               "/config-auth/auth/client-cert-chain[1]/client-cert-auth-signature",
               "/config-auth/auth/client-cert-chain[1]/client-cert-auth-signature/@hash-algorithm-chosen",
               "count(/config-auth/auth/client-cert-chain[2]/*)",
               "count(/config-auth/auth/client-cert-chain[2]/client-cert-sent-via-protocol)",
               "/config-auth/auth/client-cert-chain[3]/@cert-store", "local-name(/config-auth/auth/*[1])"}),
        (std::vector<std::string>{"3", "1M", "Q0VSVA==", "pkcs7", "U0lH", "sha256", "1", "1", "1U",
                                  "username"}));
    // One text for each of the five pieces, so a refused chain leaves its reason in the log.
    for (const char* text :
         {"cert-store attribute is required for the client-cert-chain.",
          "client-cert is required for the client-cert-chain",
          "cert-format attribute is required for the client-cert",
          "client-cert-auth-signature is required for the client-cert-chain",
          "hash-algorithm-chosen attribute is required for the client-cert-auth-signature"}) {
        EXPECT_TRUE(m_log.logger().Contains(text)) << text;
    }
}

TEST_F(AggAuthWriter, AuthPollWritesTheSsoFieldsAndEveryAnswerUnrenamed)
{
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    std::string poll = m_aggAuth.CreateAuthPollXML("S\"1", "H&2", "",
                                                   {{"password", "p"},
                                                    {"verify_password", "v"},
                                                    {"group_list", "G"},
                                                    {"sso-token", "T<"},
                                                    {"bad name", "x"}});
    // Six children under auth: the three SSO fields, with the hash method present though empty,
    // then password, verify_password and sso-token. Unlike in the auth-reply, verify_password is
    // kept here. group_list still moves out to group-select, and the invalid name is still
    // dropped.
    EXPECT_EQ(
        xpath(poll, {"/config-auth/@type", "count(/config-auth/session-token)", "count(/config-auth/opaque)",
                     "/config-auth/auth/sso-session", "/config-auth/auth/sso-session-hash",
                     "count(/config-auth/auth/sso-hash-method)", "/config-auth/auth/password",
                     "/config-auth/auth/verify_password", "/config-auth/auth/sso-token",
                     "count(/config-auth/auth/*)", "/config-auth/group-select"}),
        (std::vector<std::string>{"auth-poll", "1", "1", "S\"1", "H&2", "1", "p", "v", "T<", "6", "G"}));
}

TEST_F(AggAuthWriter, LogoutAndConfigRequestCarryAndForgetTheSession)
{
    // Also stores the token and the id in the object, which is where the logout below gets them
    // from. The count of 4 makes sure that no further element slips into the request.
    std::string request = m_aggAuth.CreateConfigRequestXML("TOKEN&1", "ID<2");
    EXPECT_EQ(xpath(request, {"/config-auth/@type", "/config-auth/session-token", "/config-auth/session-id",
                              "count(/config-auth/*)"}),
              (std::vector<std::string>{"config-request", "TOKEN&1", "ID<2", "4"}));
    EXPECT_EQ(m_aggAuth.getSessionToken(), "TOKEN&1");

    std::string logout = m_aggAuth.CreateLogoutXML("User Requested");
    EXPECT_EQ(xpath(logout, {"/config-auth/@type", "/config-auth/logout-reason", "/config-auth/session-token",
                             "/config-auth/session-id"}),
              (std::vector<std::string>{"logout", "User Requested", "TOKEN&1", "ID<2"}));
    // Building the logout has already cleared the session, so the text returned is the last place
    // that holds it.
    EXPECT_EQ(m_aggAuth.getSessionToken(), "");
    EXPECT_EQ(m_aggAuth.getSessionId(), "");

    // Without a session only the reason goes out.
    logout = m_aggAuth.CreateLogoutXML("again");
    // Here the session elements are left out, whereas an auth-reply without a session writes them
    // empty.
    EXPECT_EQ(xpath(logout, {"count(//session-token|//session-id|//opaque)", "/config-auth/logout-reason"}),
              (std::vector<std::string>{"0", "again"}));

    // An init forgets a session too.
    m_aggAuth.CreateConfigRequestXML("T", "I");
    // The config request just before stored "T" and "I", so the empty values below are due to this
    // call.
    m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1);
    EXPECT_EQ(m_aggAuth.getSessionToken(), "");
    EXPECT_EQ(m_aggAuth.getSessionId(), "");
}

TEST_F(AggAuthWriter, ElementTreesAreWrittenEscapedWithSortedAttributes)
{
    XmlHierarchicalElement root("opaque");
    root.addNVPair("is-for", "sg");
    // A parser turns a raw tab or line feed in an attribute value into a blank, so both come back
    // unchanged only if they are written as character references.
    root.addNVPair("b-attr", "quote\" lt< amp& gt> tab\tnl\n");
    root.setElementValue("text & more");
    auto* child = new XmlHierarchicalElement("tunnel-group");
    // XML does not allow this sequence as it stands in element text, so the writer has to escape
    // or split it.
    child->setElementValue("]]>");
    root.addChildElement(child);
    root.addChildElement(new XmlHierarchicalElement("empty"));

    std::string text;
    ElemtoXMLStr(root, text);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // b-attr comes first although is-for was added before it.
    ASSERT_EQ(text.rfind("\n<opaque b-attr=", 0), 0u) << text;
    std::string document = kDeclaration + text;
    EXPECT_EQ(xpath(document, {"/opaque/@b-attr", "/opaque/@is-for", "/opaque/text()", "/opaque/tunnel-group",
                               "count(/opaque/*)"}),
              (std::vector<std::string>{"quote\" lt< amp& gt> tab\tnl\n", "sg", "text & more", "]]>", "2"}));

    // Writing a tree through the free function leaves the object alone, and an AggAuth that has
    // processed no reply has no configuration.
    EXPECT_EQ(m_aggAuth.getConfigStr(), "");
}
