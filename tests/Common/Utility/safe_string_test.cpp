/*
 * Pins down the bounded string helpers at their edges: cut results, null pointers, zero sizes and
 * missing terminators. The return values matter as much as the buffers, since callers detect a cut
 * from them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Common/Utility/safe_string.h"

TEST(SafeStrlcpy, CopiesCutsAndMeasures)
{
    char buf[10];
    // Size 3 leaves room for "he" and the terminator. The result is 3, the size, not the source
    // length 5.
    EXPECT_EQ(safe_strlcpyA(buf, "hello", 3), 3u);
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(safe_strlcpyA(buf, "hi", 10), 2u);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(safe_strlcpyA(nullptr, "hello", 10), 5u);

    std::strcpy(buf, "keep");
    EXPECT_EQ(safe_strlcpyA(buf, nullptr, 10), 0u);
    EXPECT_EQ(safe_strlcpyA(buf, "x", 0), 0u);
    EXPECT_STREQ(buf, "keep");
}

TEST(SafeStrlcat, AppendsAndRefusesUnterminatedBuffers)
{
    char buf[5] = "ab";
    // Appending reports the full length wanted, 2 + 4 = 6, though four characters fit.
    EXPECT_EQ(safe_strlcatA(buf, "cdef", 5), 6u);
    EXPECT_STREQ(buf, "abcd");

    char full[4] = {'w', 'x', 'y', 'z'};
    // Without a terminator in the first 4 bytes, the size comes back and nothing is written.
    EXPECT_EQ(safe_strlcatA(full, "q", 4), 4u);
    EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);

    char b2[8] = "ab";
    EXPECT_EQ(safe_strlcatA(b2, nullptr, 8), 8u);
    EXPECT_EQ(safe_strlcatA(nullptr, "a", 8), 8u);
    EXPECT_STREQ(b2, "ab");
}

TEST(SafeStrnlenAndCspn, BoundsTheSearch)
{
    EXPECT_EQ(safe_strnlenA("abc", 2), 2u);
    EXPECT_EQ(safe_strnlenA("abc", 10), 3u);
    EXPECT_EQ(safe_strnlenA(nullptr, 10), 0u);

    const char* kv = "key=value";
    EXPECT_EQ(safe_strlcspnA(kv, "=", 9), kv + 3);
    // The '=' sits at index 3, just past a search of 3 characters.
    EXPECT_EQ(safe_strlcspnA(kv, "=", 3), nullptr);
    EXPECT_EQ(safe_strlcspnA(kv, "z", 100), nullptr);
    EXPECT_EQ(safe_strlcspnA(nullptr, "=", 9), nullptr);
}

TEST(SafeSnprintf, ReturnsFullLengthAndAlwaysTerminates)
{
    char buf[4];
    EXPECT_EQ(safe_snprintfA(buf, sizeof(buf), "%d", 12345), 5u);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(safe_snprintfA(nullptr, 7, "%d", 1), 7u);

    char big[8];
    std::memset(big, 'x', sizeof(big));
    safe_snprintfA(big, sizeof(big), "%s", "a");
    EXPECT_EQ(big[sizeof(big) - 1], '\0');
    EXPECT_STREQ(big, "a");
}
