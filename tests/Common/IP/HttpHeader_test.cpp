/*
 * Pins how header text becomes named fields and how a response is then questioned. Text goes in
 * through set(), or fields through addField(), and the lookups and predicates read the outcome
 * back. The response tests rest on the field rules: a header that occurs twice has no single
 * value, so a repeated Location or Content-Type stops counting. Tests share no state, but within a
 * test one object is often reused, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Common/IP/HttpHeader.h"

namespace {

typedef std::list<std::string> Texts;

TEST(HttpHeaderTest, SplitsLinesIntoTrimmedLowerCasedFields)
{
    // The last three lines before the blank one have an empty value, no name or no colon; they
    // must be skipped without failing the whole block.
    const std::string lf =
        "HTTP/1.1 302 Found\n"
        "Location: https://gw.example:8443/path?a=b\n"
        "Set-Cookie: a=1\n"
        "set-COOKIE:b=2\n"
        "X-Tab:\tkept\n"
        "Empty-Value:   \n"
        ": no name\n"
        "no colon here\n"
        "\n";
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    for (const std::string& text : {lf, crlf}) {
        SCOPED_TRACE(text == lf ? "LF" : "CRLF");
        CHttpHeader header;
        ASSERT_TRUE(header.set(text));
        // Only the first colon splits a line, so those in https: and :8443 stay in the value.
        EXPECT_EQ("https://gw.example:8443/path?a=b", header.getFieldValueUnique("LOCATION"));
        EXPECT_EQ(2, header.getFieldCount("Set-cookie"));
        EXPECT_EQ(2, header.getFieldCount("SET-cookie"));
        EXPECT_EQ((Texts{"a=1", "b=2"}), header.getFieldValues("set-cookie"));
        // Two values are no unique value, so the answer is the empty string and not a=1;
        // getFieldCount() tells this from a missing header.
        EXPECT_EQ("", header.getFieldValueUnique("set-cookie"));
        // Trimming takes spaces and CR off the ends, but a tab stays part of the value.
        EXPECT_EQ("\tkept", header.getFieldValueUnique("x-tab"));
        EXPECT_EQ(0, header.getFieldCount("empty-value"));
        EXPECT_EQ(0, header.getFieldCount(""));
        EXPECT_TRUE(header.getFieldValues("").empty());
    }
}

TEST(HttpHeaderTest, SetReplacesFieldsButEmptyTextKeepsThem)
{
    CHttpHeader header;
    ASSERT_TRUE(header.set("Location: /first\n"));
    // Empty text is refused before the old fields are dropped. The line without a colon further
    // down is accepted and leaves no fields, so true does not mean that a field was found.
    EXPECT_FALSE(header.set(""));
    EXPECT_EQ("/first", header.getFieldValueUnique("location"));

    ASSERT_TRUE(header.set("Content-Type: text/html\n"));
    EXPECT_EQ(0, header.getFieldCount("location"));

    EXPECT_TRUE(header.set("no field at all\r\n"));
    EXPECT_TRUE(header.empty());
}

TEST(HttpHeaderTest, AddAndRemoveFields)
{
    CHttpHeader header;
    // Name and value are trimmed before the check, so a lone space, or a space and CR, counts as
    // empty.
    EXPECT_FALSE(header.addField(" ", "v"));
    EXPECT_FALSE(header.addField("n", " \r"));
    EXPECT_FALSE(header.addField("no colon"));
    EXPECT_FALSE(header.addField("name:"));
    EXPECT_TRUE(header.addField(" X-One ", " first "));
    // The one-argument form splits at the first colon and adds to the value already there instead
    // of replacing it.
    EXPECT_TRUE(header.addField("x-one: second:with:colons"));
    EXPECT_EQ((Texts{"first", "second:with:colons"}), header.getFieldValues("X-ONE"));
    EXPECT_FALSE(header.removeField(""));
    EXPECT_FALSE(header.removeField("x-two"));
    // One call removes both values, whatever the case of the name or the spaces around it.
    EXPECT_TRUE(header.removeField(" X-One "));
    EXPECT_TRUE(header.empty());
    EXPECT_EQ("mixed-case", MakeLowercase("MiXeD-CaSe"));
}

// One status line and its expected parts. The version is the text before the slash, without the
// number; version and code are compared only when ok is true.
struct StatusCase {
    const char* text;
    bool ok;
    const char* version;
    const char* code;
};

class HttpStatusLineTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatusLineTest, ReadsProtocolAndCode)
{
    const StatusCase& c = GetParam();
    CHttpHeaderResponse response;
    // Gives the object a known response first, so a refused text can be told from one that cleared
    // it.
    ASSERT_TRUE(response.set("HTTP/1.0 999 Before\nLocation: /old\n"));
    EXPECT_EQ(c.ok, response.set(c.text));
    if (c.ok) {
        EXPECT_EQ(c.version, response.getVersion());
        EXPECT_EQ(c.code, response.getResponseCode());
        EXPECT_EQ(0, response.getFieldCount("location"));
    } else {
        // A refused block leaves the earlier response whole.
        EXPECT_EQ("999", response.getResponseCode());
        EXPECT_EQ("/old", response.getLocation());
    }
}

// Spaces around the line and a missing line end are accepted, but a double space before 200 is
// refused, and so is a blank first line even with a valid status line below it.
INSTANTIATE_TEST_SUITE_P(
    Lines, HttpStatusLineTest,
    ::testing::Values(StatusCase{"HTTP/1.1 200 OK\r\nServer: x\r\n", true, "HTTP", "200"},
                      StatusCase{"HTTP/2 404", true, "HTTP", "404"},
                      StatusCase{"  HTTP/1.1 302 Found  \r", true, "HTTP", "302"},
                      StatusCase{"HTTP/1.1\r\n", false, "", ""},
                      StatusCase{"HTTP/1.1  200 OK\n", false, "", ""},
                      StatusCase{"/1.1 200 OK\n", false, "", ""}, StatusCase{"", false, "", ""},
                      StatusCase{" \r\nHTTP/1.1 200 OK\n", false, "", ""}));

TEST(HttpHeaderResponseTest, StatusPatterns)
{
    // A lower-case x stands for one character of any kind, so abc matches xxx. Lengths must agree,
    // which rules out 30 and 3000 for 3xx, and an upper-case X is compared literally.
    struct {
        const char* code;
        const char* pattern;
        bool match;
    } const cases[] = {
        {"301", "3xx", true}, {"30", "3xx", false},  {"3000", "3xx", false},
        {"302", "302", true}, {"302", "3X2", false}, {"abc", "xxx", true},
    };
    CHttpHeaderResponse response;
    for (const auto& c : cases) {
        response.setResponseCode(c.code);
        EXPECT_EQ(c.match, response.isResponseCode(c.pattern)) << c.code << " " << c.pattern;
    }
    ASSERT_TRUE(response.set("HTTP/1.1 302 Found\nLocation: a\nLocation: b\n"));
    EXPECT_TRUE(response.isRedirect());
    EXPECT_TRUE(response.isRedirectFound());
    EXPECT_FALSE(response.isOk());
    EXPECT_EQ("", response.getLocation());
    ASSERT_TRUE(response.set("HTTP/1.1 404 Not Found\n"));
    EXPECT_TRUE(response.isNotFound());
    EXPECT_FALSE(response.isRedirect());
    // libcurl's numeric status replaces what the text said.
    response.setResponseCode("200");
    EXPECT_TRUE(response.isOk());
}

TEST(HttpHeaderResponseTest, ContentTypeTests)
{
    // Values are matched case-sensitively, unlike names, so Text/HTML is no known type. In x;
    // text/html the HTML check finds its type further in, while the text check does not.
    struct {
        const char* fields;
        bool text, html, xml, plain, pkcs12;
    } const cases[] = {
        {"Content-Type: text/html; charset=utf-8\n", true, true, false, false, false},
        {"Content-Type: text/xml\n", true, false, true, false, false},
        {"Content-Type: text/plain\n", true, false, false, true, false},
        {"Content-Type: application/x-pkcs12\n", false, false, false, false, true},
        {"Content-Type: Text/HTML\n", false, false, false, false, false},
        {"Content-Type: x; text/html\n", false, true, false, false, false},
        {"Content-Type: text/html\nContent-Type: text/html\n", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\n") + c.fields));
        EXPECT_EQ(c.text, response.isContentTypeText());
        EXPECT_EQ(c.html, response.isContentTypeHTML());
        EXPECT_EQ(c.xml, response.isContentTypeXML());
        EXPECT_EQ(c.plain, response.isContentTypePLAINTEXT());
        EXPECT_EQ(c.pkcs12, response.isContentTypePKCS12());
    }
}

TEST(HttpHeaderResponseTest, ProxyChallengesOnlyOnA407)
{
    const std::string fields =
        "Proxy-Authenticate: Basic realm=\"Corp Proxy\"\r\n"
        "Proxy-Authenticate: NTLM\r\n"
        "Proxy-Authenticate: Digest realm=first,realm=second, realm=spaced,nonce=1\r\n"
        "Proxy-Authenticate: Negotiate realm=kept,realm=,realm=late\r\n";
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 407 Proxy Authentication Required\r\n" + fields));
    EXPECT_TRUE(response.isProxyAuthRequest());
    EXPECT_EQ((Texts{"Basic", "NTLM", "Digest", "Negotiate"}), response.getProxyAuthSchemes());
    EXPECT_EQ("realm=\"Corp Proxy\"", response.getProxyAuthParams("Basic"));
    EXPECT_EQ("Corp Proxy", response.getProxyAuthRealm("Basic"));
    EXPECT_EQ("", response.getProxyAuthParams("NTLM"));
    EXPECT_EQ("", response.getProxyAuthRealm("NTLM"));
    // Scheme names are looked up as the proxy sent them, so basic does not find Basic.
    EXPECT_EQ("", response.getProxyAuthParams("basic"));
    EXPECT_EQ("second", response.getProxyAuthRealm("Digest"));
    EXPECT_EQ("kept", response.getProxyAuthRealm("Negotiate"));

    // Quoted realms lose their quotes and escapes; a comma inside the quotes
    // belongs to the realm.
    const struct {
        const char* challenge;
        const char* realm;
    } quoted[] = {
        {"Basic realm=\"Corp, Inc.\", charset=\"UTF-8\"", "Corp, Inc."},
        {"Basic realm=\"say \\\"hi\\\"\"", "say \"hi\""},
        {"Basic realm=\"\"", ""},
        {"Basic realm=\"unterminated", "\"unterminated"},
        {"Basic realm=plain", "plain"},
    };
    for (const auto& c : quoted) {
        SCOPED_TRACE(c.challenge);
        CHttpHeaderResponse one;
        ASSERT_TRUE(
            one.set(std::string("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: ") +
                    c.challenge + "\r\n"));
        // Without a closing quote the value is kept as it came, opening quote included.
        EXPECT_EQ(c.realm, one.getProxyAuthRealm("Basic"));
    }

    // The same fields under a 200: schemes, parameters and realms are given out only for a 407,
    // while getProxyAuthStrings() still returns all four entries.
    ASSERT_TRUE(response.set("HTTP/1.1 200 OK\r\n" + fields));
    EXPECT_FALSE(response.isProxyAuthRequest());
    EXPECT_TRUE(response.getProxyAuthSchemes().empty());
    EXPECT_EQ("", response.getProxyAuthParams("Basic"));
    EXPECT_EQ("", response.getProxyAuthRealm("Basic"));
    EXPECT_EQ(4u, response.getProxyAuthStrings().size());

    ASSERT_TRUE(response.set("HTTP/1.1 407 Proxy Authentication Required\r\n"));
    EXPECT_FALSE(response.isProxyAuthRequest());
}

TEST(HttpHeaderResponseTest, GatewayIdentity)
{
    // Either header identifies the gateway if it occurs once. A repeated one does not spoil the
    // other, so the fifth row still passes on its single X-Aggregate-Auth.
    struct {
        const char* fields;
        bool gateway;
    } const cases[] = {
        {"X-Lodestone-Version: 1\n", true},
        {"X-Aggregate-Auth: 1\n", true},
        {"x-lodestone-version: 1\nX-Lodestone-Version: 2\n", false},
        {"X-Aggregate-Auth: 1\nX-Aggregate-Auth: 2\n", false},
        {"X-Lodestone-Version: 1\nX-Lodestone-Version: 2\nX-Aggregate-Auth: 1\n", true},
        {"Server: other\n", false},
    };
    for (const auto& c : cases) {
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\n") + c.fields));
        EXPECT_EQ(c.gateway, response.hasVelmoraHeader()) << c.fields;
    }
}

}  // namespace
