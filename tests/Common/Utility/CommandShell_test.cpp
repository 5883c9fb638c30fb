#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>
#include <string>

#include "Common/Utility/CommandShell.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedTempDir.h"

namespace {

typedef std::list<std::string> Lines;

TEST(CommandShellTest, CapturesOutputByteForByte)
{
    const struct {
        const char* command;
        std::string output;
    } cases[] = {
        // Exactly one full chunk: the extra read finds nothing more.
        {"head -c 1024 /dev/zero | tr '\\0' a", std::string(1024, 'a')},
        {"head -c 1025 /dev/zero | tr '\\0' b", std::string(1025, 'b')},
        {"printf 'a\\000b'", std::string("a\0b", 3)},
        {"echo err >&2", ""},  // standard error is not captured
    };
    for (const auto& c : cases) {
        CCommandShell shell(c.command);
        std::string output = "old";
        EXPECT_EQ(0, shell.Execute(output)) << c.command;
        EXPECT_EQ(c.output, output) << c.command;
        EXPECT_EQ(0, shell.GetExitStatus());
    }
}

TEST(CommandShellTest, LinesEndAtLineFeedsAndCarriageReturns)
{
    const struct {
        const char* command;
        Lines lines;
    } cases[] = {
        {"printf 'a\\r\\nb\\nc'", {"a", "b"}},
        {"printf 'x\\ry\\n\\n'", {"x", ""}},
        {"printf 'no line feed'", {}},
    };
    for (const auto& c : cases) {
        CCommandShell shell;
        Lines lines = {"kept"};
        EXPECT_EQ(0, shell.Execute(c.command, lines)) << c.command;
        Lines expected = {"kept"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(expected, lines) << c.command;
    }
}

// A command that runs but fails is reported, with its output kept.
TEST(CommandShellTest, NonZeroExitStatusIsAFailureWithOutputKept)
{
    CCommandShell shell("echo partial; exit 3");
    std::string output;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, shell.Execute(output));
    EXPECT_EQ("partial\n", output);
    EXPECT_EQ(3, shell.GetExitStatus());

    Lines lines;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, shell.Execute(lines));
    EXPECT_EQ(Lines{"partial"}, lines);

    // A program that does not exist: the shell runs and says 127.
    CCommandShell missing("no-such-command-anywhere");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, missing.Execute(output));
    EXPECT_EQ("", output);
    EXPECT_EQ(127, missing.GetExitStatus());

    CCommandShell killed("kill -9 $$");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, killed.Execute(output));
    EXPECT_EQ(128 + 9, killed.GetExitStatus());
}

TEST(CommandShellTest, EmptyOrNullCommandLine)
{
    CCommandShell shell;
    std::string output = "untouched";
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, shell.Execute(output));
    EXPECT_EQ("untouched", output);
    std::ofstream file;
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, shell.Execute(file));
    EXPECT_EQ(-1, shell.GetExitStatus());

    // The list form runs the empty command, which succeeds with no lines.
    Lines lines;
    EXPECT_EQ(0, shell.Execute(lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, shell.Execute(nullptr, lines));
}

TEST(CommandShellTest, FileFormWritesIntoTheOpenFile)
{
    ScopedTempDir dir;
    CCommandShell shell("printf 'one\\ntwo'");
    {
        std::ofstream file(dir.file("out"), std::ios::binary);
        file << "head:";
        EXPECT_EQ(0, shell.Execute(file));
    }
    EXPECT_EQ("head:one\ntwo", ReadFileBytes(dir.file("out")));
}

TEST(CommandShellTest, ExecuteAndLogResultsLogsTheOutput)
{
    ScopedLogCapture capture;
    CCommandShell shell("echo hi");
    EXPECT_EQ(0, shell.ExecuteAndLogResults());
    EXPECT_TRUE(capture.logger().Contains("Command 'echo hi' took "));
    EXPECT_TRUE(capture.logger().Contains(" ms. Output: hi\n"));

    CCommandShell failing("echo last words; exit 2");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, failing.ExecuteAndLogResults());
    EXPECT_TRUE(capture.logger().Contains("Output: last words\n"));
}

}  // namespace
