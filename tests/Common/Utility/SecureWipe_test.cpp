/*
 * Checks that SecureWipe zeroes just the bytes it is given and accepts an empty job.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Utility/SecureWipe.h"

namespace {

TEST(SecureWipeTest, ZeroesExactlyTheGivenRange)
{
    std::string text = "header:secret-password:trailer";
    // The text before the secret is 7 characters long and secret-password is 15, so the colons
    // around it must survive.
    SecureWipe(&text[7], 15);
    EXPECT_EQ(std::string("header:") + std::string(15, '\0') + ":trailer", text);
}

TEST(SecureWipeTest, NullPointerOrEmptyRangeDoesNothing)
{
    std::vector<unsigned char> bytes(4, 0xAB);
    SecureWipe(nullptr, 16);
    SecureWipe(bytes.data(), 0);
    EXPECT_EQ(std::vector<unsigned char>(4, 0xAB), bytes);
}

}  // namespace
