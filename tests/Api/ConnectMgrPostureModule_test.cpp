// The posture module's library form: the gateway's posture files as read
// here, the private cache directory, the decompression, and that only a
// library signed by the maker is loaded (the very copy that was checked) and
// handed the connection's arguments in their order.

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrPostureModule.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/GatewayExchangeFixture.h"
#include "Api/SideProgramFixture.h"
#include "Api/SilentClient.h"
#include "Common/Utility/StoragePath.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/RandomBytes.h"
#include "support/ScopedEnv.h"

namespace {

TEST(ConnectMgrPostureFilesTest, PathsFileChoosesTheForm)
{
    const struct {
        const char* content;
        const char* file;
        const char* location;  // what the location holds afterwards
    } cases[] = {
        {"darwin_x64_appid:/CACHE/rvdguard/lib/librvd.dylib.gz\n", "librvd.dylib",
         "/CACHE/rvdguard/lib/librvd.dylib.gz"},
        {"linux_x64:/a\ndarwin_x64_appid:/b/c\nwin:/d\n", "librvd.dylib", "/b/c"},
        {"darwin_x64_appid:/no/line/end", "inst.sh", "unchanged"},
        {"darwin_x64_appid\n", "inst.sh", "unchanged"},
        {"darwin_x64", "inst.sh", "unchanged"},
        {"linux_x64:/a\n", "inst.sh", "unchanged"},
        {"", "inst.sh", "unchanged"},
        {"darwin_x64_appid:\n", "librvd.dylib", ""},
    };
    for (const auto& c : cases) {
        std::string location = "unchanged";
        EXPECT_EQ(c.file, ConnectMgrPostureModule::getRvdFileFromPaths(c.content, location)) << c.content;
        EXPECT_EQ(c.location, location) << c.content;
    }
}

TEST(ConnectMgrPostureFilesTest, OfferedVersion)
{
    const struct {
        const char* content;
        long rc;
        const char* version;
    } cases[] = {
        {"4.10\r\n", 0, "4.10"},
        {"4.10.0", 0, "4.10.0"},
        {"4.10\n\r\n", 0, "4.10"},
        {"\r\n", CONNECTMGR_ERROR_UNEXPECTED, ""},
        {"", CONNECTMGR_ERROR_UNKNOWN, ""},
    };
    for (const auto& c : cases) {
        std::string version = "old";
        EXPECT_EQ(c.rc, ConnectMgrPostureModule::parseRvdVersion(c.content, version)) << c.content;
        EXPECT_EQ(c.version, version) << c.content;
    }
}

TEST(ConnectMgrPostureFilesTest, CacheDirectoryIsPrivate)
{
    ScopedTempDir dir;
    const std::string cache = dir.path() + "/home/.velmora/vpn/cache/lib64_appid/";
    ASSERT_EQ(0, ConnectMgrPostureModule::makePrivateDirectory(cache));
    for (const std::string& made : {dir.path() + "/home", cache}) {
        struct stat info;
        ASSERT_EQ(0, stat(made.c_str(), &info)) << made;
        EXPECT_EQ(0700u, info.st_mode & 0777) << made;
    }
    // A directory someone left open is closed again.
    ASSERT_EQ(0, chmod(cache.c_str(), 0777));
    ASSERT_EQ(0, ConnectMgrPostureModule::makePrivateDirectory(cache));
    struct stat info;
    ASSERT_EQ(0, stat(cache.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);

    // A link or a file in its place is refused.
    ASSERT_EQ(0, symlink(cache.c_str(), dir.file("link").c_str()));
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, ConnectMgrPostureModule::makePrivateDirectory(dir.file("link")));
    ASSERT_TRUE(WriteFileBytes(dir.file("file"), "x"));
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, ConnectMgrPostureModule::makePrivateDirectory(dir.file("file")));
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, ConnectMgrPostureModule::makePrivateDirectory("relative/dir"));
}

// bytes compressed by the gzip program into path.
void Gzip(const std::string& path, const std::string& bytes)
{
    const std::string plain = path.substr(0, path.size() - 3);
    ASSERT_TRUE(WriteFileBytes(plain, bytes));
    ASSERT_EQ(0, system(("/usr/bin/gzip -f '" + plain + "'").c_str()));
}

// The largest regular file under the directory, in bytes.
uint64_t LargestFileUnder(const std::string& directory)
{
    uint64_t largest = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            largest = std::max<uint64_t>(largest, entry.file_size());
        }
    }
    return largest;
}

TEST(ConnectMgrPostureFilesTest, GunzipDecompressesInPlace)
{
    ScopedTempDir dir;
    const std::string plain = dir.file("librvd.dylib");
    std::string path = plain + ".gz";
    // Two members, as gunzip reads them too.
    Gzip(path, "library ");
    const std::string first = ReadFileBytes(path);
    Gzip(path, "bytes\n");
    ASSERT_TRUE(WriteFileBytes(path, first + ReadFileBytes(path)));
    ASSERT_EQ(0, ConnectMgrPostureModule::gunzipRvdLibrary(path));
    EXPECT_EQ(plain, path);
    EXPECT_EQ("library bytes\n", ReadFileBytes(plain));
    EXPECT_FALSE(SideProgramFixture::Exists(plain + ".gz"));
    // Zero bytes after the last member are padding to gunzip.
    Gzip(path + ".gz", "padded\n");
    path += ".gz";
    ASSERT_TRUE(WriteFileBytes(path, ReadFileBytes(path) + std::string(512, '\0')));
    ASSERT_EQ(0, ConnectMgrPostureModule::gunzipRvdLibrary(path));
    EXPECT_EQ("padded\n", ReadFileBytes(plain));

    // Each failure leaves the path as it was and no output behind. The
    // streams gunzip refuses too are checked against it.
    ConnectMgrPostureModule::sm_rvdLibraryMaxBytes = 65536;
    std::mt19937 rng(72);
    const std::string varied = testbytes::RandomBytes(rng, 20000);
    // One member of varied, then the first bytes of a second one, as many as
    // keep gives for its whole size.
    auto withCutSecond = [&varied](const std::string& p, const std::function<size_t(size_t)>& keep) {
        Gzip(p, varied);
        const std::string first = ReadFileBytes(p);
        Gzip(p, "second member\n");
        const std::string second = ReadFileBytes(p);
        ASSERT_TRUE(WriteFileBytes(p, first + second.substr(0, keep(second.size()))));
    };
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        bool gunzipRefuses;
    } refused[] = {
        {"not gzip", [](const std::string& p) { ASSERT_TRUE(WriteFileBytes(p, "not gzip")); }, true},
        {"cut short",
         [](const std::string& p) {
             Gzip(p, std::string(100000, 'x'));
             const std::string bytes = ReadFileBytes(p);
             ASSERT_TRUE(WriteFileBytes(p, bytes.substr(0, bytes.size() - 9)));
         },
         true},
        {"cut inside the data",
         [&varied](const std::string& p) {
             Gzip(p, varied);
             const std::string bytes = ReadFileBytes(p);
             ASSERT_TRUE(WriteFileBytes(p, bytes.substr(0, bytes.size() / 2)));
         },
         true},
        {"without its trailer",
         [&varied](const std::string& p) {
             Gzip(p, varied);
             const std::string bytes = ReadFileBytes(p);
             ASSERT_TRUE(WriteFileBytes(p, bytes.substr(0, bytes.size() - 8)));
         },
         true},
        {"a second member cut inside its data",
         [&](const std::string& p) { withCutSecond(p, [](size_t size) { return size - 12; }); }, true},
        {"a second member cut in its header",
         [&](const std::string& p) { withCutSecond(p, [](size_t) { return 5; }); }, true},
        {"a second member cut to its first byte",
         [&](const std::string& p) { withCutSecond(p, [](size_t) { return 1; }); }, true},
        {"other bytes after the last member",
         [&varied](const std::string& p) {
             Gzip(p, varied);
             ASSERT_TRUE(WriteFileBytes(p, ReadFileBytes(p) + std::string(8, '\0') + "more"));
         },
         true},
        {"one byte past the cap", [](const std::string& p) { Gzip(p, std::string(65537, '\0')); }, false},
        {"a bomb", [](const std::string& p) { Gzip(p, std::string(8 << 20, '\0')); }, false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::string broken = dir.file("broken.gz");
        c.make(broken);
        if (c.gunzipRefuses) {
            EXPECT_NE(0, judge::Run({"gzip", "-t"}, ReadFileBytes(broken)).exitStatus);
        }
        EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, ConnectMgrPostureModule::gunzipRvdLibrary(broken));
        EXPECT_EQ(dir.file("broken.gz"), broken);
        EXPECT_TRUE(SideProgramFixture::Exists(broken));
        EXPECT_FALSE(SideProgramFixture::Exists(dir.file("broken")));
    }
    // At the cap exactly it is taken.
    path = dir.file("full.gz");
    Gzip(path, std::string(65536, '\0'));
    ASSERT_EQ(0, ConnectMgrPostureModule::gunzipRvdLibrary(path));
    EXPECT_EQ(65536u, ReadFileBytes(path).size());
    std::string unnamed = dir.file("library");
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, ConnectMgrPostureModule::gunzipRvdLibrary(unnamed));
}

class ConnectMgrPostureLibraryTest : public SideProgramFixture {
protected:
    void SetUp() override
    {
        SideProgramFixture::SetUp();
        m_log = m_files.file("rvd.log");
        setenv("RVD_TEST_LOG", m_log.c_str(), 1);
    }
    void TearDown() override { unsetenv("RVD_TEST_LOG"); }

    // A copy of the built library in the cache, signed by signer unless empty.
    std::string Library(const char* built, const std::string& signer = "signer")
    {
        const std::string path = m_files.file("librvd.dylib");
        EXPECT_TRUE(WriteFileBytes(path, ReadFileBytes(built)));
        unlink((path + ".codesign").c_str());
        if (!signer.empty()) {
            EXPECT_TRUE(signedfile::SignProgram(path, "com.velmora.rvd", signer));
        }
        return path;
    }

    std::vector<std::string> Logged() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(m_log));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string m_log;
};

TEST_F(ConnectMgrPostureLibraryTest, OnlyTheSignedCopyIsLoaded)
{
    // Each case lays its file at the same path when it runs.
    const struct {
        const char* name;
        std::function<std::string()> prepare;
        const char* errorText;
    } refused[] = {
        {"unsigned", [this] { return Library(VPN_TEST_RVD_FULL, ""); },
         "RVD library signature verification failed."},
        {"another team", [this] { return Library(VPN_TEST_RVD_FULL, "otherteam"); },
         "RVD library signature verification failed."},
        {"tampered",
         [this] {
             std::string path = Library(VPN_TEST_RVD_FULL);
             std::string bytes = ReadFileBytes(path);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFileBytes(path, bytes);
             return path;
         },
         "RVD library signature verification failed."},
        {"no rvd_free", [this] { return Library(VPN_TEST_RVD_NOFREE); },
         "RVD initialization incomplete, required function is unavailable."},
        {"missing", [this] { return m_files.file("nothing-here"); }, ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::string errorText = "old";
        EXPECT_FALSE(ConnectMgrPostureModule::loadRvdLibrary(c.prepare(), errorText));
        EXPECT_EQ(c.errorText, errorText);
        EXPECT_EQ(nullptr, ConnectMgr::sm_rvd_free);
        ConnectMgrPostureModule::ResetRvdLibraryForTesting();
    }
    EXPECT_TRUE(Logged().empty());

    std::string errorText;
    const std::string path = Library(VPN_TEST_RVD_FULL);
    ASSERT_TRUE(ConnectMgrPostureModule::loadRvdLibrary(path, errorText)) << errorText;
    // Once loaded, the file on disk no longer matters.
    ASSERT_TRUE(WriteFileBytes(path, "replaced"));
    ASSERT_NE(nullptr, ConnectMgr::sm_rvd_init);
    EXPECT_EQ(0, ConnectMgr::sm_rvd_init());
    ConnectMgr::sm_rvd_free();
    EXPECT_EQ((std::vector<std::string>{"init", "free"}), Logged());
}

int s_callbackCalls = 0;
void CountingCallback(void*, void*) { ++s_callbackCalls; }

TEST_F(ConnectMgrPostureLibraryTest, ArgumentsInTheirOrder)
{
    std::string errorText;
    ASSERT_TRUE(ConnectMgrPostureModule::loadRvdLibrary(Library(VPN_TEST_RVD_FULL), errorText)) << errorText;

    ConnectIfcData record;
    record.setURL("https://vpn.example.com:8443/engineering");
    record.setOrigURL();
    record.m_rvdTicket = "TICKET-1";
    record.m_rvdToken = "TOKEN-2";
    record.m_rvdStartUrl = "/+VLMRE+/rvdguard/start.html";
    record.m_usePrimaryAddress = true;
    ASSERT_EQ(0, record.updateHostAddresses("192.0.2.7", ""));

    // Without the server certificate's hash the launch stops before id 53.
    int marker = 0;
    EXPECT_FALSE(ConnectMgrPostureModule::passRvdArguments(
        record, false, &marker, reinterpret_cast<void*>(&CountingCallback), errorText));
    EXPECT_EQ("SSL certificate thumbprint unavailable.", errorText);
    const std::vector<std::string> beforeHash = {"37=TICKET-1", "34=https://192.0.2.7:8443/",
                                                 "56=vpn.example.com", "49=0", "50=engineering"};
    EXPECT_EQ(beforeHash, Logged());
    unlink(m_log.c_str());

    record.setServerCertThumbprint("AB12");
    EXPECT_TRUE(ConnectMgrPostureModule::passRvdArguments(
        record, true, &marker, reinterpret_cast<void*>(&CountingCallback), errorText));
    const std::vector<std::string> expected = {
        "37=TICKET-1",
        "39=scoutlet",
        "34=https://192.0.2.7:8443/",
        "56=vpn.example.com",
        "49=0",
        "50=engineering",
        "53=sha1:AB12",
        "48=langselen",
        "51=/Applications/Velmora/Velmora Keystrand Farreach Client.app/Contents/MacOS/Velmora Keystrand "
        "Farreach Client -connect https://192.0.2.7:8443/ -connectparam #rvdtoken=TOKEN-2 -protection scoutlet",
        "52=https://vpn.example.com:8443/+VLMRE+/rvdguard/start.html",
        "45=<context>",
        "30=<callback>",
    };
    EXPECT_EQ(expected, Logged());
    // The callback handed over is the one the library calls.
    s_callbackCalls = 0;
    EXPECT_EQ(0, ConnectMgr::sm_rvd_run());
    EXPECT_EQ(1, s_callbackCalls);
}

}  // namespace

namespace {

TEST(ConnectMgrSplitTest, NonEmptyPiecesAppended)
{
    const struct {
        const char* text;
        const char* delimiters;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a b  c ", " ", {"old", "a", "b", "c"}},
        {"  ", " ", {"old"}},
        {"a,b;c", ",;", {"old", "a", "b", "c"}},
        {"\"x y\"", " ", {"old", "\"x", "y\""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces = {"old"};
        std::string text = c.text;
        std::string delimiters = c.delimiters;
        CertSsoTestAccess::Split(text, delimiters, pieces);
        EXPECT_EQ(c.pieces, pieces) << c.text;
    }
}

// A client object never attached, whose connection manager the tests
// drive; it keeps the notices it is given.
class PostureClient : public clientstub::UnlockedClient {
public:
    using UnlockedClient::notice;
    void notice(const std::string& text, MessageType type, bool clearFirst, bool alwaysShow,
                bool stateMessage, bool sensitive) override
    {
        notices.push_back(text);
        UnlockedClient::notice(text, type, clearFirst, alwaysShow, stateMessage, sensitive);
    }

    std::vector<std::string> notices;
};

// A temporary home with its storage path, the test signer trusted for side
// programs, and the manager of an unattached client holding the posture data.
class ConnectMgrPostureStubTest : public testprefs::PreferenceFixture {
protected:
    void SetUp() override
    {
        PreferenceFixture::SetUp();
        SideProgramFixture::TrustTestRoot();
        m_client.reset(new PostureClient);
        m_mgr = m_client->getConnectMgr();
        ASSERT_NE(nullptr, m_mgr);
        Record().setURL("https://vpn.example.com/eng");
        Record().setOrigURL();
        Record().m_rvdTicket = "TICKET-1";
        Record().m_rvdToken = "TOKEN-2";
        Record().m_rvdStubUrl = "/CACHE/rvdguard/inst.sh";
        Record().m_rvdStartUrl = "/+VLMRE+/rvdguard/start.html";
        Record().setServerCertThumbprint("AB12");
    }
    void TearDown() override
    {
        m_client.reset();
        PreferenceFixture::TearDown();
    }

    // A stub that records its arguments, one a line.
    std::string Stub(int status, bool sign = true)
    {
        const std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + m_root.file("args") +
                                 "'\nexit " + std::to_string(status) + "\n";
        const std::string path = m_root.file("inst.sh");
        EXPECT_TRUE(WriteFileBytes(
            path, sign ? SideProgramFixture::SignedScript(body) : signedfile::UnsignedScript(body)));
        return path;
    }
    bool Launch(const std::string& path) { return CertSsoTestAccess::doRVDStubLaunch(*m_mgr, path); }
    ConnectIfcData& Record() { return m_mgr->getConnectIfcData(); }
    std::string ErrorText() { return Record().getRvdErrorText(); }

    std::unique_ptr<PostureClient> m_client;
    ConnectMgr* m_mgr = nullptr;
};

const char kClient[] =
    "/Applications/Velmora/Velmora Keystrand Farreach Client.app/Contents/MacOS/Velmora Keystrand Farreach Client";

TEST_F(ConnectMgrPostureStubTest, CommandLine)
{
    const std::string url = "\"https://vpn.example.com/+VLMRE+/rvdguard/start.html\"";
    EXPECT_EQ("-ticket \"TICKET-1\" -stub \"0\" -group \"eng\" -server-certhash \"sha1:AB12\"  -url " + url +
                  " -vpnclient \"" + kClient +
                  " -connect https://vpn.example.com/eng -connectparam #rvdtoken=TOKEN-2\" -langselen",
              CertSsoTestAccess::buildRVDStubCmdLine(*m_mgr));
    // Before logon the protection comes twice; the logged form keeps no secret.
    m_client->setOperatingMode(0x2);
    const std::string beforeLogon =
        " -connect https://vpn.example.com/eng -connectparam #rvdtoken=%s "
        "-protection scoutlet\" -protection scoutlet -langselen";
    auto withToken = [&](const std::string& ticket, const std::string& token) {
        std::string tail = beforeLogon;
        tail.replace(tail.find("%s"), 2, token);
        return "-ticket \"" + ticket + "\" -stub \"0\" -group \"eng\" -server-certhash \"sha1:AB12\"  -url " +
               url + " -vpnclient \"" + kClient + tail;
    };
    EXPECT_EQ(withToken("TICKET-1", "TOKEN-2"), CertSsoTestAccess::buildRVDStubCmdLine(*m_mgr));
    {
        ScopedLogCapture log;
        ASSERT_TRUE(Launch(Stub(0))) << ErrorText();
        EXPECT_TRUE(log.logger().Contains("RVD Command Line: " + withToken("-", "-")));
    }
    m_client->unsetOperatingMode(0x2);

    // An empty group still gives its quotes; an empty hash two blanks in a row.
    Record().setURL("https://vpn.example.com/");
    Record().setOrigURL();
    Record().clearServerCertHash();
    EXPECT_EQ(0u, CertSsoTestAccess::buildRVDStubCmdLine(*m_mgr).find(
                      "-ticket \"TICKET-1\" -stub \"0\" -group \"\"   -url"));

    // Without a start URL (or any posture field) nothing is built.
    Record().m_rvdStartUrl.clear();
    EXPECT_EQ("", CertSsoTestAccess::buildRVDStubCmdLine(*m_mgr));
}

// A stub that never exits is stopped at its limit; its status then counts
// as 1, so the user gets the failed-scan text. The bound on the wait lies
// far beyond the limit and as far short of the stub's sleep.
TEST_F(ConnectMgrPostureStubTest, AStubThatNeverExitsIsStoppedAtItsLimit)
{
    ConnectMgrSideProgram::sm_sideProgramLimits.postureStubMs = 300;
    const std::string path = m_root.file("hang.sh");
    ASSERT_TRUE(WriteFileBytes(
        path, SideProgramFixture::SignedScript("echo $$ > '" + m_root.file("pid") + "'\nexec sleep 600\n")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Launch(path));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ("Scoutlet failed to complete without errors.", ErrorText());
    const int pid = atoi(ReadFileBytes(m_root.file("pid")).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_NE(0, kill(pid, 0)) << "the stub still runs";
}

// The stub gets the first 17 pieces of its command line, its ticket among
// them: the form a stub knows.
TEST_F(ConnectMgrPostureStubTest, SignedStubGetsSeventeenPiecesWithItsTicket)
{
    ScopedLogCapture log;
    ASSERT_TRUE(Launch(Stub(0))) << ErrorText();
    const std::string expectedArgs =
        "-ticket\n\"TICKET-1\"\n-stub\n\"0\"\n-group\n\"eng\"\n-server-certhash\n"
        "\"sha1:AB12\"\n-url\n\"https://vpn.example.com/+VLMRE+/rvdguard/"
        "start.html\"\n-vpnclient\n\"/Applications/Velmora/Velmora\nKeystrand\n"
        "Farreach\nClient.app/Contents/MacOS/Velmora\nKeystrand\nFarreach\n";
    EXPECT_EQ(expectedArgs, ReadFileBytes(m_root.file("args")));
    // The log keeps the ticket and token out.
    EXPECT_TRUE(log.logger().Contains("RVD Command Line: -ticket \"-\""));
    EXPECT_FALSE(log.logger().Contains("TICKET-1"));
    EXPECT_FALSE(log.logger().Contains("TOKEN-2"));

    EXPECT_FALSE(Launch(Stub(4)));
    EXPECT_EQ("Scoutlet failed to complete without errors.", ErrorText());

    unlink(m_root.file("args").c_str());
    EXPECT_FALSE(Launch(Stub(0, false)));
    EXPECT_EQ("Failed to Launch the Scoutlet RVD stub.", ErrorText());
    EXPECT_FALSE(SideProgramFixture::Exists(m_root.file("args")));

    EXPECT_FALSE(Launch(""));
    EXPECT_EQ("Invalid RVD stub path.", ErrorText());
    Record().m_rvdTicket.clear();
    EXPECT_FALSE(Launch(Stub(0)));
    EXPECT_EQ("Scoutlet command line did not build.", ErrorText());
    EXPECT_FALSE(SideProgramFixture::Exists(m_root.file("args")));
}

}  // namespace

// --- The whole launch against the stand-in gateway ---

namespace {

// While set, libcurl makes no handle (see curl_easy_init below), as when it
// runs out of memory: no gateway transport can be made.
std::atomic<bool> g_postureCurlRefused{false};

class PostureCurlRefused {
public:
    PostureCurlRefused() { g_postureCurlRefused = true; }
    ~PostureCurlRefused() { g_postureCurlRefused = false; }
    PostureCurlRefused(const PostureCurlRefused&) = delete;
    PostureCurlRefused& operator=(const PostureCurlRefused&) = delete;
};

}  // namespace

// This program's own definition comes before libcurl's for every caller in
// it; unless a test refuses handles, it hands the call to libcurl.
extern "C" CURL* curl_easy_init(void)
{
    if (g_postureCurlRefused) {
        return nullptr;
    }
    using Init = CURL* (*)(void);
    static const Init libcurl = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_easy_init"));
    return libcurl != nullptr ? libcurl() : nullptr;
}

namespace {

const char kPostureToken[] = "P0STURE-T0KEN";

class ConnectMgrPostureLaunchTest : public gwtest::GatewayExchangeFixture {
protected:
    void SetUp() override
    {
        GatewayExchangeFixture::SetUp();
        SideProgramFixture::TrustTestRoot();
        m_log = m_root.file("rvd.log");
        setenv("RVD_TEST_LOG", m_log.c_str(), 1);
        m_client.reset(new PostureClient);
        m_mgr = m_client->getConnectMgr();
        ASSERT_NE(nullptr, m_mgr);
        m_cache = CertSsoTestAccess::getRVDCacheDir();
        ASSERT_EQ(0u, m_cache.find(m_root.path() + "/")) << m_cache;
    }
    void TearDown() override
    {
        m_client.reset();
        unsetenv("RVD_TEST_LOG");
        GatewayExchangeFixture::TearDown();
    }

    // The manager's record and transport connected to the gateway, with the
    // posture data the dialogue stores.
    void Connect()
    {
        m_gateway->On("GET", "/", gwtest::Answer().Xml("<config-auth type=\"complete\"></config-auth>"));
        ConnectIfcData& record = Record();
        Start(record);
        ASSERT_EQ(0, m_ifc->connect(record));
        CertSsoTestAccess::Transport(*m_mgr) = std::move(m_ifc);
        record.setOrigURL();
        record.m_rvdToken = kPostureToken;
        record.m_rvdTicket = "T1CKET";
        record.m_rvdStubUrl = m_gateway->Url() + "/CACHE/rvdguard/lib/inst.sh";
        record.m_rvdStartUrl = "/+VLMRE+/rvdguard/start.html";
        record.setServerCertThumbprint("AB12");
    }
    ConnectIfcData& Record() { return m_mgr->getConnectIfcData(); }

    // Serves the library form: the paths file naming it, the version, the
    // library gzip-compressed and its signature (signed by signer, or none).
    void ServeLibrary(const std::string& version, const std::string& signer = "signer", bool tamper = false)
    {
        const std::string library = m_root.file("served-librvd.dylib");
        ASSERT_TRUE(WriteFileBytes(library, ReadFileBytes(VPN_TEST_RVD_FULL)));
        if (!signer.empty()) {
            ASSERT_TRUE(signedfile::SignProgram(library, "com.velmora.rvd", signer));
        }
        if (tamper) {
            std::string bytes = ReadFileBytes(library);
            bytes[bytes.size() / 2] ^= 0x01;
            ASSERT_TRUE(WriteFileBytes(library, bytes));
        }
        ASSERT_EQ(0, system(("/usr/bin/gzip -c '" + library + "' > '" + library + ".gz'").c_str()));
        // A location on the gateway's own host (its port is not known yet).
        const std::string location = "/CACHE/rvdguard/lib/librvd.dylib.gz";
        m_gateway
            ->Serve("/CACHE/rvdguard/paths.txt", Write("paths.txt", "darwin_x64_appid:" + location + "\n"),
                    "text/plain")
            .Serve("/CACHE/rvdguard/lib/update.txt", Write("update.txt", version + "\r\n"), "text/plain")
            .Serve("/CACHE/rvdguard/lib/librvd.dylib.gz", library + ".gz");
        if (!signer.empty()) {
            m_gateway->Serve("/CACHE/rvdguard/lib/librvd.dylib.codesign", library + ".codesign");
        } else {
            m_gateway->On("GET", "/CACHE/rvdguard/lib/librvd.dylib.codesign", gwtest::Answer(404));
        }
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_root.file(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    bool Launch() { return CertSsoTestAccess::launchRVDStub(*m_mgr); }
    const std::vector<std::string>& Notices() const { return m_client->notices; }

    size_t Fetches(const std::string& target)
    {
        size_t count = 0;
        for (const auto& request : Requests()) {
            count += request.target == target ? 1 : 0;
        }
        return count;
    }

    std::string m_log;
    std::string m_cache;
    std::unique_ptr<PostureClient> m_client;
    ConnectMgr* m_mgr = nullptr;
};

TEST_F(ConnectMgrPostureLaunchTest, SignedLibraryIsFetchedCachedAndRun)
{
    ServeLibrary("4.10");
    // Each answer serves once: the second attempt asks for the version again.
    m_gateway->Serve("/CACHE/rvdguard/lib/update.txt", Write("update2.txt", "4.10\n"), "text/plain");
    Connect();
    bool ok = Launch();
    ASSERT_TRUE(ok) << Record().getRvdErrorText();
    EXPECT_EQ(8u, Record().getResponseType());
    EXPECT_TRUE(Record().getUseRvdApi());
    EXPECT_TRUE(Record().isRvdApiInitialized());
    EXPECT_EQ("4.10", ReadFileBytes(m_cache + "update.txt"));
    struct stat info;
    ASSERT_EQ(0, stat(m_cache.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    EXPECT_EQ((std::vector<std::string>{"Posture Assessment: Checking for updates...",
                                        "Posture Assessment: Updating...",
                                        "Posture Assessment: Initiating...", "Posture Assessment: Active"}),
              Notices());
    const std::string log = ReadFileBytes(m_log);
    EXPECT_EQ(0u, log.find("init\n37=T1CKET\n"));
    EXPECT_NE(std::string::npos, log.find("#rvdtoken=P0STURE-T0KEN"));
    EXPECT_EQ(1u, Fetches("/CACHE/rvdguard/lib/librvd.dylib.gz"));

    // The same version again: the library in memory is used, nothing fetched.
    CertSsoTestAccess::freeRvdApi(*m_mgr, "next attempt");
    CertSsoTestAccess::freeRvdApi(*m_mgr, "twice");
    Record().m_rvdStubUrl = m_gateway->Url() + "/CACHE/rvdguard/lib/inst.sh";
    ASSERT_TRUE(Launch()) << Record().getRvdErrorText();
    EXPECT_EQ(1u, Fetches("/CACHE/rvdguard/lib/librvd.dylib.gz"));
    EXPECT_EQ(2u, Fetches("/CACHE/rvdguard/lib/update.txt"));
    // The two frees between the attempts called rvd_free once.
    const std::string again = ReadFileBytes(m_log).substr(log.size());
    EXPECT_EQ(0u, again.find("free\ninit\n37=T1CKET\n")) << again;
}

// A library whose lookups failed stays loaded: it never runs, no other
// library is loaded over it, and an update unloads it before downloading.
TEST_F(ConnectMgrPostureLaunchTest, AHalfLoadedLibraryNeverRunsAndGoesBeforeAnUpdate)
{
    const std::string location = "/CACHE/rvdguard/lib/librvd.dylib.gz";
    const std::string signature = "/CACHE/rvdguard/lib/librvd.dylib.codesign";
    const std::string noInit = m_root.file("noinit-librvd.dylib");
    ASSERT_TRUE(WriteFileBytes(noInit, ReadFileBytes(VPN_TEST_RVD_NOINIT)));
    ASSERT_TRUE(signedfile::SignProgram(noInit, "com.velmora.rvd", "signer"));
    const std::string noInitSignature = ReadFileBytes(noInit + ".codesign");
    Gzip(noInit + ".gz", ReadFileBytes(noInit));
    const std::string unsignedFull = m_root.file("unsigned-librvd.dylib.gz");
    Gzip(unsignedFull, ReadFileBytes(VPN_TEST_RVD_FULL));
    auto answer = [](const std::string& body) {
        peers::GatewayReply reply = gwtest::Answer();
        reply.body = body;
        return reply;
    };
    // The first attempt gets the signed library without rvd_init, the second
    // a newer version without a signature.
    m_gateway
        ->Serve("/CACHE/rvdguard/paths.txt", Write("paths.txt", "darwin_x64_appid:" + location + "\n"),
                "text/plain")
        .On("GET", "/CACHE/rvdguard/lib/update.txt", answer("4.10\n"))
        .On("GET", "/CACHE/rvdguard/lib/update.txt", answer("4.11\n"))
        .On("GET", location, answer(ReadFileBytes(noInit + ".gz")))
        .On("GET", location, answer(ReadFileBytes(unsignedFull)))
        .On("GET", signature, answer(noInitSignature))
        .On("GET", signature, gwtest::Answer(404));
    Connect();
    EXPECT_FALSE(Launch());
    EXPECT_EQ("RVD initialization incomplete, required function is unavailable.", Record().getRvdErrorText());
    ASSERT_TRUE(ConnectMgrPostureModule::isRvdLibraryLoaded());

    // Launched again, it fails as it is: a signed whole library is not
    // loaded over it.
    const std::string full = m_root.file("full-librvd.dylib");
    ASSERT_TRUE(WriteFileBytes(full, ReadFileBytes(VPN_TEST_RVD_FULL)));
    ASSERT_TRUE(signedfile::SignProgram(full, "com.velmora.rvd", "signer"));
    Record().resetRvdErrorText();
    EXPECT_FALSE(CertSsoTestAccess::doRvdApiLaunch(*m_mgr, full));
    EXPECT_EQ("RVD initialization incomplete, required function is unavailable.", Record().getRvdErrorText());
    EXPECT_FALSE(SideProgramFixture::Exists(m_log)) << ReadFileBytes(m_log);
    EXPECT_TRUE(ConnectMgrPostureModule::isRvdLibraryLoaded());

    // The newer version unloads it first; its own download is then refused.
    EXPECT_FALSE(Launch());
    EXPECT_EQ("RVD library signature verification failed.", Record().getRvdErrorText());
    EXPECT_EQ(2u, Fetches(location));
    EXPECT_FALSE(ConnectMgrPostureModule::isRvdLibraryLoaded());
}

// Without the storage service the cache folder is unknown: the launch ends
// as a failed one does, with its response type and notice.
TEST_F(ConnectMgrPostureLaunchTest, UnknownCacheFolderEndsAsAFailedLaunch)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-run child ends in _exit, which skips its fixture's destructors:
    // its folders go under one this process removes.
    ScopedTempDir childTemp;
    ScopedEnv env;
    env.Set("TMPDIR", childTemp.path());
    ServeLibrary("4.10");
    EXPECT_EXIT(
        {
            Connect();
            // Every holder lets the service go, the client's too: the child
            // never runs their releases again.
            CStoragePath* storage = CStoragePath::acquireInstance();
            for (unsigned int held = CStoragePath::GetAcquisitionCount(); held > 0; --held) {
                storage->releaseInstance();
            }
            const bool launched = CertSsoTestAccess::processRVDData(*m_mgr);
            m_gateway->Finish();
            fprintf(stderr, "launched %d, response %u, %s, %s\n", launched ? 1 : 0,
                    static_cast<unsigned int>(Record().getResponseType()), Notices().back().c_str(),
                    Record().getRvdErrorText().c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "launched 0, response 9, Posture Assessment: Failed, Error locating the Scoutlet RVD cache directory\\.");
}

// Without a gateway transport the gateway cannot name the module's version:
// the launch ends as it does then, after the check for updates was
// announced, and the user learns why (no failure notice of the launch).
TEST_F(ConnectMgrPostureLaunchTest, NoTransportEndsAsAnUnknownVersion)
{
    {
        PostureCurlRefused refused;
        EXPECT_FALSE(CertSsoTestAccess::processRVDData(*m_mgr));
    }
    EXPECT_EQ(nullptr, CertSsoTestAccess::Transport(*m_mgr).get());
    EXPECT_EQ(9u, Record().getResponseType());
    EXPECT_EQ((std::vector<std::string>{"Posture Assessment: Required for access",
                                        "Posture Assessment: Checking for updates..."}),
              Notices());
    EXPECT_EQ("Posture Assessment Failed: Unable to get the available RVD version from the secure gateway.",
              CertSsoTestAccess::logAndRetreiveRVDOrScoutletErrorText(*m_mgr));
    EXPECT_TRUE(Requests().empty());
}

// One gateway a test: each refusal runs in a test of its own.
class ConnectMgrPostureRefusalTest : public ConnectMgrPostureLaunchTest,
                                     public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(ConnectMgrPostureRefusalTest, UnsignedTamperedOrForeignLibraryNeverStarts)
{
    ServeLibrary("4.10", GetParam().first, GetParam().second);
    Connect();
    EXPECT_FALSE(Launch());
    EXPECT_EQ(9u, Record().getResponseType());
    EXPECT_EQ("RVD library signature verification failed.", Record().getRvdErrorText());
    EXPECT_EQ("Posture Assessment: Failed", Notices().back());
    EXPECT_FALSE(SideProgramFixture::Exists(m_log)) << ReadFileBytes(m_log);
    EXPECT_EQ(nullptr, ConnectMgr::sm_rvd_init);
    // Nothing is taken for the cached version next time.
    EXPECT_EQ(nullptr, ConnectMgr::sm_rvd_free);
}

// What a gateway serves as the library that the inflater refuses.
enum class RefusedDownload
{
    Bomb,  // inflates far past the cap
    CutOff,  // the signed library's stream without its trailer
};

// A served library the inflater refuses: the launch stops with the
// decompression error and leaves nothing larger than the cap on disk; the
// cache, which held an older library, then holds no library and announces
// no version, so the next attempt downloads again.
class ConnectMgrPostureInflateRefusalTest : public ConnectMgrPostureLaunchTest,
                                            public ::testing::WithParamInterface<RefusedDownload> {};

TEST_P(ConnectMgrPostureInflateRefusalTest, LibraryIsRefusedAndTheCacheAnnouncesNoVersion)
{
    ConnectMgrPostureModule::sm_rvdLibraryMaxBytes = 1 << 20;
    const std::string served = m_root.file("served-librvd.dylib.gz");
    const std::string location = "/CACHE/rvdguard/lib/librvd.dylib.gz";
    if (GetParam() == RefusedDownload::Bomb) {
        Gzip(served, std::string(64 << 20, '\0'));
        ASSERT_LT(ReadFileBytes(served).size(), 1u << 20) << "a small download";
    } else {
        const std::string library = m_root.file("served-librvd.dylib");
        ASSERT_TRUE(WriteFileBytes(library, ReadFileBytes(VPN_TEST_RVD_FULL)));
        ASSERT_TRUE(signedfile::SignProgram(library, "com.velmora.rvd", "signer"));
        m_gateway->Serve("/CACHE/rvdguard/lib/librvd.dylib.codesign", library + ".codesign");
        Gzip(served, ReadFileBytes(library));
        const std::string bytes = ReadFileBytes(served);
        ASSERT_TRUE(WriteFileBytes(served, bytes.substr(0, bytes.size() - 8)));
    }
    ASSERT_EQ(0, ConnectMgrPostureModule::makePrivateDirectory(m_cache));
    ASSERT_TRUE(WriteFileBytes(m_cache + "librvd.dylib", "an older library"));
    ASSERT_TRUE(WriteFileBytes(m_cache + "update.txt", "4.9"));
    m_gateway
        ->Serve("/CACHE/rvdguard/paths.txt", Write("paths.txt", "darwin_x64_appid:" + location + "\n"),
                "text/plain")
        .Serve("/CACHE/rvdguard/lib/update.txt", Write("update.txt", "4.10\r\n"), "text/plain")
        .Serve(location, served);
    Connect();
    EXPECT_FALSE(Launch());
    EXPECT_EQ("Error decompressing the Scoutlet RVD library.", Record().getRvdErrorText());
    EXPECT_EQ(9u, Record().getResponseType());
    EXPECT_EQ("Posture Assessment: Failed", Notices().back());
    EXPECT_EQ(1u, Fetches(location));
    EXPECT_LE(LargestFileUnder(m_root.path()), 1u << 20);
    EXPECT_EQ(nullptr, ConnectMgr::sm_rvd_init);
    EXPECT_FALSE(SideProgramFixture::Exists(m_cache + "librvd.dylib"));
    EXPECT_EQ("", CertSsoTestAccess::getRVDInstalledVersion());
}

INSTANTIATE_TEST_SUITE_P(Downloads, ConnectMgrPostureInflateRefusalTest,
                         ::testing::Values(RefusedDownload::Bomb, RefusedDownload::CutOff),
                         [](const ::testing::TestParamInfo<RefusedDownload>& info) {
                             return info.param == RefusedDownload::Bomb ? "Bomb" : "CutOff";
                         });

INSTANTIATE_TEST_SUITE_P(Libraries, ConnectMgrPostureRefusalTest,
                         ::testing::Values(std::make_pair("", false), std::make_pair("signer", true),
                                           std::make_pair("otherteam", false)));

class ConnectMgrPostureStubLaunchTest : public ConnectMgrPostureLaunchTest {
protected:
    // No library for this platform: the stub at the dialogue's location.
    void ServeStub(bool sign)
    {
        const std::string body = "printf '%s\\n' \"$@\" > '" + m_args + "'\nexit 0\n";
        m_gateway->Serve("/CACHE/rvdguard/paths.txt", Write("paths.txt", "linux_x64:/x\n"), "text/plain")
            .Serve("/CACHE/rvdguard/lib/update.txt", Write("update.txt", "1.0\n"), "text/plain")
            .Serve("/CACHE/rvdguard/lib/inst.sh",
                   Write("inst.sh",
                         sign ? SideProgramFixture::SignedScript(body) : signedfile::UnsignedScript(body)));
        Connect();
    }

    std::string m_args = m_root.file("stub-args");
};

TEST_F(ConnectMgrPostureStubLaunchTest, SignedStubRunsWithItsTicketInItsArguments)
{
    ServeStub(true);
    ASSERT_TRUE(Launch()) << Record().getRvdErrorText();
    EXPECT_FALSE(Record().getUseRvdApi());
    EXPECT_EQ(8u, Record().getResponseType());
    EXPECT_EQ("1.0", ReadFileBytes(m_cache + "update.txt"));
    EXPECT_EQ(0u, ReadFileBytes(m_args).find("-ticket\n\"T1CKET\"\n"));
}

TEST_F(ConnectMgrPostureStubLaunchTest, UnsignedStubNeverStarts)
{
    ServeStub(false);
    EXPECT_FALSE(Launch());
    EXPECT_EQ(9u, Record().getResponseType());
    EXPECT_EQ("Failed to Launch the Scoutlet RVD stub.", Record().getRvdErrorText());
    EXPECT_FALSE(SideProgramFixture::Exists(m_args));
}

}  // namespace

namespace {

// The library's state reports: which texts are kept or shown, and the
// posture state the token wait is timed by.
TEST(ConnectMgrPostureStateTest, ReportsKeepTextsAndMoveTheState)
{
    struct Report {
        uint32_t state;
        uint32_t kind;
        char text[32];
    };
    ConnectIfcData record;
    std::vector<std::string> shown;
    auto notice = [&shown](const std::string& text) { shown.push_back(text); };
    const struct {
        Report report;
        const char* statusText;  // the record's endpoint-assessment text afterwards
        unsigned int postureState;
    } steps[] = {
        {{1, 4, "info"}, ConnectIfcData::DefaultPostureText, 0},  // from 0, state 1 changes nothing
        {{5, 2, "warning"}, ConnectIfcData::DefaultPostureText, 1},
        {{10, 1, "error"}, "error", 2},
        {{5, 16, "for the user"}, "for the user", 2},  // 2 stays
    };
    for (const auto& step : steps) {
        ConnectMgrPostureModule::applyRvdState(record, nullptr, notice, &step.report);
        EXPECT_EQ(step.statusText, record.getScoutletText()) << step.report.text;
        EXPECT_EQ(step.postureState, static_cast<unsigned int>(record.getRVDApiState())) << step.report.text;
    }
    // A user message with no token wait running is kept, not shown.
    EXPECT_TRUE(shown.empty());
    // Without the manager or a report nothing happens.
    CertSsoTestAccess::handleRvdApiStateCB(nullptr, nullptr);
}

}  // namespace
