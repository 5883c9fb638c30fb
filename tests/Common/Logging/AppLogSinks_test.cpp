/*
 * Drives the two system log sinks directly and then through CAppLog, and reads back what they
 * wrote from a SystemLogCapture. The level tests call getLevel alone; the text tests call Log and
 * compare the captured records. The lifecycle test lets a CAppLog object install a sink, swaps it
 * by changing the reported OS version and checks that the static pointers are null once the object
 * is gone. Each test opens its capture before it creates a sink.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/Logging/ASLLogger.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/AppleUnifiedLoggingLogger.h"
#include "Platform/Gestalt.h"
#include "support/SystemLogCapture.h"

#include <syslog.h>

namespace {
constexpr int kPriorityError = LOG_ERR;
constexpr int kPriorityWarning = LOG_WARNING;
constexpr int kPriorityNotice = LOG_NOTICE;

struct LevelCase {
    Logging::Severity severity;
    char importance;
    int asl;
    SystemLog::LogType unified;
};

// Restores the build's OS version when a test changed it.
struct OSVersionGuard {
    // Runs on any way out of the test, also when an ASSERT returns early, so a faked version can't
    // leak into the next test.
    ~OSVersionGuard() { Platform::ResetOSVersionForTesting(); }
};
}  // namespace

class SinkLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SinkLevels, SeverityAndImportanceChooseTheLevel)
{
    SystemLogCapture capture;
    CASLLogger asl("t");
    CAppleUnifiedLoggingLogger unified("t");
    EXPECT_EQ(asl.getLevel(GetParam().severity, GetParam().importance), GetParam().asl);
    EXPECT_EQ(unified.getLevel(GetParam().severity, GetParam().importance), GetParam().unified);
}

// In these rows severities 0 to 6 pass straight through to ASL: {4, 'E'} stays 4. From 7 up the
// importance decides, so {7, 'E'} gives 3, {9, 'W'} gives 4 and '?' gives 7. The unified type
// follows the resulting level: 0 and 2 are faults, 3 an error, 4 to 7 the default.
INSTANTIATE_TEST_SUITE_P(
    Table, SinkLevels,
    ::testing::Values(
        LevelCase{0, 'T', 0, SystemLog::kLogTypeFault}, LevelCase{2, 'I', 2, SystemLog::kLogTypeFault},
        LevelCase{3, 'T', 3, SystemLog::kLogTypeError}, LevelCase{4, 'E', 4, SystemLog::kLogTypeDefault},
        LevelCase{5, 'E', 5, SystemLog::kLogTypeDefault}, LevelCase{6, 'E', 6, SystemLog::kLogTypeDefault},
        LevelCase{7, 'E', 3, SystemLog::kLogTypeError}, LevelCase{7, 'W', 4, SystemLog::kLogTypeDefault},
        LevelCase{7, 'I', 6, SystemLog::kLogTypeDefault}, LevelCase{7, 'T', 6, SystemLog::kLogTypeDefault},
        LevelCase{7, '?', 7, SystemLog::kLogTypeDefault}, LevelCase{9, 'W', 4, SystemLog::kLogTypeDefault}));

namespace {
std::vector<std::string> UnifiedPieces(const std::string& text)
{
    SystemLogCapture capture;
    CAppleUnifiedLoggingLogger sink("pieces");
    EXPECT_EQ(sink.Log(7, text.c_str(), "n", 1, 'I'), 0);
    std::vector<std::string> pieces;
    for (const auto& r : capture.Records()) {
        pieces.push_back(r.text);
    }
    return pieces;
}
}  // namespace

TEST(UnifiedLoggingSink, LineFeedsBecomeBlanksAndShortTextsStayWhole)
{
    EXPECT_EQ(UnifiedPieces("a\nb\nc"), std::vector<std::string>{"a b c"});
    std::string exact(1000, 'x');
    EXPECT_EQ(UnifiedPieces(exact), std::vector<std::string>{exact});
    EXPECT_TRUE(UnifiedPieces("").empty());
}

TEST(UnifiedLoggingSink, LongTextsAreCutIntoMarkedPieces)
{
    std::string text(1001, 'x');
    // Without a blank or line feed the cut falls at exactly 1000 characters, and the markers come
    // on top of that limit.
    EXPECT_EQ(UnifiedPieces(text), (std::vector<std::string>{std::string(1000, 'x') + " -->", "<-- x"}));

    // The last blank of the first window stands at 990: it is written nowhere.
    std::string cut(2500, 'y');
    cut[990] = ' ';
    // Piece 0 holds 0..989 and the blank at 990 is dropped; piece 1 finds no blank and takes
    // 991..1990; piece 2 gets the remaining 1991..2499, 509 characters.
    auto pieces = UnifiedPieces(cut);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::string(990, 'y') + " -->");
    EXPECT_EQ(pieces[1], "<-- " + std::string(1000, 'y') + " -->");
    EXPECT_EQ(pieces[2], "<-- " + std::string(2500 - 1991, 'y'));

    // A line feed wins over a later blank.
    std::string lines(1500, 'z');
    lines[400] = '\n';
    lines[900] = ' ';
    // The first window is cut at 400 although a blank stands at 900. The second starts at 401 and
    // ends before 900, giving 499 characters, and 901..1499 leaves 599.
    pieces = UnifiedPieces(lines);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::string(400, 'z') + " -->");
    EXPECT_EQ(pieces[1], "<-- " + std::string(499, 'z') + " -->");  // window 401..1400 cut at its blank
    EXPECT_EQ(pieces[2], "<-- " + std::string(599, 'z'));
}

TEST(LogSinks, NullTextIsRefusedAndIdentifiersAreSet)
{
    SystemLogCapture capture;
    CASLLogger asl("aslprog");
    CAppleUnifiedLoggingLogger unified("uniprog");
    // On a 64-bit long this literal is positive, so a code sign-extended to a negative long would
    // not match.
    EXPECT_EQ(asl.Log(7, nullptr, "n", 1, 'E'), 0xFE000002L);
    EXPECT_EQ(unified.Log(7, nullptr, "n", 1, 'E'), 0xFE000002L);
    EXPECT_TRUE(capture.Records().empty());

    EXPECT_EQ(asl.Log(7, "", "n", 1, 'W'), 0);  // ASL takes an empty record
    // Severity 5 keeps its own level; importance 'E' does not raise it to an error.
    EXPECT_EQ(asl.Log(5, "x\ny", "n", 1, 'E'), 0);
    EXPECT_EQ(unified.Log(7, "u", "n", 1, 'E'), 0);
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "");
    EXPECT_EQ(records[0].priority, kPriorityWarning);
    EXPECT_EQ(records[1].text, "x y");
    EXPECT_EQ(records[1].priority, kPriorityNotice);
    EXPECT_EQ(records[1].ident, "aslprog");
    EXPECT_EQ(records[1].identifier, "com.velmora.keystrand.vpn");
    EXPECT_EQ(records[2].ident, "uniprog");
    EXPECT_EQ(records[2].priority, kPriorityError);
}

TEST(LoggerLifecycle, TheOSVersionChoosesTheSinkAndTheLastObjectRemovesIt)
{
    // Declared before the log object, so the version is reset after that object has gone.
    OSVersionGuard guard;
    SystemLogCapture capture;
    {
        long rc = -1;
        CAppLog log(rc, "lifecycle");
        EXPECT_EQ(rc, 0);
        EXPECT_NE(dynamic_cast<CAppleUnifiedLoggingLogger*>(CAppLog::sm_pLogger), nullptr);
        EXPECT_NE(CAppLog::sm_pCustomConfig, nullptr);
        // The debug frame separates its parts with line feeds; the sink turns them into blanks,
        // hence the single line expected below.
        CAppLog::LogDebugMessage("fn", "file.cpp", 12, 'E', "hello %d", 5);
        auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, "Function: fn File: file.cpp Line: 12 hello 5");
        EXPECT_EQ(records[0].priority, kPriorityError);
        EXPECT_EQ(records[0].ident, "lifecycle");

        // An older system gets the other sink from UpdateLogger.
        Platform::SetOSVersionForTesting(10, 11, 6);
        EXPECT_EQ(CAppLog::UpdateLogger("older"), 0);
        EXPECT_NE(dynamic_cast<CASLLogger*>(CAppLog::sm_pLogger), nullptr);
        CAppLog::LogDebugMessage("fn", "file.cpp", 13, 'W', "warned");
        records = capture.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].priority, kPriorityWarning);
        EXPECT_EQ(records[1].ident, "older");
    }
    EXPECT_EQ(CAppLog::sm_pLogger, nullptr);
    EXPECT_EQ(CAppLog::sm_pCustomConfig, nullptr);
    EXPECT_EQ(CAppLog::UpdateLogger("none"), 0xFE00000AL);
    CAppLog::LogDebugMessage("fn", "file.cpp", 14, 'E', "dropped");
    EXPECT_EQ(capture.Records().size(), 2u);
}
