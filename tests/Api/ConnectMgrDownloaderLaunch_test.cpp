// The downloader launch: its argument, and that only a downloader signed by
// the maker starts, installed (a program with its signature beside it) or
// fetched (a script carrying its signature block).

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "SilentClient.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrDownloaderLaunch.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/GatewayExchangeFixture.h"
#include "Api/ProxyIfc.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/SideProgramFixture.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/DnldrArgsTlv.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/PreferenceFixture.h"
#include "support/WaitFor.h"

namespace {

// Covers the pure text helpers, with no process started: which mode code is chosen, and when an
// argument may be built at all.
TEST(ConnectMgrDownloaderArgumentTest, ModeCodeAndArgument)
{
    // The first flag that is set decides. With all three set the code is "vg". Without the first
    // it is "gc", and with neither of the first two the last flag picks between "tc" and "mc".
    EXPECT_STREQ("vg", ConnectMgrDownloaderLaunch::getDownloaderModeCode(true, true, true));
    EXPECT_STREQ("gc", ConnectMgrDownloaderLaunch::getDownloaderModeCode(false, true, true));
    EXPECT_STREQ("tc", ConnectMgrDownloaderLaunch::getDownloaderModeCode(false, false, true));
    EXPECT_STREQ("mc", ConnectMgrDownloaderLaunch::getDownloaderModeCode(false, false, false));

    ConnectIfcData record;
    record.setURL("https://vpn.example.com/group");
    record.setAuthCookie("session-cookie");
    record.setConfigCookie("config-cookie");
    // The double quotes belong to the argument and its parts are separated by tabs, so the text
    // must match byte for byte. The last parameter only adds "-cd".
    EXPECT_EQ("\"-ipc\ttc\t-cd\"", ConnectMgrDownloaderLaunch::makeDownloaderCmdLine(record, "tc", true));
    EXPECT_EQ("\"-ipc\ttc\"", ConnectMgrDownloaderLaunch::makeDownloaderCmdLine(record, "tc", false));
    // The aggregate-auth flag stands in for the configuration cookie.
    record.clearConfigCookie();
    // An empty text is the refusal here: the launch functions take an empty argument as a reason
    // to start nothing.
    EXPECT_EQ("", ConnectMgrDownloaderLaunch::makeDownloaderCmdLine(record, "tc", false));
    record.m_aggAuthFlag = "1";
    EXPECT_EQ("\"-ipc\tmc\"", ConnectMgrDownloaderLaunch::makeDownloaderCmdLine(record, "mc", false));
    // The flag replaces the configuration cookie only. Without the session cookie there is still
    // no argument, even though the flag is set.
    record.clearAuthCookie();
    EXPECT_EQ("", ConnectMgrDownloaderLaunch::makeDownloaderCmdLine(record, "mc", false));
}

// Runs real shell scripts and judges by the file they leave: if Ran() exists the program started,
// and its content is the argument it received. A refused launch must therefore leave no such file.
class ConnectMgrDownloaderTest : public SideProgramFixture {
protected:
    // A downloader that records its argument (and that it ran) and exits
    // with status.
    std::string Body(int status) const
    {
        // The quoted "$1" keeps the tabs and printf '%s' adds no line end, so the file can be
        // compared with the argument as it is.
        return "printf '%s' \"$1\" > '" + Ran() + "'\nexit " + std::to_string(status) + "\n";
    }
    std::string Ran() const { return m_files.file("ran"); }

    // The installed downloader: a program with its signature beside it.
    std::string Installed(int status, const std::string& signer = "signer")
    {
        // The same path is written and signed again on each call, which undoes whatever an earlier
        // case did to the program. Signing comes after writing because the signature has to match
        // the final bytes.
        const std::string path = m_files.file("pkgfetcher");
        EXPECT_TRUE(WriteExecutable(path, "#!/bin/sh\n" + Body(status)));
        EXPECT_TRUE(signedfile::SignProgram(path, "com.velmora.pkgfetcher", signer));
        return path;
    }

    // A fetched downloader in a fresh download directory.
    std::string Fetched(const std::string& script)
    {
        // The caller gets a script in a directory of its own. Running it is expected to remove
        // both, so each launch needs a new call.
        std::string directory;
        EXPECT_EQ(0, ConnectMgrSideProgram::makeDownloadDirectory(directory));
        struct stat info;
        EXPECT_EQ(0, stat(directory.c_str(), &info));
        // The mask drops the file type bits and leaves the permissions. 0700 keeps other users
        // from reading the directory or replacing the script between the check and the start.
        EXPECT_EQ(0700u, info.st_mode & 0777);
        const std::string path = directory + "/pkgfetcher.sh";
        EXPECT_TRUE(WriteFileBytes(path, script));
        return path;
    }
};

TEST_F(ConnectMgrDownloaderTest, InstalledDownloaderRunsOnlyWhenSigned)
{
    const std::string argument = "\"-ipc\ttc\t-cd\"";
    // The downloader's own exit status comes back unchanged. Status 2 matters to the caller:
    // launchDownloaderWith answers it by fetching a fresh copy.
    for (int status : {0, 2, 5}) {
        EXPECT_EQ(static_cast<uint32_t>(status),
                  ConnectMgrDownloaderLaunch::runInstalledDownloader(Installed(status), argument));
        EXPECT_EQ(argument, ReadFileBytes(Ran()));
        // Removed so that the next round, and the refusals below, cannot pass or fail on this
        // run's file.
        unlink(Ran().c_str());
    }

    const struct {
        const char* name;
        // Each function damages a correctly signed program in one way. They capture nothing, so
        // they convert to plain function pointers.
        void (*spoil)(const std::string& program);
    } cases[] = {
        {"unsigned", [](const std::string& p) { unlink((p + ".codesign").c_str()); }},
        {"tampered", [](const std::string& p) { WriteFileBytes(p, "#!/bin/sh\ntouch \"$0.x\"\nexit 0\n"); }},
        {"signed by another team",
         [](const std::string& p) { signedfile::SignProgram(p, "com.velmora.pkgfetcher", "otherteam"); }},
        {"missing", [](const std::string& p) { unlink(p.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a program that would run, so only the damage done by spoil can
        // explain the refusal.
        const std::string program = Installed(0);
        c.spoil(program);
        // A refusal gives 1, which a downloader could also return as its own exit status. Only the
        // missing Ran() file shows that nothing was started.
        EXPECT_EQ(1u, ConnectMgrDownloaderLaunch::runInstalledDownloader(program, argument));
        EXPECT_FALSE(Exists(Ran()));
    }
    // No argument, no launch.
    EXPECT_EQ(1u, ConnectMgrDownloaderLaunch::runInstalledDownloader(Installed(0), ""));
    EXPECT_FALSE(Exists(Ran()));
}

TEST_F(ConnectMgrDownloaderTest, FetchedDownloaderRunsOnlyWhenSignedAndIsRemoved)
{
    const std::string argument = "\"-ipc\ttc\"";
    uint32_t exitCode = 0;
    std::string script = Fetched(SignedScript(Body(0)));
    // Two results come back: the return value says whether the launch as a whole succeeded, and
    // exitCode carries the downloader's own status.
    EXPECT_EQ(0, ConnectMgrDownloaderLaunch::runFetchedDownloader(script, argument, nullptr, exitCode));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(argument, ReadFileBytes(Ran()));
    EXPECT_FALSE(Exists(script));
    // Cutting the path at its last slash gives the download directory, so
    // "/tmp/vpnX/pkgfetcher.sh" becomes "/tmp/vpnX". The directory has to go along with the
    // script.
    EXPECT_FALSE(Exists(script.substr(0, script.rfind('/'))));
    unlink(Ran().c_str());

    // The script is properly signed and does run, but exits with 3. The return value becomes the
    // abnormal exit error while exitCode still tells the 3.
    script = Fetched(SignedScript(Body(3)));
    EXPECT_EQ(CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT,
              ConnectMgrDownloaderLaunch::runFetchedDownloader(script, argument, nullptr, exitCode));
    EXPECT_EQ(3u, exitCode);
    unlink(Ran().c_str());

    const struct {
        const char* name;
        std::string script;
    } refused[] = {
        {"unsigned", signedfile::UnsignedScript(Body(0))},
        {"signed by a stranger", SignedScript(Body(0), "stranger")},
        {"tampered",
         [this] {
             std::string text = SignedScript(Body(0));
             // The replacement has the same length, so the script's layout and its signature block
             // stay where they were and only the signed content differs.
             text.replace(text.find("exit 0"), 6, "exit 9");
             return text;
         }()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        script = Fetched(c.script);
        // Which error is returned is left open. What counts is that it is not 0, that nothing ran
        // and that the refused script is deleted too.
        EXPECT_NE(0, ConnectMgrDownloaderLaunch::runFetchedDownloader(script, argument, nullptr, exitCode));
        EXPECT_FALSE(Exists(Ran()));
        EXPECT_FALSE(Exists(script));
    }

    // An empty argument is no success, and nothing runs.
    script = Fetched(SignedScript(Body(0)));
    // Unlike the installed launch, which answers 1, this one names the bad parameter. The script
    // is correctly signed, so the empty argument alone stops it, and the file is still cleaned up.
    EXPECT_EQ(CONNECTMGR_ERROR_BAD_PARAMETER,
              ConnectMgrDownloaderLaunch::runFetchedDownloader(script, "", nullptr, exitCode));
    EXPECT_FALSE(Exists(Ran()));
    EXPECT_FALSE(Exists(script));
}

// The downloader sleeps far beyond the bound on the wait after the cancel,
// and that bound lies as far beyond the wait's own end: only a cancel that
// did not end the wait crosses it.
TEST_F(ConnectMgrDownloaderTest, CancelEndsTheWaitAndOnlyOwnDownloadersAreAnswered)
{
    long rc = 0;
    CCEvent cancel(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - Cancel Wait Event");
    ASSERT_EQ(0, rc);
    // The marker is written first, so its presence means the script is running. With exec the
    // sleep takes over the shell's process, leaving no child behind when that one process is
    // stopped.
    const std::string script = Fetched(SignedScript("printf x > '" + Ran() + "'\nexec sleep 300\n"));
    EXPECT_FALSE(ConnectMgrDownloaderLaunch::isWaitingForOwnDownloader());
    bool waitingSeen = false;
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        // Cancelling before the start would not test the wait. The result is not checked here
        // because the event must be set in any case, or the main thread would stay in its wait.
        testwait::WaitUntil([&] { return Exists(Ran()); });
        // Sampled before the event is set, since the wait may be over at any moment afterwards.
        waitingSeen = ConnectMgrDownloaderLaunch::isWaitingForOwnDownloader();
        cancelled = std::chrono::steady_clock::now();
        cancel.SetEvent(true);
    });
    uint32_t exitCode = 0;
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_INTERRUPTED,
              ConnectMgrDownloaderLaunch::runFetchedDownloader(script, "\"-ipc\ttc\"", &cancel, exitCode));
    // Taken before the join so that the canceller's own ending does not count as waiting time.
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    // Both waitingSeen and cancelled are written by the other thread, so they may be read only
    // after the join.
    EXPECT_LT(ended - cancelled, std::chrono::milliseconds(testwait::kGenerousMs));
    EXPECT_TRUE(waitingSeen);
    EXPECT_FALSE(ConnectMgrDownloaderLaunch::isWaitingForOwnDownloader());
}

// A downloader that never exits (it records its process id, then sleeps as
// that same process): the wait ends at the downloader's limit or at once on
// the cancel event, and the program is stopped and reaped, not left running.
// The bound on the wait lies far beyond the limit or the cancel and as far
// short of the downloader's sleep.
TEST_F(ConnectMgrDownloaderTest, ADownloaderThatNeverExitsIsStoppedAtItsLimitOrOnCancel)
{
    // $$ is the shell's process id and exec keeps it, so the number in the file is that of the
    // sleeping process which must be gone at the end.
    const std::string body = "echo $$ > '" + m_files.file("pid") + "'\nexec sleep 600\n";
    const std::string argument = "\"-ipc\ttc\"";
    // The limits are static and shared by all launches in this process. Each case changes them, so
    // the saved value is put back after the loop.
    const ConnectMgrSideProgram::SideProgramLimits saved = ConnectMgrSideProgram::sm_sideProgramLimits;
    struct Case {
        const char* what;
        bool installed;
        bool cancel;  // else the limit ends it
    } cases[] = {
        {"installed, limit", true, false},
        {"installed, cancel", true, true},
        {"fetched, limit", false, false},
        {"fetched, cancel", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A process id left by the previous case would make the canceller fire at once and would
        // be checked below in place of this case's.
        unlink(m_files.file("pid").c_str());
        // In a cancel case the limit is 600000 ms, ten times the 60 s bound below, so only the
        // event can end the wait in time. In a limit case 300 ms ends it, which must still leave
        // the script time to write its process id.
        ConnectMgrSideProgram::sm_sideProgramLimits.downloaderMs = c.cancel ? 600000 : 300;
        long rc = 0;
        CCEvent cancel(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - Cancel Wait Event");
        ASSERT_EQ(0, rc);
        std::thread canceller([&] {
            if (!c.cancel) {
                return;
            }
            // Waits for content and not just for the file: the shell creates the file for the
            // redirection before echo writes into it.
            testwait::WaitUntil([&] { return !ReadFileBytes(m_files.file("pid")).empty(); });
            cancel.SetEvent(true);
        });
        const auto start = std::chrono::steady_clock::now();
        if (c.installed) {
            const std::string path = m_files.file("pkgfetcher");
            ASSERT_TRUE(WriteExecutable(path, "#!/bin/sh\n" + body));
            ASSERT_TRUE(signedfile::SignProgram(path, "com.velmora.pkgfetcher", "signer"));
            // The installed launch has only an exit status to return, so limit and cancel both
            // come back as 1. The fetched launch tells them apart by its error.
            EXPECT_EQ(1u, ConnectMgrDownloaderLaunch::runInstalledDownloader(path, argument, &cancel));
        } else {
            uint32_t exitCode = 0;
            EXPECT_EQ(c.cancel ? PROCESS_API_ERROR_WAIT_INTERRUPTED : PROCESS_API_ERROR_WAIT_TIMEOUT,
                      ConnectMgrDownloaderLaunch::runFetchedDownloader(Fetched(SignedScript(body)), argument,
                                                                       &cancel, exitCode));
        }
        canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        const int pid = atoi(ReadFileBytes(m_files.file("pid")).c_str());
        // Must hold before the check below. Without a process id atoi gives 0, and kill(0, 0)
        // addresses the test's own process group and succeeds.
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing and only asks whether the process exists. A process that has
        // ended but was not reaped still exists, so a failure here proves both the stop and the
        // reaping.
        EXPECT_NE(0, kill(pid, 0)) << "the downloader still runs";
    }
    ConnectMgrSideProgram::sm_sideProgramLimits = saved;
}

// The version files of the downloader choice are read this way, so the text must come out without
// anything that would upset a comparison.
TEST(ConnectMgrFirstLineTest, FirstLineWithoutLineEnds)
{
    ScopedTempDir dir;
    // Only the first line counts: "4.10\r\n5\n" gives "4.10", and a file starting with a line end
    // gives an empty text, not its second line. Every trailing carriage return goes, so
    // "4.1\r\r\n" gives "4.1".
    const struct {
        const char* content;
        const char* line;
    } cases[] = {{"4.10\r\n5\n", "4.10"}, {"4.10", "4.10"}, {"\n4.10\n", ""}, {"", ""}, {"4.1\r\r\n", "4.1"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileBytes(dir.file("update.txt"), c.content));
        EXPECT_EQ(c.line, ConnectMgrSideProgram::readFirstLine(dir.file("update.txt"))) << c.content;
    }
    // A file that is not there reads like an empty one, with no separate error. Callers have to
    // treat an empty text as no version known.
    EXPECT_EQ("", ConnectMgrSideProgram::readFirstLine(dir.file("missing")));
}

}  // namespace

// --- The fetched downloader, served by the stand-in gateway ---

namespace {

class ConnectMgrFetchedDownloaderTest : public gwtest::GatewayExchangeFixture {
protected:
    void SetUp() override
    {
        GatewayExchangeFixture::SetUp();
        SideProgramFixture::TrustTestRoot();
    }
    void TearDown() override
    {
        // Pairs with TrustTestRoot in SetUp: the keychain search lists are reset before the base
        // fixture takes down the rest.
        Platform::ResetKeychainSearchListsForTesting();
        GatewayExchangeFixture::TearDown();
    }

    // An authenticated session whose package area serves script (none when
    // empty: the fetch fails).
    void Connect(const std::string& script)
    {
        // The second cookie makes the session count as authenticated and names the package area:
        // with "bu:/CACHE/stc/" and "iu:1" the script is looked for below /CACHE/stc/1/.
        m_gateway->On("GET", "/",
                      gwtest::Answer()
                          .Xml("<config-auth type=\"complete\"></config-auth>")
                          .Header("Set-Cookie", "gwpass=S3SS10N; secure")
                          .Header("Set-Cookie", "gwpassc=bu:/CACHE/stc/&iu:1"));
        m_gateway->On("GET", "/CACHE/stc/1/index.html", gwtest::Answer().Times(0))
            .On("GET", "/CACHE/stc/1/Darwin_i386", gwtest::Answer().Times(0));
        if (script.empty()) {
            m_gateway->On("GET", "/CACHE/stc/1/binaries/pkgfetcher.sh", gwtest::Answer(404));
        } else {
            const std::string served = m_root.file("served.sh");
            ASSERT_TRUE(WriteFileBytes(served, script));
            m_gateway->Serve("/CACHE/stc/1/binaries/pkgfetcher.sh", served);
        }
        // Starts only after all answers are set, so that the script's answer is in place before
        // the first request.
        Start();
        ASSERT_EQ(0, m_ifc->connect(m_record));
        // State 2 is the authenticated one, without which the package area would not be fetched
        // from. Checking it here keeps a failed login from looking like a refused script.
        ASSERT_EQ(2u, m_ifc->getExchangeState());
    }

    // The argument is handed over as a function that makes it, not as a finished text. There is no
    // cancel event, so the script has to end by itself.
    long Run(uint32_t& exitCode)
    {
        return ConnectMgrDownloaderLaunch::fetchAndRunDownloader(
            *m_ifc, m_record, [] { return std::string("\"-ipc\ttc\""); }, nullptr, exitCode);
    }

    std::string Body() const { return "printf '%s' \"$1\" > '" + m_ran + "'\nexit 0\n"; }

    // The base class is built first, so m_root exists by the time this initialiser uses it.
    std::string m_ran = m_root.file("ran");
};

TEST_F(ConnectMgrFetchedDownloaderTest, SignedScriptIsFetchedRunAndRemoved)
{
    Connect(SideProgramFixture::SignedScript(Body()));
    // Starts at 1, so the 0 expected below shows that the launch really wrote the downloader's
    // status.
    uint32_t exitCode = 1;
    EXPECT_EQ(0, Run(exitCode));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ("\"-ipc\ttc\"", ReadFileBytes(m_ran));
    // The record keeps the path after the file is gone, which is how the tests learn what to look
    // for.
    const std::string script = m_record.getDestFilePath();
    // Position 0 means the path begins with this prefix.
    EXPECT_EQ(0u, script.find("/tmp/vpn"));
    EXPECT_FALSE(SideProgramFixture::Exists(script));
    EXPECT_FALSE(SideProgramFixture::Exists(script.substr(0, script.rfind('/'))));
}

TEST_F(ConnectMgrFetchedDownloaderTest, UnsignedScriptNeverStarts)
{
    Connect(signedfile::UnsignedScript(Body()));
    uint32_t exitCode = 0;
    EXPECT_NE(0, Run(exitCode));
    EXPECT_FALSE(SideProgramFixture::Exists(m_ran));
    EXPECT_FALSE(SideProgramFixture::Exists(m_record.getDestFilePath()));
}

// While the gateway's policy forbids the transport's fetches, nothing is
// fetched, made or run.
TEST_F(ConnectMgrFetchedDownloaderTest, NotAllowedByTheGatewayNothingIsFetched)
{
    Connect(SideProgramFixture::SignedScript(Body()));
    // Set after Connect, because the session itself has to be established through the same
    // transport.
    m_ifc->setHttpNotAllowed(true);
    uint32_t exitCode = 0;
    EXPECT_EQ(CONNECTMGR_ERROR_HTTPS_NOT_ALLOWED, Run(exitCode));
    // It started at 0, so the 1 was written by the refused call although no program ran.
    EXPECT_EQ(1u, exitCode);
    // An empty path shows that the refusal comes before a download directory is made.
    EXPECT_EQ("", m_record.getDestFilePath());
    EXPECT_FALSE(SideProgramFixture::Exists(m_ran));
    // The login's own requests are in this list as well, so it is searched for the script's name
    // and not expected to be empty.
    for (const peers::GatewayRequest& request : Requests()) {
        EXPECT_EQ(std::string::npos, request.target.find("pkgfetcher")) << request.target;
    }
}

// The script's address answers 404 here. The download directory was already made by then, so both
// it and any partial file have to be removed.
TEST_F(ConnectMgrFetchedDownloaderTest, FailedFetchLeavesNothingBehind)
{
    Connect("");
    uint32_t exitCode = 0;
    EXPECT_NE(0, Run(exitCode));
    const std::string script = m_record.getDestFilePath();
    EXPECT_FALSE(SideProgramFixture::Exists(script));
    EXPECT_FALSE(SideProgramFixture::Exists(script.substr(0, script.rfind('/'))));
}

}  // namespace

// --- Who gets the downloader's arguments, and in which form ---

namespace {

using DownloaderIdleClient = clientstub::SilentClient;

// Puts the agent's request for the arguments straight into the manager and checks who gets an
// answer and what the agent then receives. The request is built once for each test and stays owned
// by the fixture.
class ConnectMgrDownloaderArgumentsTest : public certsso::ConnectMgrCertTest {
protected:
    void SetUp() override
    {
        ConnectMgrCertTest::SetUp();
        SideProgramFixture::TrustTestRoot();
        CIpcResponseInfo info{};
        ASSERT_EQ(0, CIpcMessage::buildIpcMessage(m_request, 0, MESSAGE_ID_DOWNLOADER_ARGS_REQUEST,
                                                  MESSAGE_TYPE_AGENT_REQUEST, info, false));
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, and then there may be no
        // message to destroy.
        if (m_request != nullptr) {
            m_request->destroyIpcMessage();
        }
        Platform::ResetKeychainSearchListsForTesting();
        ConnectMgrCertTest::TearDown();
    }

    // A downloader of ours: a signed fetched script that runs until it is
    // released, on a thread of its own (the connect thread's part), which
    // runs afterItEnds once the launch returned.
    class OurDownloader {
    public:
        explicit OurDownloader(std::function<void()> afterItEnds = nullptr)
        {
            std::string directory;
            EXPECT_EQ(0, ConnectMgrSideProgram::makeDownloadDirectory(directory));
            const std::string script = directory + "/pkgfetcher.sh";
            // The script reports its start with one file and then polls for a second, so the test
            // decides exactly how long the downloader lives.
            EXPECT_TRUE(WriteFileBytes(
                script, SideProgramFixture::SignedScript("touch '" + m_started + "'\nwhile [ ! -e '" +
                                                         m_release + "' ]; do sleep 0.05; done\nexit 0\n")));
            // The script path and the function are captured by value, because the constructor's
            // locals are gone while the thread still runs.
            m_thread = std::thread([script, afterItEnds] {
                uint32_t exitCode = 1;
                EXPECT_EQ(0, ConnectMgrDownloaderLaunch::runFetchedDownloader(script, "\"-ipc\ttc\"", nullptr,
                                                                              exitCode));
                if (afterItEnds) {
                    afterItEnds();
                }
            });
        }
        ~OurDownloader()
        {
            // The release has to precede the join, since the thread ends only after the script
            // does.
            Release();
            m_thread.join();
        }
        bool Started() const
        {
            return testwait::WaitUntil([&] { return SideProgramFixture::Exists(m_started); });
        }
        // Writing the file twice does no harm, so a test may release the downloader early and the
        // destructor will do it again.
        void Release() const { WriteFileBytes(m_release, ""); }

    private:
        // Declared first because the two paths below are made from it. The destructor joins the
        // thread before any member is destroyed, so the directory outlives the script.
        ScopedTempDir m_dir;
        const std::string m_started = m_dir.file("started");
        const std::string m_release = m_dir.file("release");
        std::thread m_thread;
    };

    // Runs body while a downloader of ours runs.
    static void WhileOurDownloaderRuns(const std::function<void()>& body)
    {
        // Leaving this function releases and joins the downloader, so it runs for exactly as long
        // as body does. If it never started, body is skipped and a failure is recorded.
        OurDownloader downloader;
        if (downloader.Started()) {
            body();
        } else {
            ADD_FAILURE() << "the downloader did not start";
        }
    }

    CIpcMessage* m_request = nullptr;
};

// The agent relays any local program's request for the session's arguments;
// they are answered only while a downloader of ours runs. The message is
// not encrypted, so no session key is needed to answer.
TEST_F(ConnectMgrDownloaderArgumentsTest, AnsweredOnlyToOurDownloader)
{
    ScopedLogCapture log;
    DownloaderIdleClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    ASSERT_NE(nullptr, mgr);
    const char kRefused[] = "no downloader of ours is running";

    // The refusal and the later stop for lack of a connection return the same error. The log tells
    // them apart: the connection type is logged only past the check for a running downloader.
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, CertSsoTestAccess::processDnldrArgsRequest(*mgr, *m_request));
    EXPECT_TRUE(log.logger().Contains(kRefused));
    EXPECT_FALSE(log.logger().Contains("connection type 0"));

    WhileOurDownloaderRuns([&] {
        // Past the gate without a session key (and, with no connection, no
        // further).
        EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, CertSsoTestAccess::processDnldrArgsRequest(*mgr, *m_request));
        EXPECT_TRUE(log.logger().Contains("connection type 0"));
    });
}

// A downloader's own reading of the answer, from the frame's bytes alone:
// after the 26-byte header, attributes of a big-endian type and length and
// their value (a type with the top bit set carries a 16-bit value instead).
// Texts are the values up to their first NUL. Empty when the frame does not
// read to its end.
std::map<unsigned, std::string> PlainAttributes(const CIpcMessage& frame)
{
    const unsigned char* bytes = frame.getBytes();
    const size_t size = frame.getFrameLength();
    std::map<unsigned, std::string> attributes;
    size_t at = 26;
    while (at + 4 <= size) {
        // For example the bytes 00 18 00 03 followed by "bob" at offset 26 give type 24 and length
        // 3. The value starts at 30 and the next attribute at 33.
        const unsigned type = (bytes[at] << 8) | bytes[at + 1];
        const unsigned word = (bytes[at + 2] << 8) | bytes[at + 3];
        at += 4;
        if ((type & 0x8000) != 0) {
            // The word is the value itself and no bytes follow, so the position does not move
            // again. 80 05 00 07 would be attribute 5 with the text "7".
            attributes[type & 0x7FFF] = std::to_string(word);
            continue;
        }
        // A length that reaches past the frame makes the whole reading fail, so that a truncated
        // frame cannot pass as a shorter one.
        if (at + word > size) {
            return {};
        }
        const std::string value(reinterpret_cast<const char*>(bytes + at), word);
        // Without a NUL find gives npos and the whole value is kept. If a type occurs twice the
        // later value wins.
        attributes[type] = value.substr(0, value.find('\0'));
        at += word;
    }
    // One to three bytes left over cannot hold another type and length. They end the loop with the
    // position short of the size, and the result is empty.
    return at == size ? attributes : std::map<unsigned, std::string>();
}

// A gateway session whose record's proxy settings hold credentials typed for
// proxy.example:3128, then name proxyHost.
void SessionBehindProxy(ConnectMgr& mgr, const char* proxyHost)
{
    CertSsoTestAccess::ConnectionType(mgr) = ConnectMgr::CONNECTION_TYPE_SSL;
    ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
    record.setURL("https://gw.example/");
    record.setAuthCookie("S3SS10N-c00kie");
    record.setConfigCookie("bu:/CACHE/stc/&fu:/profile.xml");
    ProxyIfc* proxy = new ProxyIfc(Proxy_Basic, false);
    // The order matters: host and port are set before the credentials, which thereby belong to
    // this proxy.
    proxy->setProxyHost("proxy.example");
    proxy->setProxyPort("3128");
    EXPECT_EQ(0, proxy->setProxyUser("bob"));
    EXPECT_EQ(0, proxy->setProxyPswd("pr0xy-pw"));
    EXPECT_EQ(0, proxy->setProxyAuthority("CORP"));
    // Changes the name only after the credentials are in. With "proxy.example" again they still
    // apply; with another host they must not be sent.
    proxy->setProxyHost(proxyHost);
    record.setProxy(proxy);
}

// The answer as a downloader written to the message's description reads it:
// the session token, the session id and the proxy credentials are plain
// attributes, whatever the agent's session key. Proxy credentials go only
// with the proxy they were typed for.
TEST_F(ConnectMgrDownloaderArgumentsTest, DownloaderReadsPlainAttributes)
{
    // The check of the logout address at the end of each case reads the verbose log, so it must be
    // switched on before the client exists.
    ASSERT_TRUE(WriteVerboseLogConfig(R"({"vpn_saml": 1})"));
    // The attribute numbers as they stand in the frame, written out here so that the test does not
    // share the sender's own definitions.
    enum : unsigned
    {
        kToken = 2,
        kSessionId = 3,
        kProxyUser = 24,
        kProxyPassword = 25,
        kProxyAuthority = 26,
        kFriendlyName = 32,
        kExternalLogout = 33
    };
    // The expected attributes must be present with these values and the absent ones must be
    // missing. Other attributes are allowed, so a new one in the answer does not break these
    // cases.
    const struct {
        const char* name;
        std::map<unsigned, std::string> expected;
        std::function<void(ConnectMgr&)> setUp;
        std::vector<unsigned> absent = {};
    } cases[] = {
        {"gateway session behind a proxy",
         {{kToken, "S3SS10N-c00kie"},
          {kProxyUser, "bob"},
          {kProxyPassword, "pr0xy-pw"},
          {kProxyAuthority, "CORP"},
          {kFriendlyName, "corp-gw"}},
         [](ConnectMgr& mgr) { SessionBehindProxy(mgr, "proxy.example"); }},
        {"gateway session behind another proxy than the credentials were typed for",
         {{kToken, "S3SS10N-c00kie"}, {kFriendlyName, "corp-gw"}},
         [](ConnectMgr& mgr) { SessionBehindProxy(mgr, "other-proxy.example"); },
         {kProxyUser, kProxyPassword, kProxyAuthority}},
        {"aggregate authentication",
         {{kToken, "T0KEN-s3cret"},
          {kSessionId, "ID-4711"},
          {kFriendlyName, "corp-gw"},
          {kExternalLogout, "https://idp.example/logout?t=L0G0UT-T0KEN"}},
         [](ConnectMgr& mgr) {
             ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
             record.setSsoLogoutFields("https://idp.example/logout?t=L0G0UT-T0KEN", "", "external");
             // In this case the token and session id come from the gateway's document, not from
             // the record's cookies, so the reply is run through the real parser.
             CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
             XmlAggAuthMgr document;
             ASSERT_EQ(0, CertSsoTestAccess::Agg(mgr).processXML(
                              "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"complete\">"
                              "<session-id>ID-4711</session-id><session-token>T0KEN-s3cret</session-token>"
                              "<auth id=\"success\"/><config client=\"vpn\" type=\"private\"/>"
                              "</config-auth>",
                              document, false));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IN_NAMESPACE([&] {
            const std::map<unsigned, std::string> expected = c.expected;
            const std::vector<unsigned> absent = c.absent;
            peers::StandInAgent agent;
            // The steps stand in the order the client sends its messages: attach, key exchange and
            // state come before the frame with the arguments.
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .Expect(MESSAGE_ID_DOWNLOADER_ARGS,
                        [expected, absent](const CIpcMessage& frame) -> std::string {
                            const std::map<unsigned, std::string> read = PlainAttributes(frame);
                            // The returned text is the complaint: an empty one accepts the frame,
                            // anything else turns up in the result of Finish.
                            if (read.empty()) {
                                return "the frame does not read as attributes";
                            }
                            // Looked at before the expected values, so a leaked credential is what
                            // gets reported first.
                            for (unsigned type : absent) {
                                if (read.count(type) != 0) {
                                    return "attribute " + std::to_string(type) + " is '" + read.at(type) + "'";
                                }
                            }
                            for (const auto& want : expected) {
                                auto got = read.find(want.first);
                                if (got == read.end() || got->second != want.second) {
                                    return "attribute " + std::to_string(want.first) + " is '" +
                                           (got == read.end() ? std::string("(none)") : got->second) +
                                           "', not '" + want.second + "'";
                                }
                            }
                            return std::string();
                        })
                .Checkpoint("answered");
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ScopedLogCapture log;
            {
                certsso::AnsweringClient client;
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ConnectMgr& mgr = *client.getConnectMgr();
                // This host name is what the friendly name attribute, 32, has to carry in every
                // case.
                CertSsoTestAccess::SetConnectHost(mgr, "corp-gw");
                // Comes after the attach because it fills the record held by this client's
                // manager.
                c.setUp(mgr);
                WhileOurDownloaderRuns(
                    [&] { EXPECT_EQ(0, CertSsoTestAccess::processDnldrArgsRequest(mgr, *m_request)); });
                // The answer travels to the agent on its own time. Detaching before the agent has
                // read it could end the connection first.
                EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("answered"); })) << agent.Finish();
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
            // The downloader gets the logout address whole, the verbose log
            // without its query.
            EXPECT_FALSE(log.logger().Contains("L0G0UT-T0KEN"));
            // Goes both ways: the shortened address must be logged when the case has a logout
            // address, and must not appear in the others.
            EXPECT_EQ(expected.count(kExternalLogout) != 0,
                      log.logger().Contains("https://idp.example/logout?****"));
        });
    }
}

// Our downloader ends while its answer is being built: the connect thread,
// which goes on with the record once its downloader's wait is over, waits
// for the answer first. The answer carries the record as it was while the
// downloader ran, and never reads it while it is written (which
// ThreadSanitizer reports).
TEST_F(ConnectMgrDownloaderArgumentsTest, TheConnectThreadGoesOnOnlyOnceTheAnswerIsBuilt)
{
    enum : unsigned
    {
        kProxyString = 18
    };
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .Expect(MESSAGE_ID_DOWNLOADER_ARGS,
                    [](const CIpcMessage& frame) -> std::string {
                        // A missing attribute reads as an empty text here, which then shows up in
                        // the complaint.
                        const std::string proxy = PlainAttributes(frame)[kProxyString];
                        return proxy == "proxy.example:3128" ? std::string() : "the proxy string is '" + proxy + "'";
                    })
            .Checkpoint("answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        // Installed before any thread logs.
        const OurDownloader* downloader = nullptr;
        ScopedLogCapture log;
        CapturingLogger* sink = &log.logger();
        // The hook runs on the thread that logs the line, the one building the answer. While it
        // waits, the answer stays half built, which is the moment this test needs.
        sink->OnFirst("Determine proxy", [&] {
            // Halfway through the answer our downloader ends; its wait is
            // over once this is logged.
            downloader->Release();
            // This line is logged by the downloader's thread, so from here on only the manager's
            // own waiting keeps that thread from rewriting the record.
            EXPECT_TRUE(testwait::WaitUntil([&] { return sink->Contains("Downloader terminated normally."); }));
        });
        certsso::AnsweringClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        ConnectMgr& mgr = *client.getConnectMgr();
        CertSsoTestAccess::SetConnectHost(mgr, "corp-gw");
        CertSsoTestAccess::ConnectionType(mgr) = ConnectMgr::CONNECTION_TYPE_SSL;
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        record.setURL("https://gw.example/");
        record.setAuthCookie("S3SS10N-c00kie");
        record.setConfigCookie("bu:/CACHE/stc/&fu:/profile.xml");
        // The value the answer has to carry. If the other thread got ahead, the agent would read
        // "next.example:8080" and complain.
        record.setCachedProxyString("proxy.example:3128");
        {
            // The connect thread's next step after its downloader: it
            // writes the record again.
            OurDownloader running([&record] { record.setCachedProxyString("next.example:8080"); });
            // Must be set before the request is processed, because the log hook releases the
            // downloader through this pointer.
            downloader = &running;
            ASSERT_TRUE(running.Started());
            EXPECT_EQ(0, CertSsoTestAccess::processDnldrArgsRequest(mgr, *m_request));
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("answered"); })) << agent.Finish();
        }
        // The block above has joined the thread, so the new value is certainly written and can be
        // read without a race.
        EXPECT_EQ("next.example:8080", record.getCachedProxyString());
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

}  // namespace

// --- Installed or fetched ---

namespace {

// One decision's world: the installed version file, the gateway's offer and
// recorders of which downloader ran.
struct ChoiceBench {
    // Set up for the plain case: the installed and offered versions agree and both downloaders
    // succeed. The functions hold a pointer to this object, so a bench must not be copied and then
    // used.
    ChoiceBench()
    {
        // The installed file ends in "\r\n" and the offer in "\n". The comparison below is a plain
        // text one, so the two count as equal only if both line ends are removed first.
        EXPECT_TRUE(WriteFileBytes(m_dir.file("update.txt"), "5.1.0\r\n"));
        m_choice.aggAuthWithoutPackage = false;
        m_choice.autoUpdateDisabled = false;
        m_choice.installedVersionFile = m_dir.file("update.txt");
        m_choice.offeredVersion = [this](std::string& version) {
            version = m_offered;
            return m_offerFetched;
        };
        // A stand-in comparison: any other text is newer.
        m_choice.newVersionAvailable = [](const std::string& offered, const std::string& installed) {
            return offered != installed;
        };
        m_choice.runInstalled = [this] {
            m_ran.push_back("installed");
            return m_installedStatus;
        };
        m_choice.runFetched = [this](uint32_t& exitCode) {
            // The order of the entries matters to the tests, since a fetch may follow an installed
            // run.
            m_ran.push_back("fetched");
            exitCode = 0;
            // The L makes the lambda return long, the type used for result codes.
            return 0L;
        };
    }

    ScopedTempDir m_dir;
    ConnectMgrDownloaderLaunch::DownloaderChoice m_choice;
    std::string m_offered = "5.1.0\n";
    bool m_offerFetched = true;
    uint32_t m_installedStatus = 0;
    std::vector<std::string> m_ran;
};

TEST(ConnectMgrDownloaderChoiceTest, InstalledUnlessTheGatewayOffersNewer)
{
    // Where one of the two versions is unknown (offer not fetched, offer empty, no installed file)
    // the downloader is fetched. After an installed run only status 2 leads on to a fetch; status
    // 1 ends in an error.
    const struct {
        const char* name;
        std::function<void(ChoiceBench&)> setUp;
        long rc;
        std::vector<std::string> ran;
    } cases[] = {
        {"same version", [](ChoiceBench&) {}, 0, {"installed"}},
        {"newer offered", [](ChoiceBench& t) { t.m_offered = "5.2.0"; }, 0, {"fetched"}},
        {"newer offered, updates off",
         [](ChoiceBench& t) {
             t.m_offered = "5.2.0";
             // Turning updates off keeps the installed downloader although the versions differ.
             t.m_choice.autoUpdateDisabled = true;
         },
         0,
         {"installed"}},
        {"installed asks for a fresh copy",
         [](ChoiceBench& t) { t.m_installedStatus = 2; },
         0,
         {"installed", "fetched"}},
        {"installed fails",
         [](ChoiceBench& t) { t.m_installedStatus = 1; },
         CONNECTMGR_ERROR_UNEXPECTED,
         {"installed"}},
        {"offer not fetched", [](ChoiceBench& t) { t.m_offerFetched = false; }, 0, {"fetched"}},
        {"offer of line ends only", [](ChoiceBench& t) { t.m_offered = "\r\n"; }, 0, {"fetched"}},
        {"no installed version",
         [](ChoiceBench& t) { t.m_choice.installedVersionFile = t.m_dir.file("none"); },
         0,
         {"fetched"}},
        {"aggregate auth without package area",
         [](ChoiceBench& t) {
             t.m_choice.aggAuthWithoutPackage = true;
             // The installed downloader asks for a fresh copy, but there is no package area to
             // fetch one from. The result is an error of its own and no fetch is tried.
             t.m_installedStatus = 2;
         },
         CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER,
         {"installed"}},
    };
    for (const auto& c : cases) {
        // A new bench for each case, as the record of runs and the changed settings would
        // otherwise carry over.
        ChoiceBench fresh;
        c.setUp(fresh);
        EXPECT_EQ(c.rc, ConnectMgrDownloaderLaunch::launchDownloaderWith(fresh.m_choice)) << c.name;
        // Compares which downloaders ran and in what order, so an extra or swapped launch fails
        // even when the result code is right.
        EXPECT_EQ(c.ran, fresh.m_ran) << c.name;
    }
}

}  // namespace
