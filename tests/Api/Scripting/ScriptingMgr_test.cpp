// The scripting manager against real shell scripts in a temporary script
// folder. The test's thread plays the IPC thread: it reports states and runs
// the API context's reactor, where the queued-event callback runs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Api/Scripting/ScriptingMgr.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/PosixAcl.h"
#include "support/ScopedExecutionContext.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

class ScriptingMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        CStoragePath::CreateSingletonInstance(m_storagePath, "");
        m_folder = CStoragePath::Rooted("/opt/velmora/keystrand/script");
        MakeFolderChain();
        m_runs = m_root.file("runs.log");
        SetPreference(EnableScripting, "true");
        SetPreference(TerminateScriptOnNextEvent, "false");
        CScriptingMgr::SetPreferenceReader([this](PreferenceId id, std::string& value) {
            std::lock_guard<std::mutex> guard(m_prefMutex);
            // The launch reads this after it found the script and before the
            // script thread starts it.
            if (id == TerminateScriptOnNextEvent && m_afterScriptFound) {
                m_afterScriptFound();
                m_afterScriptFound = nullptr;
            }
            auto found = m_prefs.find(id);
            if (found == m_prefs.end()) {
                return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
            }
            value = found->second;
            return 0L;
        });
        ASSERT_EQ(0, m_context.result());
    }

    void TearDown() override
    {
        Destroy();
        // Abandoned scripts are children of this program: let them end here,
        // not after their folder is gone.
        int status = 0;
        while (waitpid(-1, &status, 0) > 0) {
        }
        CScriptingMgr::SetPreferenceReader(nullptr);
        m_storagePath->releaseInstance();
        CStoragePath::SetRootPrefix("");
    }

    void SetPreference(PreferenceId id, const std::string& value)
    {
        std::lock_guard<std::mutex> guard(m_prefMutex);
        m_prefs[id] = value;
    }
    void DropPreference(PreferenceId id)
    {
        std::lock_guard<std::mutex> guard(m_prefMutex);
        m_prefs.erase(id);
    }

    // The script folder and its parents inside the temporary root, afresh:
    // this user's, 0755 whatever the umask, without ACLs. The folders on the
    // way to a script are judged too.
    void MakeFolderChain()
    {
        std::filesystem::remove_all(m_root.file("opt"));
        std::filesystem::remove_all(m_root.file("elsewhere"));
        std::string folder = m_root.path();
        for (const char* part : {"opt", "velmora", "keystrand", "script"}) {
            folder += std::string("/") + part;
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
            ASSERT_EQ(0, chmod(folder.c_str(), 0755)) << folder;
        }
        ASSERT_EQ(m_folder, folder);
    }

    // Moves the folder at `from` to `to`, under the root's "elsewhere"
    // (made afresh with the folder chain), and leaves a link to it at `from`.
    // The folders made on the way are 0755 whatever the umask.
    void MoveBehindLink(const std::string& from, const std::string& to)
    {
        const std::filesystem::path root(m_root.path());
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        for (auto folder = std::filesystem::path(to).parent_path(); folder != root;
             folder = folder.parent_path()) {
            ASSERT_EQ(0, chmod(folder.c_str(), 0755)) << folder;
        }
        ASSERT_EQ(0, rename(from.c_str(), to.c_str())) << from;
        ASSERT_EQ(0, symlink(to.c_str(), from.c_str())) << from;
    }

    // A manager with a full agent connection, as attach leaves it.
    void Create(bool beforeLogon = false)
    {
        ASSERT_EQ(0, CScriptingMgr::createSingletonInstance(m_mgr, beforeLogon));
        m_mgr->SetFullAgentConnection(true);
    }
    // Releases the manager: every script thread is joined, so every launch
    // it made is in the log afterwards.
    void Destroy()
    {
        if (m_mgr != nullptr) {
            CScriptingMgr::releaseInstance(m_mgr);
            m_mgr = nullptr;
        }
    }
    // Session information and preferences in, delivered through the reactor.
    void GiveConditions()
    {
        m_mgr->SetInvokedBySBL(false);
        m_mgr->PreferencesReloaded();
        m_context.PumpSteps(2, 10);
    }

    // A script that appends its name, its argument count, its working
    // directory and its $0 to the run log.
    std::string WriteScript(const std::string& name, const std::string& extra = "", mode_t mode = 0755)
    {
        std::string path = m_folder + "/" + name;
        std::string body = "#!/bin/sh\n" + extra + "echo \"" + name + " $# $PWD $0\" >> '" + m_runs + "'\n";
        EXPECT_TRUE(WriteFileBytes(path, body));
        chmod(path.c_str(), mode);
        return path;
    }

    std::vector<std::string> RunLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(m_runs));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool WaitForRuns(size_t count)
    {
        return testwait::WaitUntil([&] { return RunLines().size() >= count; });
    }

    // Script paths whose launch was logged, in order.
    std::vector<std::string> Launched() const
    {
        std::vector<std::string> paths;
        const std::string head = "Launching script \"";
        for (const auto& record : m_log.logger().Records()) {
            size_t at = record.text.find(head);
            if (at != std::string::npos) {
                std::string rest = record.text.substr(at + head.size());
                paths.push_back(rest.substr(0, rest.find('"')));
            }
        }
        return paths;
    }
    // Whether a record from index `from` on contains the fragment.
    bool LoggedSince(size_t from, const std::string& fragment) const
    {
        auto records = m_log.logger().Records();
        for (size_t i = from; i < records.size(); ++i) {
            if (records[i].text.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> LaunchedNames() const
    {
        std::vector<std::string> names;
        for (const auto& path : Launched()) {
            names.push_back(path.substr(path.rfind('/') + 1));
        }
        return names;
    }

    mutable ScopedLogCapture m_log;
    ScopedTempDir m_root;
    ScopedExecutionContext m_context;
    CStoragePath* m_storagePath = nullptr;
    CScriptingMgr* m_mgr = nullptr;
    std::string m_folder;
    std::string m_runs;
    std::mutex m_prefMutex;
    std::map<PreferenceId, std::string> m_prefs;
    std::function<void()> m_afterScriptFound;
};

using Names = std::vector<std::string>;

// The script runs from the file that was judged: the interpreter reads it
// through its descriptor, so its $0 names that descriptor.
TEST_F(ScriptingMgrTest, OnConnectRunsFromTheFolderWithItsPathAsOnlyArgument)
{
    std::string path = WriteScript("OnConnect.sh");
    Create();
    GiveConditions();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(WaitForRuns(1));
    const std::string head = "OnConnect.sh 0 " + m_folder + " /dev/fd/";
    EXPECT_EQ(0u, RunLines()[0].rfind(head, 0)) << RunLines()[0];
    EXPECT_EQ(Names{path}, Launched());
    EXPECT_TRUE(testwait::WaitUntil(
        [&] { return m_log.logger().Contains("Script \"" + path + "\" exited with code 0."); }));
}

TEST_F(ScriptingMgrTest, OnConnectDueEarlyRunsWhenTheLaterConditionArrivesOnTheIpcThread)
{
    WriteScript("OnConnect.sh");
    Create();
    // Attached while the tunnel is up: the first report goes from the unknown state.
    m_mgr->TunnelStateChange(CScriptingMgr::STATE_UNKNOWN, STATE_CONNECTED);
    m_mgr->SetInvokedBySBL(false);
    m_context.PumpSteps(3, 10);
    Destroy();
    EXPECT_EQ(Names{}, Launched()) << "preferences are still missing";

    Create();
    m_mgr->TunnelStateChange(CScriptingMgr::STATE_UNKNOWN, STATE_CONNECTED);
    m_mgr->SetInvokedBySBL(false);
    // The connect thread reports the preferences; the reactor runs the launch.
    std::thread connectThread([this] { m_mgr->PreferencesReloaded(); });
    connectThread.join();
    ASSERT_TRUE(m_context.PumpUntil([&] { return !RunLines().empty(); }));
    Destroy();
    EXPECT_EQ(Names{"OnConnect.sh"}, LaunchedNames());
}

TEST_F(ScriptingMgrTest, OnlyTheNamedTransitionsRunScripts)
{
    WriteScript("OnConnect.sh");
    WriteScript("OnDisconnect.sh");
    struct Case {
        uint32_t previous;
        uint32_t next;
        const char* script;  // null: nothing runs
    } cases[] = {
        {STATE_CONNECTING, STATE_CONNECTED, "OnConnect.sh"},
        {CScriptingMgr::STATE_UNKNOWN, STATE_CONNECTED, "OnConnect.sh"},
        {STATE_RECONNECTING, STATE_CONNECTED, nullptr},
        {STATE_PAUSED, STATE_CONNECTED, nullptr},
        {STATE_DISCONNECTING, STATE_DISCONNECTED, "OnDisconnect.sh"},
        {STATE_RECONNECTING, STATE_DISCONNECTED, nullptr},
        {STATE_CONNECTED, STATE_DISCONNECTING, nullptr},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.previous) + " -> " + std::to_string(c.next));
        Create();
        GiveConditions();
        m_mgr->TunnelStateChange(c.previous, c.next);
        Destroy();
        Names names = LaunchedNames();
        if (c.script != nullptr) {
            ++expected;
            ASSERT_EQ(expected, names.size());
            EXPECT_EQ(c.script, names.back());
        } else {
            EXPECT_EQ(expected, names.size());
        }
    }
}

TEST_F(ScriptingMgrTest, PendingOnConnectSurvivesOtherReportsButNotAuthenticating)
{
    WriteScript("OnConnect.sh");
    struct Case {
        uint32_t laterState;
        bool warned;
        bool runs;
    } cases[] = {{STATE_RECONNECTING, true, true}, {STATE_AUTHENTICATING, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.laterState);
        size_t before = Launched().size();
        size_t from = m_log.logger().Records().size();
        Create();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        m_mgr->TunnelStateChange(STATE_CONNECTED, c.laterState);
        EXPECT_EQ(c.warned,
                  LoggedSince(from, "Ignoring queued scripting event (1) which was never processed."));
        GiveConditions();
        Destroy();
        EXPECT_EQ(before + (c.runs ? 1 : 0), Launched().size());
    }
}

TEST_F(ScriptingMgrTest, ScriptsRunOnlyWhenEverySwitchAllows)
{
    WriteScript("OnConnect.sh");
    struct Case {
        const char* name;
        const char* enableScripting;  // null: the preference is missing
        bool beforeLogon;
        bool fullAgent;
        bool scepAutoEnroll;
        bool runs;
    } cases[] = {
        {"enabled", "true", false, true, false, true},
        {"other letter case", "True", false, true, false, false},
        {"disabled", "false", false, true, false, false},
        {"preference missing", nullptr, false, true, false, false},
        {"before-logon client", "true", true, true, false, false},
        {"no full agent connection", "true", false, false, false, false},
        {"automatic enrollment due", "true", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.enableScripting != nullptr) {
            SetPreference(EnableScripting, c.enableScripting);
        } else {
            DropPreference(EnableScripting);
        }
        size_t before = Launched().size();
        Create(c.beforeLogon);
        m_mgr->SetFullAgentConnection(c.fullAgent);
        m_mgr->SetSCEPAutoEnrollment(c.scepAutoEnroll);
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        GiveConditions();
        // A dropped event does not come back with later conditions.
        m_mgr->PreferencesReloaded();
        m_context.PumpSteps(2, 10);
        Destroy();
        EXPECT_EQ(before + (c.runs ? 1 : 0), Launched().size());
    }
}

TEST_F(ScriptingMgrTest, WithoutAPreferenceSourceNothingRuns)
{
    WriteScript("OnConnect.sh");
    CScriptingMgr::SetPreferenceReader(nullptr);
    Create();
    GiveConditions();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    Destroy();
    EXPECT_TRUE(Launched().empty());
    EXPECT_TRUE(m_log.logger().Contains("CInstanceSmartPtr<PreferenceMgr>"));
}

TEST_F(ScriptingMgrTest, PrefixSearchIsCaseSensitive)
{
    WriteScript("onconnect.sh");
    WriteScript("OnConnectHelper");
    Create();
    GiveConditions();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    Destroy();
    EXPECT_EQ(Names{"OnConnectHelper"}, LaunchedNames());
}

TEST_F(ScriptingMgrTest, HeadendNamedScriptIsUsedAndNamesEndWithTheSession)
{
    WriteScript("OnConnect.sh");
    WriteScript("gw-up");
    WriteScript("OnDisconnect.sh");
    WriteScript("gw-down");
    Create();
    m_mgr->SetOnConnectScriptName("gw-up");
    m_mgr->SetOnDisconnectScriptName("gw-down");
    GiveConditions();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    // The next session brings no names: the prefix search is back.
    GiveConditions();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    Destroy();
    EXPECT_EQ((Names{"gw-up", "gw-down", "OnConnect.sh"}), LaunchedNames());
}

TEST_F(ScriptingMgrTest, UnusableHeadendNameRunsNothingAndFallsBackToNothing)
{
    WriteScript("OnConnect.sh");
    std::string outside = m_root.file("outside.sh");
    ASSERT_TRUE(WriteFileBytes(outside, "#!/bin/sh\ntouch '" + m_root.file("escaped") + "'\n"));
    chmod(outside.c_str(), 0755);
    std::filesystem::create_directories(m_folder + "/sub");
    WriteScript("sub/inner");

    struct Case {
        const char* name;
        const char* logged;
    } cases[] = {
        {"missing", "Unable to find headend configured OnConnect script"},
        {"../outside.sh", "not a file name"},
        {"sub/inner", "not a file name"},
        {".", "not a file name"},
        {"..", "not a file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = m_log.logger().Records().size();
        Create();
        m_mgr->SetOnConnectScriptName(c.name);
        GiveConditions();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        Destroy();
        EXPECT_TRUE(LoggedSince(from, c.logged));
    }
    EXPECT_TRUE(Launched().empty());
    EXPECT_FALSE(fileExists(m_root.file("escaped")));
}

// The same checks and the same launch for a script the headend names (true)
// and one found by its prefix (false).
class ScriptFileCheckTest : public ScriptingMgrTest, public ::testing::WithParamInterface<bool> {
protected:
    // An empty folder for each case; a headend-named case also holds a
    // usable prefix script, which must not run in its place.
    void FreshFolder()
    {
        MakeFolderChain();
        if (GetParam()) {
            WriteScript("OnConnectUsable");
        }
    }
    // The outside script leaves a mark when it runs.
    std::string Outside()
    {
        std::string outside = m_root.file("outside.sh");
        EXPECT_TRUE(WriteFileBytes(outside, "#!/bin/sh\ntouch '" + m_root.file("escaped") + "'\n"));
        chmod(outside.c_str(), 0755);
        return outside;
    }
    void Connect(const std::string& name)
    {
        Create();
        if (GetParam()) {
            m_mgr->SetOnConnectScriptName(name);
        }
        GiveConditions();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    }
};

TEST_P(ScriptFileCheckTest, UnsafeScriptFileRunsNothing)
{
    using namespace testacl;
    // A root-owned 0755 script whose ACL lets one more holder write it: the
    // mode then shows the mask's write in the group bits of root's group,
    // which alone would pass.
    auto withAcl = [this](const Entry& writer) {
        return [this, writer](const std::string& p) {
            WriteScript(p.substr(p.rfind('/') + 1));
            ASSERT_EQ(0, chown(p.c_str(), 0, 0));
            std::vector<Entry> acl = {{kUserObj, kR | kW | kX, kNoId},
                                      {kGroupObj, kR | kX, kNoId},
                                      {kMask, kR | kW | kX, kNoId},
                                      {kOther, kR | kX, kNoId}};
            acl.insert(writer.tag == kUser ? acl.begin() + 1 : acl.begin() + 2, writer);
            ASSERT_EQ(0, SetAccessAcl(p, acl));
        };
    };
    // A usable script in a folder that lets others choose what runs there:
    // the script's own (0), or a parent levels up.
    auto spoiltFolder = [this](int levels, const std::function<void(const std::string& folder)>& spoil) {
        return [this, levels, spoil](const std::string& p) {
            WriteScript(p.substr(p.rfind('/') + 1));
            std::string folder = m_folder;
            for (int i = 0; i < levels; ++i) {
                folder.erase(folder.rfind('/'));
            }
            spoil(folder);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* logged;
        bool needsAcl = false;
    } cases[] = {
        {"OnConnect-link",
         [this](const std::string& p) { ASSERT_EQ(0, symlink(Outside().c_str(), p.c_str())); },
         "resolves outside the script folder"},
        {"OnConnect-foreign",
         [this](const std::string& p) {
             WriteScript(p.substr(p.rfind('/') + 1));
             ASSERT_EQ(0, chown(p.c_str(), 4242, 4242));
         },
         "wrong owner or writable by others"},
        {"OnConnect-world-writable",
         [this](const std::string& p) { WriteScript(p.substr(p.rfind('/') + 1), "", 0757); },
         "wrong owner or writable by others"},
        // Any member of the group could rewrite it between the check and the run.
        {"OnConnect-group-writable",
         [this](const std::string& p) {
             WriteScript(p.substr(p.rfind('/') + 1), "", 0775);
             ASSERT_EQ(0, chown(p.c_str(), getuid(), 4242));
         },
         "wrong owner or writable by others"},
        {"OnConnect-acl-user", withAcl({kUser, kR | kW, 4242}), "wrong owner or writable by others", true},
        {"OnConnect-acl-group", withAcl({kGroup, kR | kW | kX, 4242}), "wrong owner or writable by others",
         true},
        // Anyone who may add an entry to the script's folder can add the
        // one the prefix search meets first: sticky or not, it is refused.
        {"OnConnect-in-a-sticky-folder-open-to-all",
         spoiltFolder(0, [](const std::string& f) { ASSERT_EQ(0, chmod(f.c_str(), 01777)); }),
         "wrong owner or writable by others"},
        // Others could rename the folder away and put theirs in its place.
        {"OnConnect-under-a-parent-open-to-all",
         spoiltFolder(1, [](const std::string& f) { ASSERT_EQ(0, chmod(f.c_str(), 0777)); }),
         "wrong owner or writable by others"},
        // Its owner may open it to itself at any time.
        {"OnConnect-under-a-foreign-parent",
         spoiltFolder(2, [](const std::string& f) { ASSERT_EQ(0, chown(f.c_str(), 4242, 4242)); }),
         "wrong owner or writable by others"},
        {"OnConnect-under-a-parent-an-acl-opens",
         spoiltFolder(3,
                      [](const std::string& f) {
                          ASSERT_EQ(0, chown(f.c_str(), 0, 0));
                          ASSERT_EQ(0, SetAccessAcl(f, {{kUserObj, kR | kW | kX, kNoId},
                                                        {kGroupObj, kR | kX, kNoId},
                                                        {kGroup, kR | kW | kX, 4242},
                                                        {kMask, kR | kW | kX, kNoId},
                                                        {kOther, kR | kX, kNoId}}));
                      }),
         "wrong owner or writable by others", true},
        // The folder the file really lies in counts as well as the one it
        // was looked up in.
        {"OnConnect-linked-into-a-folder-open-to-all",
         [this](const std::string& p) {
             ASSERT_EQ(0, mkdir((m_folder + "/open").c_str(), 0777));
             ASSERT_EQ(0, chmod((m_folder + "/open").c_str(), 0777));
             WriteScript("open/inner");
             ASSERT_EQ(0, symlink("open/inner", p.c_str()));
         },
         "wrong owner or writable by others"},
        // A folder the lookup passes only as a link target's parent: opt/velmora
        // leads to w/x, and w/x/keystrand on to real/keystrand; w is open to all,
        // so others could rename x away and put a path of their own there.
        {"OnConnect-past-a-link-into-a-folder-open-to-all",
         [this](const std::string& p) {
             const std::string velmora = m_root.file("opt/velmora");
             const std::string w = m_root.file("elsewhere/w");
             MoveBehindLink(velmora + "/keystrand", m_root.file("elsewhere/real/keystrand"));
             MoveBehindLink(velmora, w + "/x");
             ASSERT_EQ(0, chmod(w.c_str(), 0777));
             WriteScript(p.substr(p.rfind('/') + 1));
         },
         "wrong owner or writable by others"},
        // In a sticky parent open to all, another user's link in place of a
        // folder leads wherever its owner chooses, though where it leads now is root's.
        {"OnConnect-past-another-users-link-in-a-sticky-parent",
         [this](const std::string& p) {
             const std::string velmora = m_root.file("opt/velmora");
             MoveBehindLink(velmora + "/keystrand", m_root.file("elsewhere/real/keystrand"));
             ASSERT_EQ(0, lchown((velmora + "/keystrand").c_str(), 4242, 4242));
             ASSERT_EQ(0, chmod(velmora.c_str(), 01777));
             WriteScript(p.substr(p.rfind('/') + 1));
         },
         "wrong owner or writable by others"},
        {"OnConnect.d", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0755)); },
         "not a regular file"},
        // Opening it must not wait for a writer.
        {"OnConnect.fifo", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0644)); },
         "not a regular file"},
    };
    const std::string probe = m_root.file("acl-probe");
    ASSERT_TRUE(WriteFileBytes(probe, ""));
    const int aclSupport =
        SetAccessAcl(probe, {{kUserObj, kR | kW, kNoId}, {kGroupObj, kR, kNoId}, {kOther, kR, kNoId}});
    ASSERT_TRUE(aclSupport == 0 || aclSupport == ENOTSUP) << strerror(aclSupport);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsAcl && aclSupport != 0) {
            continue;
        }
        FreshFolder();
        c.plant(m_folder + "/" + c.name);
        size_t from = m_log.logger().Records().size();
        Connect(c.name);
        Destroy();
        EXPECT_TRUE(LoggedSince(from, c.logged));
        EXPECT_TRUE(
            LoggedSince(from, std::string(GetParam() ? "headend configured " : "") + "OnConnect script"));
    }
    EXPECT_TRUE(Launched().empty());
    EXPECT_FALSE(fileExists(m_root.file("escaped")));
    if (aclSupport != 0) {
        GTEST_SKIP() << "the scripts writable through an ACL were not tried: the file system of "
                     << m_root.path() << " keeps no POSIX ACLs";
    }
}

// A sticky parent open to all passes: there others may remove or rename
// only their own entries, and the folder or link below it is this user's.
// (The script's own folder may not be sticky and open, as a case above shows.)
TEST_F(ScriptingMgrTest, ScriptUnderAStickyParentOpenToAllRuns)
{
    struct Case {
        const char* below;
        bool linked;  // the script folder's parent is this user's link to a folder elsewhere
    } cases[] = {{"a folder", false}, {"this user's link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below);
        MakeFolderChain();
        unlink(m_runs.c_str());
        const std::string velmora = m_root.file("opt/velmora");
        std::string judged = m_folder;
        if (c.linked) {
            MoveBehindLink(velmora + "/keystrand", m_root.file("elsewhere/keystrand"));
            judged = m_root.file("elsewhere/keystrand/script");
        }
        ASSERT_EQ(0, chmod(velmora.c_str(), 01777));
        const std::string path = WriteScript("OnConnect.sh");
        size_t before = Launched().size();
        Create();
        GiveConditions();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        ASSERT_TRUE(WaitForRuns(1));
        Destroy();
        EXPECT_EQ(before + 1, Launched().size());
        EXPECT_EQ(path, Launched().back());
        EXPECT_EQ(0u, RunLines()[0].rfind("OnConnect.sh 0 " + judged + " ", 0)) << RunLines()[0];
    }
}

// What runs is the file that was judged: a file put at its path between
// the judgement and the launch is never started.
TEST_P(ScriptFileCheckTest, FileSwappedInAfterTheCheckDoesNotRun)
{
    struct Case {
        const char* how;
        std::function<void(const std::string& path)> swap;
        const char* startsIn = "";  // the judged folder's path then: the script folder's plus this
    } cases[] = {
        {"renamed over",
         [this](const std::string& p) {
             std::string other = m_folder + "/staged";
             ASSERT_TRUE(WriteFileBytes(other, "#!/bin/sh\ntouch '" + m_root.file("escaped") + "'\n"));
             chmod(other.c_str(), 0757);
             ASSERT_EQ(0, rename(other.c_str(), p.c_str()));
         }},
        {"replaced by a link out",
         [this](const std::string& p) {
             ASSERT_EQ(0, unlink(p.c_str()));
             ASSERT_EQ(0, symlink(Outside().c_str(), p.c_str()));
         }},
        // The script starts in the folder judged, wherever it went, not in
        // the one put at its path.
        {"folder renamed away and another put in its place",
         [this](const std::string& p) {
             ASSERT_EQ(0, rename(m_folder.c_str(), (m_folder + "-judged").c_str()));
             ASSERT_EQ(0, mkdir(m_folder.c_str(), 0755));
             ASSERT_TRUE(WriteFileBytes(p, "#!/bin/sh\ntouch '" + m_root.file("escaped") + "'\n"));
             chmod(p.c_str(), 0755);
         },
         "-judged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        FreshFolder();
        unlink(m_runs.c_str());
        const std::string path = WriteScript("OnConnect-judged");
        {
            std::lock_guard<std::mutex> guard(m_prefMutex);
            m_afterScriptFound = [&] { c.swap(path); };
        }
        Connect("OnConnect-judged");
        ASSERT_TRUE(WaitForRuns(1));
        Destroy();
        ASSERT_EQ(1u, RunLines().size());
        EXPECT_EQ(0u, RunLines()[0].rfind("OnConnect-judged 0 " + m_folder + c.startsIn + " /dev/fd/", 0))
            << RunLines()[0];
        EXPECT_FALSE(fileExists(m_root.file("escaped")));
    }
}

INSTANTIATE_TEST_SUITE_P(NamedAndFound, ScriptFileCheckTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "HeadendNamed" : "FoundByPrefix";
                         });

TEST_F(ScriptingMgrTest, RemediationEnterRunsOnceAndExitWhenNoLongerAllowed)
{
    WriteScript("OnEnterCPRemediation.sh");
    WriteScript("OnExitCPRemediation.sh");
    Create();
    // No session conditions are needed for this category.
    m_mgr->NetworkStateChange(NETENV_CAPTIVE_PORTAL, true);
    m_mgr->NetworkStateChange(NETENV_CAPTIVE_PORTAL, true);
    m_mgr->NetworkStateChange(NETENV_CAPTIVE_PORTAL, false);
    m_mgr->NetworkStateChange(NETENV_ACCESSIBLE, true);
    Destroy();
    EXPECT_EQ((Names{"OnEnterCPRemediation.sh", "OnExitCPRemediation.sh"}), LaunchedNames());
}

// The OnConnect script ignores SIGTERM and runs until stopped.
class StubbornScriptTest : public ScriptingMgrTest {
protected:
    pid_t StartStubbornOnConnect()
    {
        std::string pidFile = m_root.file("stubborn.pid");
        WriteScript("OnConnect.sh", "trap '' TERM\necho $$ > '" + pidFile + ".tmp'\nmv '" + pidFile +
                                        ".tmp' '" + pidFile + "'\nwhile :; do sleep 0.05; done\n");
        WriteScript("OnDisconnect.sh");
        Create();
        GiveConditions();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        EXPECT_TRUE(testwait::WaitUntil([&] { return fileExists(pidFile); }));
        return static_cast<pid_t>(std::stol(ReadFileBytes(pidFile)));
    }
    static bool Exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }
    static bool IsZombie(pid_t pid)
    {
        std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    }
};

TEST_F(StubbornScriptTest, TerminateOnNextEventKillsAndCollectsAScriptIgnoringSigterm)
{
    SetPreference(TerminateScriptOnNextEvent, "true");
    pid_t pid = StartStubbornOnConnect();
    ASSERT_GT(pid, 0);
    GiveConditions();
    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    // Returned: the script was killed after its grace and collected, not left a zombie.
    EXPECT_FALSE(Exists(pid));
    EXPECT_TRUE(m_log.logger().Contains("Terminating script"));
    EXPECT_TRUE(m_log.logger().Contains("did not end on SIGTERM"));
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(0u, RunLines()[0].rfind("OnDisconnect.sh", 0));
}

TEST_F(StubbornScriptTest, AbandonedScriptKeepsRunningAndIsCollectedAtALaterReport)
{
    pid_t pid = StartStubbornOnConnect();
    ASSERT_GT(pid, 0);
    GiveConditions();
    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    EXPECT_TRUE(m_log.logger().Contains("Abandoning script"));
    ASSERT_TRUE(Exists(pid));
    EXPECT_FALSE(IsZombie(pid));

    kill(pid, SIGKILL);
    ASSERT_TRUE(testwait::WaitUntil([&] { return IsZombie(pid); }));
    m_mgr->TunnelStateChange(STATE_DISCONNECTED, STATE_CONNECTING);
    EXPECT_FALSE(Exists(pid));
}

TEST_F(ScriptingMgrTest, SingletonIsCreatedOnceAndDeletedByTheLastRelease)
{
    Create();
    CScriptingMgr* second = nullptr;
    EXPECT_EQ(SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED, CScriptingMgr::createSingletonInstance(second, false));
    EXPECT_EQ(nullptr, second);
    CScriptingMgr* held = CScriptingMgr::acquireInstance();
    EXPECT_EQ(m_mgr, held);
    CScriptingMgr::releaseInstance(held);
    Destroy();
    EXPECT_EQ(nullptr, CScriptingMgr::acquireInstance());
    // A queued event that fires after the last release finds no manager.
    CScriptingMgr::processQueuedEventCB(nullptr, 0);
    EXPECT_TRUE(m_log.logger().Contains("CInstanceSmartPtr<ispScriptingMgr>"));
}

TEST(ScriptingMgrNoContext, CreationNeedsTheApiExecutionContext)
{
    CScriptingMgr* mgr = nullptr;
    EXPECT_EQ(EXECUTIONCONTEXT_ERROR_NO_INSTANCE, CScriptingMgr::createSingletonInstance(mgr, false));
    EXPECT_EQ(nullptr, mgr);
    EXPECT_EQ(nullptr, CScriptingMgr::acquireInstance());
}

}  // namespace
