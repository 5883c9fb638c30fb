// The library's one reset for tests, and the listener that runs it around
// every test: each process-wide value a test can change, moved off its
// start value, is seen back at it once the reset ran, whether called
// directly or by the listener between two tests; and what the reset leaves
// alone on purpose, the environment and held singletons, fails the test
// that leaves it changed.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Api/AHS/AHSSettings.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrPostureModule.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/ProcessStateForTesting.h"
#include "Api/SilentClient.h"
#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthWriter.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/NetInterface.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/gettext/gettext.h"
#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/SCEP/libscep/scep.h"
#include "Platform/BrowserOpener.h"
#include "Platform/DynamicStore.h"
#include "Platform/Gestalt.h"
#include "Platform/Keychain.h"
#include "Platform/MachineIdentity.h"
#include "Platform/SystemLog.h"
#include "support/CapturingLogger.h"
#include "support/MoCatalog.h"
#include "support/ProcessSeams.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTempDir.h"
#include "support/SignedFileWriter.h"

namespace {

const char kAgentNotice[] = "Cannot contact the VPN service.";

Platform::OSStatus SeamCallback(uint32_t, void*, void*) { return 0; }
void SeamWriter(const SystemLog::Record&) {}
void SeamSignalHandler(int) {}

SignalHandlerFunc HandlerOf(int signalNumber)
{
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

// As the program started, before any test ran.
const SignalHandlerFunc s_usr1AtStart = HandlerOf(SIGUSR1);
const SignalHandlerFunc s_usr2AtStart = HandlerOf(SIGUSR2);

// Answers every evaluation and notes that it was asked; outlives every test
// that installs it.
class SeamEvaluator : public Platform::ITrustEvaluator {
public:
    Platform::OSStatus Evaluate(const Platform::TrustRequest&, Platform::TrustEvaluation& evaluation) override
    {
        asked = true;
        evaluation.result = Platform::kTrustResultProceed;
        return Platform::errSecSuccess;
    }
    bool asked = false;
};
SeamEvaluator s_seamEvaluator;

// Evaluates the test root; true when the OpenSSL evaluator, not the
// installed one, answered.
bool OwnEvaluatorAnswers()
{
    const std::string der = signedfile::Pki::Der("root");
    std::unique_ptr<Platform::CTrust> trust;
    s_seamEvaluator.asked = false;
    if (Platform::CTrust::CreateWithCertificates(
            {Platform::CKeychainCertificate::CreateWithData(
                reinterpret_cast<const unsigned char*>(der.data()), der.size())},
            Platform::TrustPolicy(), trust) != Platform::errSecSuccess) {
        return false;
    }
    Platform::TrustResultType result = Platform::kTrustResultInvalid;
    trust->Evaluate(result);
    return !s_seamEvaluator.asked;
}

// Makes a core without an agent and asks for its agent link, which shows
// the unreachable-agent notice the first time in the process; true when it
// was shown now.
bool AgentNoticeShown(const std::string& root)
{
    CStoragePath::SetRootPrefix(root);
    ScopedLogCapture capture;
    {
        clientstub::SilentClient client;
        client.getAgentIfc();
    }
    return capture.logger().Contains(kAgentNotice);
}

struct Seam {
    const char* name;
    // Moves the value off the one the product starts with.
    std::function<void()> change;
    // Whether the value reads as the product starts with it.
    std::function<bool()> atStart;
};

class ProcessState : public ::testing::Test {
protected:
    std::vector<Seam> Seams()
    {
        const std::string root = m_root.path();
        return {
            {"storage root", [] { CStoragePath::SetRootPrefix("/tmp/seam-root"); },
             [] { return CStoragePath::GetRootPrefix().empty(); }},
            {"keychain preference domain",
             [] { Platform::KeychainSetPreferenceDomain(Platform::kKeychainDomainSystem); },
             [] {
                 Platform::KeychainDomain domain = Platform::kKeychainDomainSystem;
                 return Platform::KeychainGetPreferenceDomain(domain) == Platform::errSecSuccess &&
                        domain == Platform::kKeychainDomainUser;
             }},
            {"keychain callbacks",
             [] {
                 ASSERT_EQ(Platform::errSecSuccess, Platform::KeychainAddCallback(SeamCallback, 0, nullptr));
             },
             // Accepted only while not yet recorded.
             [] {
                 return Platform::KeychainAddCallback(SeamCallback, 0, nullptr) == Platform::errSecSuccess;
             }},
            {"trust evaluator", [] { Platform::SetTrustEvaluatorForTesting(&s_seamEvaluator); },
             OwnEvaluatorAnswers},
            {"dynamic store back-end",
             [] { Platform::CDynamicStore::UseFile("/nonexistent/seam-store.json"); },
             [] {
                 std::string error;
                 return Platform::CDynamicStore::Create("seams", error) != nullptr;
             }},
            {"OS version", [] { Platform::SetOSVersionForTesting(1, 2, 3); },
             [] {
                 int32_t major = 0;
                 return Platform::Gestalt(Platform::kGestaltSystemVersionMajor, &major) == 0 &&
                        major == VPN_MACOS_VERSION_MAJOR;
             }},
            {"serial-number sources",
             [] { Platform::SetSerialNumberSourcesForTesting({"/proc/sys/kernel/ostype"}); },
             [] {
                 std::string serial;
                 return !Platform::CopyPlatformSerialNumber(serial) || serial != "Linux";
             }},
            {"browser opener", [] { SetBrowserOpenerForTesting("/seam", "opener"); },
             [] { return BrowserOpenerDirectory() != "/seam" && BrowserOpenerName() != "opener"; }},
            {"system-log writer", [] { SystemLog::SetWriter(&SeamWriter); },
             [] {
                 // Read by swapping it out and back in.
                 const SystemLog::Writer writer = SystemLog::SetWriter(nullptr);
                 SystemLog::SetWriter(writer);
                 return writer == &SystemLog::SyslogWriter;
             }},
            {"forced FIPS mode", [] { CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::On); },
             [] { return !CFipsVerifier::InFipsMode(); }},
            {"strict trust", [] { CFipsVerifier::SetStrict(true); },
             [] { return !CFipsVerifier::IsStrict(); }},
            // Twice on one signal: the reset goes back past both.
            {"signal handlers",
             [] {
                 ASSERT_TRUE(install_sighdlr(SIGUSR1, SIG_IGN));
                 ASSERT_TRUE(install_sighdlr(SIGUSR1, &SeamSignalHandler));
                 ASSERT_TRUE(install_sighdlr(SIGUSR2, &SeamSignalHandler));
             },
             [] { return HandlerOf(SIGUSR1) == s_usr1AtStart && HandlerOf(SIGUSR2) == s_usr2AtStart; }},
            {"expected agent account", [] { CIpcTransport::SetExpectedAgentUid(4242); },
             [] { return CIpcTransport::GetExpectedAgentUid() != 4242; }},
            {"request ids", [] { CIpcTransport::sm_requestMsgIdGenerator = 77; },
             [] { return CIpcTransport::sm_requestMsgIdGenerator == 1; }},
            {"SCEP time-out", [] { scep_default_timeout_set_for_testing(1); },
             [] { return scep_default_timeout_get() == SCEP_DEFAULT_TIMEOUT_SECONDS; }},
            {"interface-kind switch", [] { CNetInterface::sm_bMacOSSierraOrGreater = false; },
             [] { return CNetInterface::sm_bMacOSSierraOrGreater; }},
            {"side-program limits",
             [] {
                 ConnectMgrSideProgram::sm_sideProgramLimits.downloaderMs = 1;
                 ConnectMgrSideProgram::sm_sideProgramLimits.postureStubMs = 1;
             },
             [] {
                 const ConnectMgrSideProgram::SideProgramLimits start;
                 return ConnectMgrSideProgram::sm_sideProgramLimits.downloaderMs == start.downloaderMs &&
                        ConnectMgrSideProgram::sm_sideProgramLimits.postureStubMs == start.postureStubMs;
             }},
            {"headend selection timers", [] { CAHSSettings::sm_defaults.reconnectSelectionTimeoutMs = 1; },
             [] {
                 HS_SETTINGS settings;
                 CAHSSettings::GetSettings(settings);
                 return settings.reconnectSelectionTimeoutMs == HS_SETTINGS().reconnectSelectionTimeoutMs;
             }},
            {"posture wait limits",
             [] {
                 for (uint64_t& limit : ConnectIfc::sm_RVDApiStateTimeoutValues) {
                     limit = 1;
                 }
             },
             [] {
                 for (uint64_t limit : ConnectIfc::sm_RVDApiStateTimeoutValues) {
                     if (limit == 1) {
                         return false;
                     }
                 }
                 return true;
             }},
            {"posture library",
             [] {
                 ASSERT_EQ(0, ConnectMgr::sm_RVDMod.STLoadLibrary(VPN_TEST_RVD_FULL, false));
                 void* address = nullptr;
                 ASSERT_EQ(0, ConnectMgr::sm_RVDMod.STGetProcAddress(address, "rvd_init"));
                 ConnectMgr::sm_rvd_init = reinterpret_cast<RvdInitFn>(address);
                 ASSERT_EQ(0, ConnectMgr::sm_RVDMod.STGetProcAddress(address, "rvd_free"));
                 ConnectMgr::sm_rvd_free = reinterpret_cast<RvdFreeFn>(address);
             },
             [] {
                 void* address = nullptr;
                 return ConnectMgr::sm_RVDMod.STGetProcAddress(address, "rvd_init") != 0 &&
                        ConnectMgr::sm_rvd_init == nullptr && ConnectMgr::sm_rvd_free == nullptr;
             }},
            {"posture inflation cap", [] { ConnectMgrPostureModule::sm_rvdLibraryMaxBytes = 1; },
             [] {
                 return ConnectMgrPostureModule::sm_rvdLibraryMaxBytes ==
                        ConnectMgrPostureModule::kDefaultRvdLibraryMaxBytes;
             }},
            {"device attributes",
             [] {
                 AggAuth::SetQZIdexParameters({{"device-id", "seam"}}, {{"00:11", true}});
             },
             [] {
                 return XmlAggAuthWriter::sm_deviceIDAttribs.empty() &&
                        XmlAggAuthWriter::sm_macAddressMap.empty();
             }},
            {"C locale",
             [] {
                 ScopedEnv env;
                 env.Set("LC_ALL", "C.UTF-8");
                 MsgCatalog::setCatalog("seams");
                 ASSERT_STRNE("C", setlocale(LC_ALL, nullptr));
             },
             [] { return strcmp(setlocale(LC_ALL, nullptr), "C") == 0; }},
            {"message catalogue", [root] { TranslateInGerman(root); },
             [] {
                 return !MsgCatalog::sm_bInitialized && MsgCatalog::sm_currentLocale.empty() &&
                        MsgCatalog::sm_currentCatalog.empty() && MsgCatalog::sm_localizationPath.empty();
             }},
            {"catalogue reader", [root] { TranslateInGerman(root); },
             [] {
                 return intl::__bindings == nullptr && strcmp(intl::__current_domainname, "messages") == 0;
             }},
            // Last: its check makes a core, which looks up texts and so binds the catalogue.
            {"agent notice", [root] { AgentNoticeShown(root); }, [root] { return AgentNoticeShown(root); }},
        };
    }

    // A German catalogue under root, bound and mapped by a first lookup.
    static void TranslateInGerman(const std::string& root)
    {
        const std::string dir = root + "/l10n";
        ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText({{"Connect", "Verbinden", "", {}}}),
                                       mocatalog::MoPath(dir, "de", MsgCatalog::sm_defaultCatalog)));
        ScopedEnv env;
        env.Set("LC_ALL", "de_CH.UTF-8");
        CStoragePath* storage = nullptr;
        CStoragePath::CreateSingletonInstance(storage, "");
        MsgCatalog::setLocalizationPath(root + "/");
        MsgCatalog::initMsgCatalog();
        EXPECT_EQ("Verbinden", Translated("Connect"));
        storage->releaseInstance();
    }

    ScopedTempDir m_root;
};

TEST_F(ProcessState, TheResetPutsBackEachValue)
{
    for (const Seam& seam : Seams()) {
        SCOPED_TRACE(seam.name);
        seam.change();
        EXPECT_FALSE(seam.atStart()) << "the change did not take";
        ResetProcessStateForTesting();
        EXPECT_TRUE(seam.atStart());
    }
}

// The two tests below run in this order in one process (ctest runs a suite
// whole); a shuffled run may put the second first, and one process per test
// keeps them apart: then the second has nothing to look at and is skipped.
bool s_changedByAnEarlierTest = false;

TEST_F(ProcessState, ATestLeavesEveryValueChanged)
{
    for (const Seam& seam : Seams()) {
        SCOPED_TRACE(seam.name);
        seam.change();
        EXPECT_FALSE(seam.atStart()) << "the change did not take";
    }
    s_changedByAnEarlierTest = true;
}

TEST_F(ProcessState, TheNextTestFindsEveryValueAtItsStart)
{
    if (!s_changedByAnEarlierTest) {
        GTEST_SKIP() << "the test that changes them did not run before this one in this process";
    }
    for (const Seam& seam : Seams()) {
        EXPECT_TRUE(seam.atStart()) << seam.name;
    }
}

}  // namespace

namespace {

// What a test leaves behind for the listener to find, and how to clear it
// up once found.
struct Leftover {
    const char* name;
    std::function<std::function<void()>()> leave;
    const char* reported;
};

TEST(ProcessSeamsListener, FailsTheTestThatLeavesTheEnvironmentOrASingletonBehind)
{
    // Put back here as well, should the listener not do it.
    struct PathBack {
        const std::string path = getenv("PATH");
        ~PathBack()
        {
            setenv("PATH", path.c_str(), 1);
            unsetenv("SEAM_LEFT");
        }
    } back;
    const Leftover leftovers[] = {
        {"a variable set",
         [] {
             setenv("SEAM_LEFT", "1", 1);
             return [] {};
         },
         "SEAM_LEFT (set)"},
        {"a variable changed",
         [] {
             setenv("PATH", "/seam", 1);
             return [] {};
         },
         "PATH (changed)"},
        {"a variable unset",
         [] {
             unsetenv("PATH");
             return [] {};
         },
         "PATH (unset)"},
        {"a logging object alive",
         [] {
             long rc = 0;
             std::shared_ptr<CAppLog> log(new CAppLog(rc, "seams"));
             return [log] {};
         },
         "CAppLog (1)"},
        {"an execution context held",
         [] {
             CExecutionContext* context = nullptr;
             EXPECT_EQ(0, CExecutionContext::CreateMultitonInstance(
                              context, CExecutionContext::INSTANCE_ID_CONNECT_MGR));
             return [context] { context->releaseInstance(); };
         },
         "CExecutionContext CONNECT_MGR (1)"},
        // Set by hand, not through install_sighdlr: the reset does not
        // cover it, and the next test to meet the handler could not say
        // where it came from.
        {"a signal handler installed by hand",
         [] {
             struct sigaction action {};
             struct sigaction previous {};
             action.sa_handler = &SeamSignalHandler;
             EXPECT_EQ(0, sigaction(SIGUSR2, &action, &previous));
             return [previous] { sigaction(SIGUSR2, &previous, nullptr); };
         },
         "left changed by ProcessSeamsListener.FailsTheTestThatLeavesTheEnvironmentOrASingletonBehind: SIGUSR2"},
    };
    const ::testing::TestInfo& info = *::testing::UnitTest::GetInstance()->current_test_info();
    for (const Leftover& c : leftovers) {
        SCOPED_TRACE(c.name);
        testseams::ProcessSeamsListener listener;
        ::testing::TestPartResultArray failures;
        std::function<void()> clearUp;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            listener.OnTestStart(info);
            clearUp = c.leave();
            listener.OnTestEnd(info);
        }
        clearUp();
        EXPECT_EQ(1, failures.size());
        if (failures.size() == 1) {
            const std::string message = failures.GetTestPartResult(0).message();
            EXPECT_NE(std::string::npos, message.find(c.reported)) << message;
        }
        // The environment is put back for the next test.
        EXPECT_EQ(nullptr, getenv("SEAM_LEFT"));
        const char* path = getenv("PATH");
        EXPECT_EQ(back.path, path != nullptr ? path : "(unset)");
        EXPECT_EQ(s_usr2AtStart, HandlerOf(SIGUSR2));
    }
}

}  // namespace
