/*
 * Tests how URL splits a text into protocol, host, port and path, and how it puts them together
 * again. A parameterized test runs a large table through setURL and checks every field and the
 * log, for failures as well as successes. The single tests then cover composing, path changes,
 * comparison, copying and what is written to the log. The last test feeds random texts and
 * requires that an accepted one, once composed, parses back to the same host and port.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

// The fields are checked after failures too: protocol and path can already be set when the host or
// port is refused, while host and port are then both empty.
struct UrlParseCase {
    std::string text;
    long rc;
    URL::URL_PROTOCOL protocol;
    std::string host;
    std::string port;
    std::string path;
    const char* logFragment;  // a record the parse must log, or null for none
};

class URLParseTest : public ::testing::TestWithParam<UrlParseCase> {};

// Each case parses into a new object, whose path starts as "/" and whose protocol is unknown. An
// expected empty path therefore shows that the parse overwrote the default.
TEST_P(URLParseTest, SetsFieldsOrFails)
{
    const UrlParseCase& c = GetParam();
    SCOPED_TRACE(c.text);
    ScopedLogCapture capture;
    URL url;
    // When "://" is missing there is no scheme to take off. In "https:/h" the part before the
    // slash is "https:", which reads as a host with an empty port, so the result is a port error
    // with the path "/h".
    EXPECT_EQ(c.rc, url.setURL(c.text));
    EXPECT_EQ(c.protocol, url.getProtocol());
    EXPECT_EQ(c.host, url.getHost());
    EXPECT_EQ(c.port, url.getPort());
    EXPECT_EQ(c.path, url.getPath());
    // With no expected fragment the capture must be empty, so a parse that starts to log something
    // new fails here.
    if (c.logFragment != nullptr) {
        EXPECT_TRUE(capture.logger().Contains(c.logFragment));
    } else {
        EXPECT_TRUE(capture.logger().Records().empty());
    }
}

const URL::URL_PROTOCOL kHttp = URL::PROTOCOL_HTTP;
const URL::URL_PROTOCOL kHttps = URL::PROTOCOL_HTTPS;
const URL::URL_PROTOCOL kNone = URL::PROTOCOL_NONE;
const URL::URL_PROTOCOL kUnknown = URL::PROTOCOL_UNKNOWN;

// Ports must be plain digits up to 65535. Leading zeros are kept as written, as in "080", and zero
// is accepted only as the single digit "0". A text with several colons is taken whole if it is an
// IPv6 address, but refused as ambiguous when its last group could equally be a port. If it is no
// address at all, the last colon separates the port, so "h:1:2" gives host "h:1" and port "2".
// Brackets must hold a bare IPv6 address and are not stored with the host.
INSTANTIATE_TEST_SUITE_P(
    Cases, URLParseTest,
    ::testing::Values(
        UrlParseCase{"https://gw", 0, kHttps, "gw", "", "", nullptr},
        UrlParseCase{"https://gw/", 0, kHttps, "gw", "", "/", nullptr},
        UrlParseCase{"HTTPS://gw", 0, kHttps, "gw", "", "", nullptr},
        UrlParseCase{"hTTp://GW.example:8080/x", 0, kHttp, "GW.example", "8080", "/x", nullptr},
        UrlParseCase{"ldap://dir", 0, URL::PROTOCOL_LDAP, "dir", "", "", nullptr},
        UrlParseCase{"gw:8443/a?b#c", 0, kNone, "gw", "8443", "/a?b#c", nullptr},
        UrlParseCase{"ftp://h", URL_ERROR_BAD_PROTOCOL, kUnknown, "", "", "", "Unknown protocol"},
        UrlParseCase{"://h", URL_ERROR_BAD_PROTOCOL, kUnknown, "", "", "", "Unknown protocol"},
        UrlParseCase{"https://", URL_ERROR_BAD_URL, kHttps, "", "", "", nullptr},
        UrlParseCase{"", URL_ERROR_BAD_URL, kNone, "", "", "", nullptr},
        UrlParseCase{"h:", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"h:0", 0, kNone, "h", "0", "", nullptr},
        UrlParseCase{"h:65535", 0, kNone, "h", "65535", "", nullptr},
        UrlParseCase{"h:65536", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"h:-1", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"h:080", 0, kNone, "h", "080", "", nullptr},
        UrlParseCase{"h:00", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        // Trailing (or leading) non-digits are refused, not kept and handed on.
        UrlParseCase{"h:8080x", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"https://h:8080x/p", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/p", nullptr},
        UrlParseCase{"h:+80", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"h: 80", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"h:99999999999999999999", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"https://[fe80::1]:8443/x", 0, kHttps, "fe80::1", "8443", "/x", nullptr},
        UrlParseCase{"[fe80::1]", 0, kNone, "fe80::1", "", "", nullptr},
        UrlParseCase{"[fe80::1]x", URL_ERROR_BAD_URL, kNone, "", "", "", nullptr},
        UrlParseCase{"x[fe80::1]", URL_ERROR_BAD_URL, kNone, "", "", "", nullptr},
        UrlParseCase{"[h]", URL_ERROR_BAD_URL, kNone, "", "", "",
                     "Expected IPv6 address between brackets in URL [h]"},
        UrlParseCase{"[fe80::1%en0]", URL_ERROR_BAD_URL, kNone, "", "", "",
                     "Expected IPv6 address between brackets"},
        UrlParseCase{"[fe80::1]:x", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"fe80::1", 0, kNone, "fe80::1", "", "", nullptr},
        UrlParseCase{"1:2:3:4:5:6:7:8", 0, kNone, "1:2:3:4:5:6:7:8", "", "", nullptr},
        UrlParseCase{"2001:db8::1:443", URL_ERROR_BAD_URL, kNone, "", "", "",
                     "Ambiguous host part in URL 2001:db8::1:443"},
        UrlParseCase{"10.0.0.1:443", 0, kNone, "10.0.0.1", "443", "", nullptr},
        UrlParseCase{"user@h", 0, kNone, "user@h", "", "", nullptr},
        UrlParseCase{"h?x=1", 0, kNone, "h?x=1", "", "", nullptr},
        UrlParseCase{":443", URL_ERROR_BAD_URL, kNone, "", "", "", nullptr},
        UrlParseCase{"https:///p", URL_ERROR_BAD_URL, kHttps, "", "", "/p", nullptr},
        // The text ends at its first NUL.
        UrlParseCase{std::string("h\0:80", 5), 0, kNone, "h", "", "", nullptr},
        UrlParseCase{std::string("h:80\0x", 6), 0, kNone, "h", "80", "", nullptr}));

// Where the scheme, the port separator and the brackets are looked for.
INSTANTIATE_TEST_SUITE_P(
    Separators, URLParseTest,
    ::testing::Values(
        // The scheme is the text before the first "://", wherever it is.
        UrlParseCase{"h/p?u=http://x", URL_ERROR_BAD_PROTOCOL, kUnknown, "", "", "", "Unknown protocol"},
        UrlParseCase{"https://h/a://b", 0, kHttps, "h", "", "/a://b", nullptr},
        UrlParseCase{"https:/h", URL_ERROR_BAD_URL_PORT, kNone, "", "", "/h", nullptr},
        UrlParseCase{"LDAP://h:389/", 0, URL::PROTOCOL_LDAP, "h", "389", "/", nullptr},
        UrlParseCase{"schemeoflength20abc://h", URL_ERROR_BAD_PROTOCOL, kUnknown, "", "", "",
                     "Unknown protocol"},
        // The port follows the last ']' or, without one, the last colon.
        UrlParseCase{"[fe80::1]:443:1", URL_ERROR_BAD_URL_PORT, kNone, "", "", "", nullptr},
        UrlParseCase{"a]:80", URL_ERROR_BAD_URL, kNone, "", "", "", nullptr},
        UrlParseCase{"h:80]", URL_ERROR_BAD_URL, kNone, "", "", "", nullptr},
        UrlParseCase{"]:1", URL_ERROR_BAD_URL, kNone, "", "", "", nullptr},
        UrlParseCase{"[::1]]", URL_ERROR_BAD_URL, kNone, "", "", "", "Expected IPv6 address"},
        UrlParseCase{"[]", URL_ERROR_BAD_URL, kNone, "", "", "", "Expected IPv6 address"},
        UrlParseCase{"h:1:2", 0, kNone, "h:1", "2", "", nullptr},
        UrlParseCase{"ab:80", 0, kNone, "ab", "80", "", nullptr},
        UrlParseCase{"::", 0, kNone, "::", "", "", nullptr},
        UrlParseCase{"::1", 0, kNone, "::1", "", "", nullptr},
        UrlParseCase{"1::", 0, kNone, "1::", "", "", nullptr},
        UrlParseCase{"fe80::1/64", 0, kNone, "fe80::1", "", "/64", nullptr},
        // Authorities longer than any address text.
        UrlParseCase{std::string(60, 'a') + ":1:80", 0, kNone, std::string(60, 'a') + ":1", "80", "",
                     nullptr},
        UrlParseCase{"[" + std::string(60, '1') + "]", URL_ERROR_BAD_URL, kNone, "", "", "",
                     "Expected IPv6 address"},
        UrlParseCase{std::string("https://h/p\0/q", 15), 0, kHttps, "h", "", "/p", nullptr}));

TEST(URLTest, DefaultAndComposedTexts)
{
    URL def;
    EXPECT_EQ(URL::PROTOCOL_UNKNOWN, def.getProtocol());
    // A new object has the path "/", whereas a text parsed without a path leaves it empty.
    EXPECT_EQ("/", def.getPath());
    // Without a host there is nothing to compose, so the result is empty even though a path is
    // set.
    EXPECT_EQ("", def.getURL(URL::PROTOCOL_HTTPS)) << "no host";

    long rc = -1;
    URL gw(rc, "https://gw");
    EXPECT_EQ(0, rc);
    EXPECT_EQ("https://gw", gw.getURL(URL::PROTOCOL_HTTPS));
    // With true, a missing port is filled in from the protocol, 443 for https; with false it is
    // left out.
    EXPECT_EQ("gw:443", gw.getHostAndPort(true));
    EXPECT_EQ("gw", gw.getHostAndPort(false));

    URL rel(rc, "gw:8443/a?b#c");
    // The text had no scheme, so the argument supplies one. getStoredURL takes no argument and
    // returns the text without a scheme.
    EXPECT_EQ("https://gw:8443/a?b#c", rel.getURL(URL::PROTOCOL_HTTPS));
    EXPECT_EQ("gw:8443/a?b#c", rel.getStoredURL());
    EXPECT_EQ("gw:8443/a?b#c", rel.getNetworkLocation());
    // A port given in the text is used as it stands, and no default replaces it.
    EXPECT_EQ("gw:8443", rel.getHostAndPort(true));
    EXPECT_EQ("", rel.getURL(URL::PROTOCOL_UNKNOWN));

    URL v6(rc, "[fe80::1]:8443/x");
    // The host is stored without brackets, and they are put back when composing. Without them the
    // colon before the port could not be told from those in the address.
    EXPECT_EQ("[fe80::1]", v6.getHostFragment());
    EXPECT_EQ("http://[fe80::1]:8443/x", v6.getURL(URL::PROTOCOL_HTTP));

    URL mixed(rc, "HTTPS://GW.Example/Path");
    // Normalizing lowers the scheme and host but leaves the path alone, since paths are
    // case-sensitive. In the stored form the scheme is already lowercase, while the host keeps its
    // spelling.
    EXPECT_EQ("https://gw.example/Path", mixed.getNormalizedStoredURL());
    EXPECT_EQ("https://GW.Example/Path", mixed.getStoredURL());
}

// A failed parse is logged with the text, its query and fragment masked:
// they carry tokens.
TEST(URLTest, ConstructorLogsAFailedParseWithoutItsQuery)
{
    // Masking begins at whichever of ? and # comes first: in "/p#SECRET?x" everything after # is
    // replaced, including the later question mark. The bracket case expects two records, one about
    // the address and one with the parameter, and both must be masked.
    struct Case {
        const char* text;
        long rc;
        std::vector<std::string> logged;
    } cases[] = {
        {"ftp://h", URL_ERROR_BAD_PROTOCOL, {"parameter=ftp://h"}},
        {"ftp://h/p?token=SECRET&x=1", URL_ERROR_BAD_PROTOCOL, {"parameter=ftp://h/p?****"}},
        {"ftp://h/p#SECRET?x", URL_ERROR_BAD_PROTOCOL, {"parameter=ftp://h/p#****"}},
        {"https://[zz]/x?k=SECRET",
         URL_ERROR_BAD_URL,
         {"Expected IPv6 address between brackets in URL https://[zz]/x?****",
          "parameter=https://[zz]/x?****"}},
    };
    for (const Case& c : cases) {
        // Each case has its own capture, so a record from an earlier case cannot satisfy a later
        // check.
        ScopedLogCapture capture;
        long rc = 0;
        URL bad(rc, c.text);
        EXPECT_EQ(c.rc, rc) << c.text;
        for (const std::string& line : c.logged) {
            EXPECT_TRUE(capture.logger().Contains(line)) << c.text << ": " << line;
        }
        // This looks through everything captured, so the hidden part may not appear in some other
        // record either.
        EXPECT_FALSE(capture.logger().Contains("SECRET")) << c.text;
    }
}

TEST(URLTest, OutOfRangeProtocolLogsAndGivesNoScheme)
{
    ScopedLogCapture capture;
    long rc = 0;
    URL url(rc, "gw/p");
    // A protocol value outside the known ones is logged, and the rest of the URL is still returned
    // without a scheme. PROTOCOL_UNKNOWN differs: the test above gets an empty text for it.
    EXPECT_EQ("gw/p", url.getURL(static_cast<URL::URL_PROTOCOL>(5)));
    EXPECT_TRUE(capture.logger().Contains("Invalid protocol 5"));
    EXPECT_EQ("", URL::MapProtocolToString(static_cast<URL::URL_PROTOCOL>(9)));
}

TEST(URLTest, RelativeReferenceChangesOnlyThePath)
{
    long rc = 0;
    URL url(rc, "https://gw:444/a/b");
    // A text that starts with a slash is taken as a path on the current host, so protocol, host
    // and port 444 survive the call.
    EXPECT_EQ(0, url.setURL("/new/path"));
    EXPECT_EQ("https://gw:444/new/path", url.getStoredURL());
}

TEST(URLTest, SetLocation)
{
    // A location that starts with a slash replaces the whole path. Any other replaces what follows
    // the last slash: "/a/b.html" is cut to "/a/" and "c.html" is added. A path with no slash
    // counts as the root, so "nodir" with "c" gives "/c".
    const struct {
        const char* path;
        const char* location;
        const char* result;
    } cases[] = {
        {"/a/b.html", "c.html", "/a/c.html"},
        {"/a/b.html", "", "/a/"},
        {"/a/b.html", "/x/y", "/x/y"},
        {"", "c", "/c"},
        {"nodir", "c", "/c"},
    };
    for (const auto& c : cases) {
        URL url;
        url.setPath(c.path);
        url.setLocation(c.location);
        EXPECT_EQ(c.result, url.getPath()) << c.path << " + " << c.location;
    }
}

TEST(URLTest, MapStringToProtocol)
{
    EXPECT_EQ(URL::PROTOCOL_HTTP, URL::MapStringToProtocol("http://"));
    EXPECT_EQ(URL::PROTOCOL_HTTPS, URL::MapStringToProtocol("HTTPS://"));
    EXPECT_EQ(URL::PROTOCOL_LDAP, URL::MapStringToProtocol("LdAp://"));
    // An empty text means that no scheme was given, which is different from one that is not
    // recognized. The lookup expects the "://" as part of the text, so "https" alone is unknown.
    EXPECT_EQ(URL::PROTOCOL_NONE, URL::MapStringToProtocol(""));
    EXPECT_EQ(URL::PROTOCOL_UNKNOWN, URL::MapStringToProtocol("https"));
    EXPECT_EQ("https://", URL::MapProtocolToString(URL::PROTOCOL_HTTPS));
}

TEST(URLTest, Equality)
{
    long rc = 0;
    // Comparison ignores case in the host but not in the path. It works on the stored parts
    // without filling in defaults: a host with port 80 differs from one with no port, and the path
    // "/" differs from an empty one.
    EXPECT_TRUE(URL(rc, "https://GW.example/p") == URL(rc, "https://gw.EXAMPLE/p"));
    EXPECT_FALSE(URL(rc, "https://gw/P") == URL(rc, "https://gw/p"));
    EXPECT_FALSE(URL(rc, "h:80") == URL(rc, "h"));
    EXPECT_FALSE(URL(rc, "h/") == URL(rc, "h"));
    EXPECT_FALSE(URL(rc, "http://h") == URL(rc, "https://h"));
}

TEST(URLTest, ClearLeavesAnEmptyPath)
{
    long rc = 0;
    URL url(rc, "https://gw/secret?token=1");
    // The query is kept as part of the path, so clearing the path removes the token as well.
    // Afterwards the path is empty and not "/", which sets a cleared object apart from a new one.
    url.clear();
    EXPECT_EQ("", url.getURL(URL::PROTOCOL_HTTPS));
    EXPECT_EQ("", url.getPath());
    EXPECT_EQ(URL::PROTOCOL_UNKNOWN, url.getProtocol());
}

TEST(URLTest, SetPortAndAssignment)
{
    long rc = 0;
    URL url(rc, "gw");
    url.setPort(443);
    // The port was set explicitly, so it appears even with false, which leaves out only a port
    // that was never given.
    EXPECT_EQ("gw:443", url.getHostAndPort(false));
    // Zero is stored as the text "0" and does not remove the port.
    url.setPort(0);
    EXPECT_EQ("0", url.getPort());

    URL copy;
    copy = url;
    EXPECT_TRUE(copy == url);
    URL copied(url);
    EXPECT_TRUE(copied == url);

    // Assigning a string parses it. No result code is at hand here, so the failure below is seen
    // only through the emptied host.
    copy = std::string("https://other/x");
    EXPECT_EQ("https://other/x", copy.getStoredURL());
    copy = std::string("ftp://bad");
    EXPECT_EQ("", copy.getHost()) << "a failed parse leaves the object partly reset";

    // As with a parsed text, the host ends at its first NUL.
    url.setHost(std::string("a\0b", 3));
    EXPECT_EQ("a", url.getHost());
}

TEST(URLTest, IsValidPort)
{
    URL url;
    // The check works on the text and not just on its value: "0" is valid but "000" is not, while
    // "00443" passes as 443 with leading zeros. Anything other than decimal digits is refused,
    // including a hex form.
    EXPECT_TRUE(url.isValidPort("1"));
    EXPECT_TRUE(url.isValidPort("0"));
    EXPECT_TRUE(url.isValidPort("00443"));
    EXPECT_FALSE(url.isValidPort(""));
    EXPECT_FALSE(url.isValidPort("000"));
    EXPECT_FALSE(url.isValidPort("65536"));
    EXPECT_FALSE(url.isValidPort("8080x"));
    EXPECT_FALSE(url.isValidPort("0x50"));
}

TEST(URLTest, SurvivesArbitraryBytes)
{
    ScopedLogCapture capture;
    std::mt19937 rng(90210);
    // Characters that matter to the parser make schemes, brackets and ports likely, so even rounds
    // get further than random bytes would.
    static const char near[] = "https://[]:/.:fe80::1ah%0@?#";
    for (int round = 0; round < 4000; ++round) {
        std::string text(rng() % 48, '\0');
        for (char& c : text) {
            // Odd rounds use any byte value, NUL included. The subtraction of 1 keeps the
            // terminating NUL of the array out of the even rounds.
            c = round % 2 ? static_cast<char>(rng() % 256) : near[rng() % (sizeof(near) - 1)];
        }
        URL url;
        long rc = url.setURL(text);
        // An empty host is left out because getURL returns no text for it, and there would be
        // nothing to parse again.
        if (rc == 0 && !url.getHost().empty()) {
            // What was accepted composes into a text that parses to the same value.
            URL again;
            std::string stored = url.getURL(URL::PROTOCOL_HTTPS);
            EXPECT_EQ(0, again.setURL(stored)) << stored;
            EXPECT_EQ(url.getHost(), again.getHost()) << stored;
            EXPECT_EQ(url.getPort(), again.getPort()) << stored;
            // An accepted port must also pass isValidPort, so the parser and the public check
            // cannot drift apart.
            if (!url.getPort().empty()) {
                EXPECT_TRUE(url.isValidPort(url.getPort()));
            }
        }
        // These run for refused texts too, on a partly reset object, and their results are
        // ignored: the point is that they return. setLocation comes last because it changes the
        // path.
        url.getHostAndPort(true);
        url.getNormalizedStoredURL();
        url.setLocation(text);
    }
}

}  // namespace
