/*
 * Checks the records that CAppLog hands to its sink, and the message catalogue behind them. A
 * ScopedLogCapture supplies the logging object and a capturing sink; a test then calls a static
 * log function and reads the newest record back. Return codes, debug frames and catalogued
 * messages each build their text in their own way. Calls that need the state without a logging
 * object are made before a capture exists or in a test that has none. The catalogue tests read the
 * tables directly and need no logger.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Common/Logging/AppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "support/CapturingLogger.h"

namespace {
std::string LastText(ScopedLogCapture& cap)
{
    auto records = cap.logger().Records();
    return records.empty() ? std::string("<none>") : records.back().text;
}
}  // namespace

TEST(AppLog, ReturnCodeRecordCarriesCodeNameAndExtraText)
{
    ScopedLogCapture cap;
    // The null description makes the name come from the code: 0x4D is the module and 0x000A the
    // entry. The same 32 bits read as signed give -28508150.
    CAppLog::LogReturnCode("URL::setURL", "vpn/Common/Utility/URL.cpp", 42, 'E', "ParseURL", 0xFE4D000A,
                           nullptr, "parameter=%s", "abc");
    auto rec = cap.logger().Records().back();
    EXPECT_EQ(rec.id, 2u);
    EXPECT_EQ(rec.name, "MID_DEBUG_RETURN_CODE");
    EXPECT_EQ(rec.severity, 7u);
    EXPECT_EQ(rec.importance, 'E');
    EXPECT_EQ(rec.text,
              "Function: URL::setURL\nFile: vpn/Common/Utility/URL.cpp\nLine: 42\n"
              "Invoked Function: ParseURL\nReturn Code: -28508150 (0xFE4D000A)\n"
              "Description: URL_ERROR_BAD_URL\nparameter=abc");
}

struct NamingCase {
    unsigned int code;
    const char* description;  // what the record's description line must read
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NamingCase; failures then show the code in hex.
void PrintTo(const NamingCase& c, std::ostream* os) { *os << std::hex << "0x" << c.code; }

class ReturnCodeNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(ReturnCodeNaming, DescriptionLine)
{
    ScopedLogCapture cap;
    CAppLog::LogReturnCode("f", "x.cpp", 1, 'W', "callee", GetParam().code, nullptr, nullptr);
    // The closing line feed makes the whole line match, so a longer text that merely begins with
    // the expected name fails.
    std::string expected = std::string("Description: ") + GetParam().description + "\n";
    EXPECT_NE(LastText(cap).find(expected), std::string::npos) << LastText(cap);
}

// An index past its row falls back to the row's last text: 0x0F has 14 entries, so index 0x00FF
// gives TIMER_ERROR_UNKNOWN, and in the one-entry row 0x6F index 5 gives the placeholder. The
// codes here whose top byte isn't 0xFE read "unknown".
INSTANTIATE_TEST_SUITE_P(
    Codes, ReturnCodeNaming,
    ::testing::Values(
        NamingCase{0xFE01000C, "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out."},
        NamingCase{0xFE0F00FF, "TIMER_ERROR_UNKNOWN"},  // index past the row
        NamingCase{0xFE4DFFFF, "URL_ERROR_UNKNOWN"},
        NamingCase{0xFE6F0005, "DUMMY_ERROR_NOT_IMPLEMENTED"},  // placeholder row
        NamingCase{0xFE340002, "THREAD_ERROR_BAD_PARAMETER"},
        NamingCase{2, "unknown"},  // an errno has no name
        NamingCase{0xFC01000C, "unknown"},  // top bits not all set
        NamingCase{0, "unknown"}));

TEST(AppLog, SuccessWithExtraTextMovesTextIntoDescription)
{
    ScopedLogCapture cap;
    // With code 0 the formatted text takes the place of the description; with an error code it
    // follows on a line of its own.
    CAppLog::LogReturnCode("f", "x.cpp", 7, 'I', "callee", 0, nullptr, "all %s", "good");
    EXPECT_EQ(LastText(cap),
              "Function: f\nFile: x.cpp\nLine: 7\nInvoked Function: callee\n"
              "Return Code: 0 (0x00000000)\nDescription: all good\n");

    CAppLog::LogReturnCode("f", "x.cpp", 7, 'I', "callee", 0, nullptr, nullptr);
    EXPECT_NE(LastText(cap).find("Description: unknown\n"), std::string::npos);
    EXPECT_EQ(LastText(cap).back(), '\n');

    // A description passed by the caller wins over the table name of 0xFE01000C.
    CAppLog::LogReturnCode("f", "x.cpp", 7, 'I', "callee", 0xFE01000C, "given", nullptr);
    EXPECT_NE(LastText(cap).find("Description: given\n"), std::string::npos);
}

TEST(AppLog, DebugMessageTextsAreCutAtTheirBuffers)
{
    ScopedLogCapture cap;
    std::string caller(3000, 'a');
    CAppLog::LogDebugMessage("fn", "file.cpp", 9, 'I', "%s", caller.c_str());
    std::string text = LastText(cap);
    std::string head = "Function: fn\nFile: file.cpp\nLine: 9\n";
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    // The formatted message is cut to 2048 characters on its own, and the 36-character frame comes
    // on top, 2084 in all.
    EXPECT_EQ(text.size(), head.size() + 2048);

    std::string longFunction(1000, 'f');
    CAppLog::LogDebugMessage(longFunction.c_str(), "file.cpp", 9, 'I', "%s", caller.c_str());
    // The frame now takes 1034 characters; with 2048 more it would reach 3082, so a second limit
    // of 2560 on the whole text applies.
    EXPECT_EQ(LastText(cap).size(), 2560u);

    CAppLog::LogDebugMessage("fn", "file.cpp", 9, 'I', nullptr);
    EXPECT_EQ(LastText(cap), head);
}

TEST(AppLog, CataloguedMessagesUseTheEntryAndImportanceT)
{
    ScopedLogCapture cap;
    CAppLog::LogMessage(3001, "alice", "corp.xml");
    auto rec = cap.logger().Records().back();
    EXPECT_EQ(rec.text, "Loading preferences for alice from profile corp.xml");
    EXPECT_EQ(rec.name, "MID_ZVCAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE");
    EXPECT_EQ(rec.severity, 5u);
    EXPECT_EQ(rec.importance, 'T');

    CAppLog::LogMessage(4002, "ignored");
    rec = cap.logger().Records().back();
    EXPECT_EQ(rec.name, "UNKNOWN");
    EXPECT_EQ(rec.text, "");
}

// The common path reads its arguments after the importance; every importance
// a caller passes must reach the sink unchanged and leave the arguments intact.
TEST(AppLog, CommonPathKeepsImportanceAndArguments)
{
    ScopedLogCapture cap;
    for (char importance : {'E', 'W', 'I', 'T'}) {
        CAppLog::log(3007, importance, "backup.sh", -3);
        auto rec = cap.logger().Records().back();
        EXPECT_EQ(rec.importance, importance);
        EXPECT_EQ(rec.text, "Script \"backup.sh\" exited with code -3.");
    }
}

TEST(AppLog, WithoutAnObjectNothingIsDelivered)
{
    // No CAppLog object lives here: the call must be harmless.
    CAppLog::LogDebugMessage("fn", "f.cpp", 1, 'E', "dropped %d", 1);
    EXPECT_EQ(CAppLog::sm_pLogger, nullptr);
}

TEST(AppLog, SecondObjectKeepsTheInstalledSinkAndUpdateNeedsAnObject)
{
    // Has to run before the capture below creates a logging object, or the call would find one.
    EXPECT_EQ(CAppLog::UpdateLogger("x"), 0xFE00000AL);
    ScopedLogCapture cap;
    long rc = -1;
    auto* other = new CapturingLogger;
    {
        // The first object's sink stays in place, so the one passed here isn't taken over. The end
        // of this second object doesn't remove the installed sink either, because the first still
        // lives.
        CAppLog second(rc, "second", other);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(CAppLog::sm_pLogger, &cap.logger());
    }
    delete other;  // not installed, so still ours
    EXPECT_EQ(CAppLog::sm_pLogger, &cap.logger());
}

struct CatalogueCase {
    Logging::MessageID id;
    const char* name;
    Logging::Severity severity;
};

TEST(LoggingMessages, LookupByIdAndUnknownIds)
{
    const CatalogueCase known[] = {
        {0, "MID_UNKNOWN", 5},
        {1, "MID_DEBUG_MESSAGE", 7},
        {6300, "MID_PHONEHOME_CONFIG_INFO", 5},
        {2107, "MID_ZVCAGENT_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3},
        {2154, "MID_ZVCAGENT_E_ENHANCED_CP_REMEDIATION_BROWSER_LAUNCH_ERROR", 4},
        {6109, "MID_ZVCAGENT_I_IKE_SA_REQUEST_FAILED", 3},
        {7007, "MID_WQM_DBG", 5},
    };
    for (const auto& c : known) {
        const LogMessageEntry* e = CLoggingMessages::GetLogMessage(c.id);
        EXPECT_STREQ(e->name, c.name) << c.id;
        EXPECT_EQ(e->severity, c.severity) << c.id;
        // Two lookups give the same address, so a caller gets the shared entry and not one built
        // per call.
        EXPECT_EQ(e, CLoggingMessages::GetLogMessage(c.id));
    }
    // 6301 and 7008 directly follow the known ids 6300 and 7007, where a range check one too wide
    // would show. Unknown ids give a usable entry, not null.
    for (Logging::MessageID id :
         {4u, 16u, 1999u, 2160u, 3034u, 4002u, 5023u, 5923u, 6118u, 6207u, 6301u, 7008u}) {
        const LogMessageEntry* e = CLoggingMessages::GetLogMessage(id);
        EXPECT_STREQ(e->name, "UNKNOWN") << id;
        EXPECT_EQ(e->severity, 7u);
        EXPECT_STREQ(e->format, "");
    }

    size_t count = 0;
    const LogMessageSet* sets = CLoggingMessages::getTables(count);
    ASSERT_EQ(count, 11u);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        total += sets[i].count;
    }
    EXPECT_EQ(total, 286u);
}

namespace {
// The level letter of a name: an "E" or "W" part between underscores.
Logging::Severity SeverityByNameLetter(const std::string& name)
{
    // The added underscore lets a level letter at the very end count as well: "X_W" becomes
    // "X_W_".
    std::string padded = name + "_";
    if (padded.find("_E_") != std::string::npos) {
        return 3;
    }
    if (padded.find("_W_") != std::string::npos) {
        return 4;
    }
    return 5;
}
}  // namespace

// Every entry takes its severity from the level letter in its name, except
// the facade's debug frames, the entries whose severity is fixed against
// their letter, and the WQM set, whose names spell their level in full.
TEST(LoggingMessages, SeverityFollowsTheNameLetterOutsideTheFixedEntries)
{
    // These ids override the letter: 2107 has a W, which would give 4, but carries 3; 2154 has an
    // E, which would give 3, but carries 4.
    const std::map<Logging::MessageID, Logging::Severity> fixed = {
        {1, 7},    {2, 7},    {3, 7},    {10, 7},   {2107, 3}, {2154, 4}, {3018, 3},
        {3019, 3}, {6109, 3}, {7000, 3}, {7001, 3}, {7002, 3}, {7003, 3}, {7004, 4},
    };
    size_t count = 0;
    const LogMessageSet* sets = CLoggingMessages::getTables(count);
    for (size_t i = 0; i < count; ++i) {
        for (size_t k = 0; k < sets[i].count; ++k) {
            // Ids follow from the position, so inserting an entry in the middle of a set renumbers
            // those after it.
            const Logging::MessageID id = sets[i].firstId + static_cast<Logging::MessageID>(k);
            const LogMessageEntry& e = sets[i].set[k];
            auto it = fixed.find(id);
            Logging::Severity expected = it != fixed.end() ? it->second : SeverityByNameLetter(e.name);
            EXPECT_EQ(e.severity, expected) << id << " " << e.name;
        }
    }
}
