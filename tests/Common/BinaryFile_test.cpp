/*
 * Writes and reads files through CBinaryFile and compares bytes, lengths and result codes. The
 * cases run from binary and empty content through bad paths, directories, a named pipe and a
 * device up to the size limit. After refused reads the tests expect a null buffer and a length of
 * 0, so that old content cannot pass for a new result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Common/BinaryFile.h"
#include "include/ResultCodes.h"
#include "support/PlantedFifo.h"
#include "support/ScopedTempDir.h"

namespace {

std::string Bytes(const std::unique_ptr<unsigned char[]>& buffer, uint32_t length)
{
    // The explicit length keeps NUL bytes in the string, where a plain C string conversion would
    // stop at the first one.
    return std::string(reinterpret_cast<const char*>(buffer.get()), length);
}

// A file of the size, made sparse so the test writes almost nothing.
bool MakeSparse(const std::string& path, off_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    // The size must be at least 3, since the marker fills the last three bytes. For 104857600 it
    // starts at offset 104857597.
    bool ok = ftruncate(fd, size) == 0 && pwrite(fd, "end", 3, size - 3) == 3;
    close(fd);
    return ok;
}

TEST(BinaryFileTest, WriteThenReadKeepsEveryByteAndTruncates)
{
    ScopedTempDir dir;
    const std::string path = dir.file("data.bin");
    // The old content is longer than the new, so leftover bytes would show if the write did not
    // truncate.
    ASSERT_TRUE(WriteFileBytes(path, std::string(5000, 'x')));

    // The length has to be given because the data starts with a NUL. The 19 bytes are 18 spelled
    // out and the literal's terminator.
    const std::string bytes("\x00\x01\xff\n#!/bin/sh\x00tail", 19);
    ASSERT_EQ(CBinaryFile::Write(path.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size())),
              0);
    EXPECT_EQ(ReadFileBytes(path), bytes);

    std::unique_ptr<unsigned char[]> buffer;
    uint32_t length = 0;
    ASSERT_EQ(CBinaryFile::Read(path.c_str(), buffer, length), 0);
    EXPECT_EQ(Bytes(buffer, length), bytes);

    // Null data is accepted with length 0 and leaves an empty file. With length 1 the next test
    // expects it to be refused.
    ASSERT_EQ(CBinaryFile::Write(path.c_str(), nullptr, 0), 0);
    ASSERT_EQ(CBinaryFile::Read(path.c_str(), buffer, length), 0);
    EXPECT_EQ(length, 0u);
}

TEST(BinaryFileTest, RefusesBadPathsAndUnreadableFiles)
{
    ScopedTempDir dir;
    // Buffer and length start out filled, so the checks below can tell that a refused read clears
    // them.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[4]);
    uint32_t length = 4;
    EXPECT_EQ(CBinaryFile::Read(nullptr, buffer, length), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinaryFile::Read("", buffer, length), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(CBinaryFile::Read(dir.file("missing").c_str(), buffer, length), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(CBinaryFile::Read(dir.path().c_str(), buffer, length), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(buffer, nullptr);

    const unsigned char byte = 'a';
    EXPECT_EQ(CBinaryFile::Write("", &byte, 1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinaryFile::Write(dir.file("x").c_str(), nullptr, 1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinaryFile::Write(dir.file("no/such/dir").c_str(), &byte, 1), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(CBinaryFile::Write(dir.path().c_str(), &byte, 1), GLOBAL_ERROR_BAD_HANDLE);
}

// A named pipe or a device under the name is refused before any read:
// reading it would wait for a writer or never end.
TEST(BinaryFileTest, RefusesPipesAndDevicesWithoutWaiting)
{
    ScopedTempDir dir;
    const std::string pipe = dir.file("script.sh");
    ASSERT_TRUE(PlantFifo(pipe));
    std::unique_ptr<unsigned char[]> buffer;
    uint32_t length = 0;
    long result = 0;
    EXPECT_TRUE(EndsWithoutFifoWriter(pipe, [&] { result = CBinaryFile::Read(pipe.c_str(), buffer, length); }));
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, result);
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CBinaryFile::Read("/dev/zero", buffer, length));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(BinaryFileTest, HundredMebibytesIsTheLimit)
{
    ScopedTempDir dir;
    const std::string path = dir.file("big");
    ASSERT_TRUE(MakeSparse(path, 104857600));
    std::unique_ptr<unsigned char[]> buffer;
    uint32_t length = 0;
    ASSERT_EQ(CBinaryFile::Read(path.c_str(), buffer, length), 0);
    EXPECT_EQ(length, 104857600u);
    // The marker at the very end shows that the content was read to its last byte, not just that
    // the length was reported.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()) + length - 3, 3), "end");
    buffer.reset();

    // One byte above 100 * 1024 * 1024 is refused. The length still holds 104857600 from the read
    // before, so the 0 below shows that it was reset.
    ASSERT_TRUE(MakeSparse(path, 104857601));
    EXPECT_EQ(CBinaryFile::Read(path.c_str(), buffer, length), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

}  // namespace
