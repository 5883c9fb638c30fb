#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/MemoryFile.h"

namespace {

// A sealed memory file is what a verified launch runs and a private input
// hands over: once sealed, no descriptor of it, the writable one included,
// may change its bytes, and the read-only one is the one a program runs from.
class MemoryFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(MemoryFileTest, SealedFileKeepsItsBytesAndReopensReadOnly)
{
    const std::string text = "checked contents\n";
    const int fd = Platform::CreateMemoryFile("test", GetParam());
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    ASSERT_EQ(0, Platform::SealMemoryFile(fd)) << strerror(errno);

    EXPECT_EQ(-1, write(fd, "x", 1));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(-1, ftruncate(fd, 1));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(-1, ftruncate(fd, 4096));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // Nor may the seals themselves be taken back or added to.
    EXPECT_EQ(-1, fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE));
    EXPECT_EQ(EPERM, errno);

    const int reader = Platform::ReopenMemoryFileReadOnly(fd);
    ASSERT_GE(reader, 0) << strerror(errno);
    EXPECT_EQ(O_RDONLY, fcntl(reader, F_GETFL) & O_ACCMODE);
    EXPECT_NE(0, fcntl(reader, F_GETFD) & FD_CLOEXEC);
    char buffer[64] = {};
    EXPECT_EQ(static_cast<ssize_t>(text.size()), pread(reader, buffer, sizeof(buffer), 0));
    EXPECT_EQ(text, std::string(buffer));
    close(reader);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(ForDataAndPrograms, MemoryFileTest, ::testing::Bool());

}  // namespace
