/*
 * Checks the file helpers against real files in temporary directories: taking an extension from a
 * name, reading a whole file as bytes or as text, and creating a directory path with its missing
 * parents. Results are confirmed through stat and lstat, not through the helpers themselves. The
 * last test lets several threads create the same path at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Common/Utility/FileUtility.h"
#include "include/ResultCodes.h"
#include "support/ScopedTempDir.h"

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path)
{
    // Uses lstat, which does not follow links, so a dangling link counts as existing here, whereas
    // IsDirectory follows a link to its target.
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

TEST(FileUtilityTest, ExtensionIsTheLowerCasedTextAfterTheLastDot)
{
    // Only the last dot matters, even when it stands in a directory name: "dir.d/file" gives
    // "d/file". A name without a dot and one ending in a dot both give an empty text.
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"Cert.PEM", "pem"}, {"key.", ""}, {"dir.d/file", "d/file"}, {"README", ""}, {"a.tar.GZ", "gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.extension, FileUtility::getFileExtension(c.name)) << c.name;
    }
}

TEST(FileUtilityTest, ReadsWholeFileByteForByte)
{
    ScopedTempDir dir;
    // The length is given because the constructor would otherwise stop at the leading zero byte.
    // The space and the newline would reveal a reader that skips or trims white space.
    const std::string bytes("\x00\x20\x0A", 3);
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), bytes));
    FileUtility file(dir.file("f"));

    long result = -1;
    std::vector<unsigned char> read = file.readBytes(result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), read);

    result = -1;
    EXPECT_EQ(bytes, file.readString(result));
    EXPECT_EQ(0, result);
}

TEST(FileUtilityTest, MissingFileGivesUnknownAndEmptyResult)
{
    ScopedTempDir dir;
    FileUtility file(dir.file("missing"));
    // Starts at 0, the success value, so the error code must have been set by the call.
    long result = 0;
    EXPECT_TRUE(file.readBytes(result).empty());
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, result);
    result = 0;
    EXPECT_TRUE(file.readString(result).empty());
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, result);
}

TEST(MakeSureDirectoryPathExistsTest, CreatesMissingDirectoriesParentFirst)
{
    ScopedTempDir dir;
    // Doubled and trailing slashes add no component.
    std::string path = dir.path() + "//a/b/";
    EXPECT_TRUE(MakeSureDirectoryPathExists(path.c_str()));
    EXPECT_TRUE(IsDirectory(dir.file("a/b")));
    // Everything there already: nothing to do, still true.
    EXPECT_TRUE(MakeSureDirectoryPathExists(path.c_str()));
    EXPECT_TRUE(MakeSureDirectoryPathExists("/"));
}

TEST(MakeSureDirectoryPathExistsTest, RefusesRelativePathsAndNonDirectories)
{
    ScopedTempDir dir;
    // Makes the temporary directory current, so a relative path created by mistake would appear
    // where the check below looks for it.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_FALSE(MakeSureDirectoryPathExists("rel/x"));
    EXPECT_FALSE(MakeSureDirectoryPathExists(nullptr));
    EXPECT_FALSE(Exists(dir.file("rel")));
    ASSERT_EQ(0, chdir("/"));

    ASSERT_TRUE(WriteFileBytes(dir.file("plain"), "x"));
    // The first component below the temporary directory exists but is a regular file, so nothing
    // can be created beneath it.
    EXPECT_FALSE(MakeSureDirectoryPathExists(dir.file("plain/below/deeper").c_str()));
    EXPECT_FALSE(Exists(dir.file("plain/below")));

    // A dangling link is no directory, though mkdir finds the name taken.
    ASSERT_EQ(0, symlink(dir.file("nowhere").c_str(), dir.file("link").c_str()));
    EXPECT_FALSE(MakeSureDirectoryPathExists(dir.file("link/x").c_str()));
    EXPECT_FALSE(Exists(dir.file("nowhere")));
}

// Several threads creating the same deep path at once: each one that finds a
// directory made by another between its check and its mkdir must still
// succeed.
TEST(MakeSureDirectoryPathExistsTest, DirectoryCreatedConcurrentlyCountsAsCreated)
{
    ScopedTempDir dir;
    const int kThreads = 4;
    const int kRounds = 20;
    std::atomic<int> failures{0};
    for (int round = 0; round < kRounds; ++round) {
        // A fresh name per round, so all nine levels, from the round's own directory down to h,
        // are missing when the threads start.
        std::string path = dir.file("r" + std::to_string(round) + "/a/b/c/d/e/f/g/h");
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                // Holds the threads back until all four have arrived, so that their calls overlap
                // as much as possible.
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                if (!MakeSureDirectoryPathExists(path.c_str())) {
                    ++failures;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(IsDirectory(path));
    }
    EXPECT_EQ(0, failures.load());
}

}  // namespace
