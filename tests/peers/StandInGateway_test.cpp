// The stand-in gateway judged by the curl command: a TLS client and HTTP
// implementation nobody here wrote.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peers/StandInGateway.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"

namespace {

const char kConfigAuth[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"main\"><form>"
    "<input type=\"text\" name=\"username\" label=\"Username:\"></input></form></auth></config-auth>\n";

struct CurlResult {
    int exitStatus = -1;
    std::string status;  // %{http_code}
    std::string headers;  // the response header block(s) as received
    std::string body;
};

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(judge::Available("curl"));
        std::string failure = peers::MakeGatewayPki(m_dir.path(), "127.0.0.1", m_pki);
        ASSERT_EQ("", failure);
    }

    // One curl run with the test CA as its only trust anchor; extra arguments go before the URL(s).
    CurlResult Curl(const std::vector<std::string>& arguments, const std::vector<std::string>& urls)
    {
        std::vector<std::string> argv = {"curl",          "-sS", "--cacert",   m_pki.caCert, "-D",
                                         Path("headers"), "-o",  Path("body"), "-w",         "%{http_code}"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.end(), urls.begin(), urls.end());
        judge::Result run = judge::Run(argv, "");
        CurlResult result;
        result.exitStatus = run.exitStatus;
        result.status = run.out;
        result.headers = ReadFileBytes(Path("headers"));
        result.body = ReadFileBytes(Path("body"));
        return result;
    }
    std::string Path(const std::string& name) const { return m_dir.file(name); }

    ScopedTempDir m_dir;
    peers::GatewayPki m_pki;
};

// A scripted POST answer reaches curl whole (status, every header, body),
// and the gateway records what curl sent: method, target, headers, body.
TEST_F(GatewayTest, AnswersAndRecordsAPost)
{
    peers::GatewayReply reply = peers::GatewayReply(200).Xml(kConfigAuth);
    for (const auto& header : peers::GatewayReply::Identity()) {
        reply.Header(header.first, header.second);
    }
    reply.Header("X-Aggregate-Auth", "1")
        .Header("Set-Cookie", "gwpass=A1B2; path=/; secure")
        .Header("Set-Cookie", "gwpassc=bu:/CACHE/stc/&iu:1; path=/");
    peers::StandInGateway gateway(m_pki);
    gateway.On("POST", "/", reply);
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();

    const std::string posted = "<?xml version=\"1.0\"?>\n<config-auth client=\"vpn\" type=\"init\"/>\r\n";
    ASSERT_TRUE(WriteFileBytes(Path("posted"), posted));
    CurlResult result = Curl({"-H", "X-Aggregate-Auth: 1", "-H", "X-Lodestone-Version: 1", "-H",
                              "Connection: close", "--data-binary", "@" + Path("posted")},
                             {gateway.Url() + "/"});
    ASSERT_EQ(0, result.exitStatus);
    EXPECT_EQ("200", result.status);
    EXPECT_EQ(kConfigAuth, result.body);
    for (const char* line : {"X-Lodestone-Version: 1\r\n", "X-Aggregate-Auth: 1\r\n",
                             "Content-Type: text/xml\r\n", "Set-Cookie: gwpass=A1B2; path=/; secure\r\n",
                             "Set-Cookie: gwpassc=bu:/CACHE/stc/&iu:1; path=/\r\n"}) {
        EXPECT_NE(result.headers.find(line), std::string::npos) << line << " in " << result.headers;
    }

    std::vector<peers::GatewayRequest> requests = gateway.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/", requests[0].target);
    EXPECT_EQ("HTTP/1.1", requests[0].version);
    EXPECT_EQ("1", requests[0].Value("x-aggregate-auth"));
    EXPECT_EQ("close", requests[0].Value("Connection"));
    EXPECT_EQ(std::to_string(posted.size()), requests[0].Value("Content-Length"));
    EXPECT_EQ(posted, requests[0].body);
    EXPECT_EQ("", gateway.Finish());
}

// Rules answer in order: the same target scripted twice answers its first
// and second request differently; a request no rule takes gets 404 and is
// reported; a served file answers every time, byte for byte.
TEST_F(GatewayTest, RulesAnswerInOrderAndFilesAlways)
{
    std::string binary;
    for (int i = 0; i < 70000; ++i) {
        binary += static_cast<char>((i * 7) & 0xFF);
    }
    ASSERT_TRUE(WriteFileBytes(Path("package.bin"), binary));
    peers::StandInGateway gateway(m_pki);
    gateway.On("GET", "/logout", peers::GatewayReply(302).Header("Location", "/+VLMRE+/wait.html"))
        .On("GET", "/logout", peers::GatewayReply(200, "bye"))
        .Serve("/binaries/package.bin", Path("package.bin"));
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();

    CurlResult first = Curl({}, {gateway.Url() + "/logout"});
    EXPECT_EQ("302", first.status);
    EXPECT_NE(first.headers.find("Location: /+VLMRE+/wait.html\r\n"), std::string::npos) << first.headers;
    CurlResult second = Curl({}, {gateway.Url() + "/logout"});
    EXPECT_EQ("200", second.status);
    EXPECT_EQ("bye", second.body);
    for (int round = 0; round < 2; ++round) {
        CurlResult file = Curl({}, {gateway.Url() + "/binaries/package.bin"});
        ASSERT_EQ(0, file.exitStatus);
        EXPECT_EQ("200", file.status);
        EXPECT_TRUE(file.body == binary) << "served bytes differ";
    }
    CurlResult third = Curl({}, {gateway.Url() + "/logout"});
    EXPECT_EQ("404", third.status);
    CurlResult other = Curl({"-X", "POST"}, {gateway.Url() + "/binaries/package.bin"});
    EXPECT_EQ("404", other.status);

    EXPECT_EQ(6u, gateway.Requests().size());
    EXPECT_EQ("no rule took GET /logout\nno rule took POST /binaries/package.bin\n", gateway.Finish());
}

// Bodies arrive whole however curl frames them: chunked, after
// "Expect: 100-continue", and several requests on one kept-alive connection.
TEST_F(GatewayTest, ReadsEveryRequestFraming)
{
    peers::StandInGateway gateway(m_pki);
    gateway.On("POST", "/auth", peers::GatewayReply(200, "ok").Times(0))
        .On("GET", "/a", peers::GatewayReply(200, "A"))
        .On("GET", "/b?x=1", peers::GatewayReply(200, "B"));
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();

    const std::string large(5000, 'z');
    ASSERT_TRUE(WriteFileBytes(Path("large"), large));
    CurlResult chunked = Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + Path("large")},
                              {gateway.Url() + "/auth"});
    EXPECT_EQ("200", chunked.status);
    CurlResult expect =
        Curl({"-H", "Expect: 100-continue", "--data-binary", "@" + Path("large")}, {gateway.Url() + "/auth"});
    EXPECT_EQ("200", expect.status);
    // Two URLs in one run share one connection.
    judge::Result both = judge::Run({"curl", "-sS", "--cacert", m_pki.caCert, "-w", "[%{num_connects}]",
                                     gateway.Url() + "/a", gateway.Url() + "/b?x=1"},
                                    "");
    EXPECT_EQ("A[1]B[0]", both.out);

    std::vector<peers::GatewayRequest> requests = gateway.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ(large, requests[0].body);
    EXPECT_EQ("chunked", requests[0].Value("Transfer-Encoding"));
    EXPECT_EQ(large, requests[1].body);
    EXPECT_EQ("/b?x=1", requests[3].target);
    EXPECT_EQ("", gateway.Finish());
}

// A delayed answer comes no sooner than asked; a reply closed midway leaves
// curl with a partial transfer; the certificate chains only to the test CA.
TEST_F(GatewayTest, DelaysBreaksAndTrust)
{
    peers::StandInGateway gateway(m_pki);
    gateway.On("GET", "/slow", peers::GatewayReply(200, "late").DelayMs(400))
        .On("GET", "/broken", peers::GatewayReply(200, std::string(4000, 'b')).CloseMidReply())
        .On("GET", "/", peers::GatewayReply(200, "trusted").Times(0));
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();

    judge::Result slow = judge::Run({"curl", "-sS", "--cacert", m_pki.caCert, "-o", "/dev/null", "-w",
                                     "%{time_starttransfer}", gateway.Url() + "/slow"},
                                    "");
    ASSERT_EQ(0, slow.exitStatus);
    EXPECT_GE(std::strtod(slow.out.c_str(), nullptr), 0.4) << slow.out;

    CurlResult broken = Curl({}, {gateway.Url() + "/broken"});
    EXPECT_NE(0, broken.exitStatus);
    EXPECT_EQ(std::string(2000, 'b'), broken.body);

    EXPECT_EQ(0, Curl({}, {gateway.Url() + "/"}).exitStatus);
    // Without the test CA, curl refuses the chain (60: peer certificate cannot be authenticated).
    EXPECT_EQ(60, judge::Run({"curl", "-sS", gateway.Url() + "/"}, "").exitStatus);
    EXPECT_EQ(3u, gateway.Requests().size());
    EXPECT_EQ("", gateway.Finish());
}

}  // namespace
