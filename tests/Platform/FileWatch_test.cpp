/*
 * Checks a one-shot file watch queue against a real file in a temporary directory. The file tests
 * arm the fixture's open descriptor with a mask, change the file only after that, and then ask the
 * queue what came. Where a report is due they wait through WaitForNotes; where none is due they
 * call WaitOne directly and expect 0.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Platform/FileWatch.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.file("watched");
        ASSERT_TRUE(WriteFileBytes(m_path, "start\n"));
        m_fd = open(m_path.c_str(), O_RDONLY);
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(0, m_queue.Open());
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp fails before the open, and m_fd is then still -1.
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    // Waits, in the watcher's one-second steps, for a notification.
    uint32_t WaitForNotes()
    {
        FileWatchEvent event{};
        // Up to 30 waits of 1000 ms give a slow watcher about 30 seconds; after that, 0 says that
        // no notes came.
        for (int pass = 0; pass < 30; ++pass) {
            int ready = m_queue.WaitOne(1000, event);
            if (ready == 1) {
                EXPECT_EQ(m_fd, event.descriptor);
                return event.notes;
            }
            EXPECT_EQ(0, ready);
        }
        return 0;
    }

    ScopedTempDir m_dir;
    std::string m_path;
    int m_fd = -1;
    CFileWatchQueue m_queue;
};

TEST_F(FileWatchTest, WriteIsReportedOncePerArming)
{
    ASSERT_EQ(0, m_queue.ArmOneShot(m_fd, FILE_WATCH_WRITE | FILE_WATCH_DELETE));
    FileWatchEvent event{};
    EXPECT_EQ(0, m_queue.WaitOne(0, event));  // nothing yet
    EXPECT_EQ(-1, event.descriptor);

    ASSERT_TRUE(WriteFileBytes(m_path, "changed\n"));
    EXPECT_EQ(static_cast<uint32_t>(FILE_WATCH_WRITE), WaitForNotes());

    // One-shot: a later write is not seen until the watch is armed again.
    ASSERT_TRUE(WriteFileBytes(m_path, "again\n"));
    EXPECT_EQ(0, m_queue.WaitOne(200, event));
    ASSERT_EQ(0, m_queue.ArmOneShot(m_fd, FILE_WATCH_WRITE | FILE_WATCH_DELETE));
    ASSERT_TRUE(WriteFileBytes(m_path, "third\n"));
    EXPECT_EQ(static_cast<uint32_t>(FILE_WATCH_WRITE), WaitForNotes());
}

TEST_F(FileWatchTest, DeletingAFileStillHeldOpenIsReported)
{
    ASSERT_EQ(0, m_queue.ArmOneShot(m_fd, FILE_WATCH_WRITE | FILE_WATCH_DELETE));
    // The open m_fd keeps the inode alive, so only the name goes away here, not the file itself.
    ASSERT_EQ(0, unlink(m_path.c_str()));
    EXPECT_EQ(static_cast<uint32_t>(FILE_WATCH_DELETE), WaitForNotes());
}

TEST_F(FileWatchTest, AttributeChangeAloneIsNotADelete)
{
    ASSERT_EQ(0, m_queue.ArmOneShot(m_fd, FILE_WATCH_DELETE));
    ASSERT_EQ(0, fchmod(m_fd, 0600));
    FileWatchEvent event{};
    EXPECT_EQ(0, m_queue.WaitOne(300, event));
    EXPECT_EQ(-1, event.descriptor);
}

TEST_F(FileWatchTest, ObjectsThatAreNotFilesCannotBeWatched)
{
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    EXPECT_EQ(ENOTSUP, m_queue.ArmOneShot(sockets[0], FILE_WATCH_WRITE));
    close(sockets[0]);
    close(sockets[1]);
    // The number is closed and nothing has been opened since, so it names no descriptor.
    EXPECT_EQ(EBADF, m_queue.ArmOneShot(sockets[0], FILE_WATCH_WRITE));
}

}  // namespace
