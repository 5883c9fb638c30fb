/*
 * Checks how a JSON file in the install directory sets verbose log levels per component, and how
 * bad files are refused. SandboxRoot redirects the storage path to a temporary directory, the test
 * writes the file there, and ScopedLogCapture then collects what the logger emits while it loads
 * and applies the file. The file has to exist before the capture starts, because the levels are
 * read once and then kept. Most cases run through one parameterised test; the rest cover stack
 * use, the report text, filtering and name lookup.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <map>
#include <string>

#include "Common/Logging/AppLog.h"
#include "Common/Logging/AppLogCustomConfig.h"
#include "Common/Utility/StoragePath.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedTempDir.h"

namespace {
// The install root of the storage-path seam, inside a temporary directory.
class SandboxRoot {
public:
    // The prefix is process-wide state, so only one sandbox should be alive at a time. The
    // directories are created here because the tests write the configuration file straight into
    // them.
    SandboxRoot()
    {
        CStoragePath::SetRootPrefix(m_dir.path());
        std::filesystem::create_directories(InstallRoot());
    }
    // The prefix is reset before m_dir is destroyed, so the storage path does not point into a
    // removed directory.
    ~SandboxRoot() { CStoragePath::SetRootPrefix(""); }
    std::string InstallRoot() const { return m_dir.path() + "/opt/velmora/keystrand"; }
    std::string ConfigFile() const { return InstallRoot() + "/debuglogconfig.json"; }

private:
    ScopedTempDir m_dir;
};

// Counts records, not occurrences: a record that holds the fragment twice still adds one.
size_t CountContaining(const CapturingLogger& logger, const std::string& fragment)
{
    size_t n = 0;
    for (const auto& r : logger.Records()) {
        n += r.text.find(fragment) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Null and "" are different cases: null writes no file and expects no log records, while "" writes
// an empty file that must be reported.
const char* const kNotFound = nullptr;  // no file at all

// Deep enough to overflow the JSON reader's stack if it ever saw the file.
const std::string kDeepNesting(60000, '[');
// A valid configuration padded past the size bound.
const std::string kOversized = "{\"vpn_curl\": 2" + std::string(70000, ' ') + "}";
}  // namespace

// The two levels are checked in each case, but a null message or codeText switches off its own
// checks, and codeRecords is then ignored.
struct ConfigCase {
    const char* name;
    const char* json;  // kNotFound: no file
    int curl;  // expected level of vpn_curl
    int saml;  // expected level of vpn_saml
    const char* message;  // a log text that must appear, or null
    const char* codeText;  // "(0xFEDE....)" of the return-code records, or null
    size_t codeRecords;  // how many return-code records carry it
};

class VerboseConfiguration : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(VerboseConfiguration, LevelsAndMessages)
{
    const ConfigCase& c = GetParam();
    // Declared before the capture, so the capture is torn down first and the sandbox outlives it.
    SandboxRoot root;
    if (c.json != kNotFound) {
        ASSERT_TRUE(WriteFileBytes(root.ConfigFile(), c.json));
    }
    ScopedLogCapture capture;
    EXPECT_EQ(CAppLog::GetLogLevel(CUST_LOG_VPN_CURL), c.curl);
    EXPECT_EQ(CAppLog::GetLogLevel(CUST_LOG_VPN_SAML), c.saml);
    // No case sets vpn_state, so it must stay 0. This catches a value applied to the wrong
    // component.
    EXPECT_EQ(CAppLog::GetLogLevel(CUST_LOG_VPN_STATE), 0);
    if (c.message != nullptr) {
        EXPECT_TRUE(capture.logger().Contains(c.message)) << c.name;
    }
    if (c.codeText != nullptr) {
        EXPECT_EQ(CountContaining(capture.logger(), c.codeText), c.codeRecords) << c.name;
        // A file that was refused must not also be announced as a found configuration.
        EXPECT_FALSE(capture.logger().Contains("Custom debug log configuration file found")) << c.name;
    }
    if (c.json == kNotFound) {
        EXPECT_TRUE(capture.logger().Records().empty());
    }
}

// A bad number costs only its own entry: with curl 5 and saml 1 the result is 0 and 1. A value of
// the wrong type refuses the whole file, so saml 2 next to a boolean curl ends as 0. The oversized
// case is valid JSON, but its 70000 spaces exceed the 65536-byte limit. Brackets inside strings,
// even after an escaped quote, must not count as nesting. The empty file logs its code in two
// records, the parse failures in one.
INSTANTIATE_TEST_SUITE_P(
    Files, VerboseConfiguration,
    ::testing::Values(
        ConfigCase{"no file", kNotFound, 0, 0, nullptr, nullptr, 0},
        ConfigCase{"curl 2", "{\"vpn_curl\": 2}", 2, 0, "vpn_curl : 2\n", nullptr, 0},
        ConfigCase{"level as text", "{\"vpn_saml\": \"3\", \"vpn_curl\": \"1\"}", 1, 3, nullptr, nullptr, 0},
        ConfigCase{"later key wins", "{\"vpn_curl\": 1, \"vpn_curl\": 3}", 3, 0, nullptr, nullptr, 0},
        ConfigCase{"too high", "{\"vpn_curl\": 5, \"vpn_saml\": 1}", 0, 1,
                   "Unexpected value for component \"vpn_curl\". Default value will be used.", nullptr, 0},
        ConfigCase{"negative", "{\"vpn_curl\": -1}", 0, 0,
                   "Unexpected value for component \"vpn_curl\". Default value will be used.", nullptr, 0},
        ConfigCase{"other case", "{\"VPN_CURL\": 2, \"vpn_saml\": 2}", 0, 2,
                   "Skipping entry because of unknown component: VPN_CURL.", nullptr, 0},
        ConfigCase{"boolean", "{\"vpn_saml\": 2, \"vpn_curl\": true}", 0, 0,
                   "Failed to parse configuration file (", "(0xFEDE0009)", 1},
        ConfigCase{"fraction", "{\"vpn_curl\": 1.5}", 0, 0, "Failed to parse configuration file (",
                   "(0xFEDE0009)", 1},
        ConfigCase{"nested", "{\"vpn_curl\": {\"a\": 1}}", 0, 0, "Failed to parse configuration file (",
                   "(0xFEDE0009)", 1},
        ConfigCase{"not json", "vpn_curl = 2", 0, 0, "Failed to parse configuration file (", "(0xFEDE0009)",
                   1},
        ConfigCase{"deep nesting", kDeepNesting.c_str(), 0, 0,
                   "Failed to parse configuration file (nested deeper than 1 level).", "(0xFEDE0009)", 1},
        ConfigCase{"nested unknown member", "{\"vpn_curl\": 2, \"extra\": [1]}", 0, 0,
                   "Failed to parse configuration file (nested deeper than 1 level).", "(0xFEDE0009)", 1},
        ConfigCase{"oversized", kOversized.c_str(), 0, 0,
                   "Failed to parse configuration file (larger than 65536 bytes).", "(0xFEDE0009)", 1},
        ConfigCase{"brackets inside strings", "{\"a\\\"[{\": \"[[{\", \"vpn_curl\": 2}", 2, 0, nullptr,
                   nullptr, 0},
        ConfigCase{"empty file", "", 0, 0,
                   "The configuration file for customizing debug logs is empty or is not readable.",
                   "(0xFEDE000A)", 2}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) {
        // Test names may hold only letters, digits and underscores, so "curl 2" becomes "curl_2".
        // Case names must still differ after this replacement.
        std::string name = info.param.name;
        for (char& ch : name) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold.
            if (!isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// The refusal comes before the reader recurses, so even a small thread stack
// survives the deepest file.
TEST(VerboseConfiguration, DeepNestingIsRefusedOnASmallThreadStack)
{
    SandboxRoot root;
    ASSERT_TRUE(WriteFileBytes(root.ConfigFile(), kDeepNesting));
    // The thread only stores its results here, and the checks are made on the test's own thread
    // after the join.
    struct Run {
        long rc = 0;
        std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> levels;
    } run;
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    // 512 KiB holds about eight bytes for each of the 60000 brackets, too little for a reader that
    // takes a stack frame per level.
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 512 * 1024));
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(
                     &thread, &attr,
                     [](void* arg) -> void* {
                         Run* r = static_cast<Run*>(arg);
                         CAppLogCustomConfig config;
                         r->rc = config.loadConfigurationFromFile(r->levels);
                         return nullptr;
                     },
                     &run));
    // The join must come before run is read, and before it goes out of scope, since the thread
    // writes through a pointer to it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.rc, APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED);
    // Even a refused file leaves a complete map, with an entry for each of the eleven components,
    // so callers need no special case for missing keys.
    EXPECT_EQ(run.levels.size(), 11u);
    EXPECT_EQ(run.levels[CUST_LOG_VPN_CURL], CUST_LOG_LEVEL_OFF);
}

TEST(VerboseConfigurationReport, ListsTheElevenComponentsInListOrder)
{
    SandboxRoot root;
    ASSERT_TRUE(WriteFileBytes(root.ConfigFile(), "{\"vpn_curl\": 2}"));
    ScopedLogCapture capture;
    CAppLog::GetLogLevel(CUST_LOG_VPN_CURL);
    // The text is matched as one block, so the order, the spacing and the zero entries of
    // components absent from the file are all fixed by this test.
    EXPECT_TRUE(capture.logger().Contains(
        "Custom debug log configuration file found:\n"
        "vpn_ipsec_ikev2 : 0\nvpn_android_ani : 0\nvpn_pbr : 0\ncirrusgate_config : 0\n"
        "vpn_strap : 0\nvpn_network_env : 0\nvpn_curl : 2\nvpn_dtls_mtu : 0\nvpn_saml : 0\n"
        "vpn_state : 0\nweb_helper : 0\n"));
}

TEST(VerboseLogging, MessagesPassOnlyUpToTheConfiguredLevelAndTheFileIsReadOnce)
{
    SandboxRoot root;
    ASSERT_TRUE(WriteFileBytes(root.ConfigFile(), "{\"vpn_curl\": 2}"));
    // The file already asks for level 2, but without a logger object the answer is 0.
    EXPECT_EQ(CAppLog::GetLogLevel(CUST_LOG_VPN_CURL), 0);  // no object yet
    ScopedLogCapture capture;
    // Level 2 equals the configured level and therefore passes. The limit is inclusive.
    CAppLog::LogVerboseMessage("fetch", "vpn/Api/x.cpp", 7, 'I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_2,
                               "sent %d bytes", 12);
    auto records = capture.logger().Records();
    ASSERT_FALSE(records.empty());
    // The component name, source path, line and function are put in front of the formatted text.
    EXPECT_EQ(records.back().text, "[vpn_curl] vpn/Api/x.cpp:7(fetch) sent 12 bytes");
    EXPECT_EQ(records.back().id, 3u);
    EXPECT_EQ(records.back().importance, 'I');

    // Three messages must be dropped against this count: level 3 exceeds the configured 2, a
    // message at level OFF is not logged, and level 1 exceeds the 0 of vpn_saml, which the file
    // does not mention.
    size_t before = capture.logger().Records().size();
    CAppLog::LogVerboseMessage("f", "x.cpp", 1, 'I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_3, "too detailed");
    CAppLog::LogVerboseMessage("f", "x.cpp", 1, 'I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_OFF, "level 0");
    CAppLog::LogVerboseMessage("f", "x.cpp", 1, 'I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "off");
    EXPECT_EQ(capture.logger().Records().size(), before);

    // A changed file counts only for a new configuration object.
    ASSERT_TRUE(WriteFileBytes(root.ConfigFile(), "{\"vpn_curl\": 0, \"vpn_saml\": 3}"));
    // Both values still come from the first file. Reading the new one would have turned them into
    // 0 and 3.
    EXPECT_EQ(CAppLog::GetLogLevel(CUST_LOG_VPN_CURL), 2);
    EXPECT_EQ(CAppLog::GetLogLevel(CUST_LOG_VPN_SAML), 0);
}

TEST(VerboseLogging, ComponentNamesAndIds)
{
    CAppLogCustomConfig config;
    EXPECT_EQ(config.GetComponentID("vpn_saml"), CUST_LOG_VPN_SAML);
    EXPECT_EQ(config.GetComponentID("VPN_SAML"), CUST_LOG_COMPONENT_NONE);
    // The value 12 names none of the components, so the lookup must return a fallback text instead
    // of failing.
    EXPECT_EQ(config.GetComponentName(static_cast<CUST_LOG_COMPONENT>(12)), "unknown");
    EXPECT_EQ(config.GetComponentName(CUST_LOG_WEB_HELPER), "web_helper");
    // Creating the object and looking up names does not load the file.
    EXPECT_FALSE(config.IsLoaded());
    std::string path;
    EXPECT_EQ(config.getConfigurationFilePath(path), 0);
    // No sandbox is alive here, so the path has no temporary prefix. This relies on earlier tests
    // having reset it.
    EXPECT_EQ(path, "/opt/velmora/keystrand/debuglogconfig.json");
}
