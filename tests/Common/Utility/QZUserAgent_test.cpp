/*
 * Checks the user agent text for four formats and an unknown one, by regular expression where a
 * version number is part of it.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Common/Utility/QZUserAgent.h"

namespace {

TEST(QZUserAgentTest, FormatsCarryTheProductVersion)
{
    // major.minor.build, the build written with five digits.
    const std::string version = "[0-9]+\\.[0-9]+\\.[0-9]{5}";
    EXPECT_EQ("Velmora Keystrand VPN Agent for Mac OS X", QZUserAgent::GenerateUserAgent(QZ_USERAGENT_AGENT));
    // regex_match has to cover the whole text, so nothing may stand before or after it; a build of
    // 123 must read 00123.
    EXPECT_TRUE(std::regex_match(QZUserAgent::GenerateUserAgent(QZ_USERAGENT_CLIENT),
                                 std::regex("Keystrand Darwin_i386 " + version)));
    EXPECT_TRUE(std::regex_match(QZUserAgent::GenerateUserAgent(QZ_USERAGENT_DOWNLOADER),
                                 std::regex("Keystrand Downloader Darwin_i386 " + version)));
    EXPECT_TRUE(std::regex_match(QZUserAgent::GenerateUserAgent(QZ_USERAGENT_BROWSER),
                                 std::regex("Keystrand/" + version + " \\(mac-intel\\)")));
    EXPECT_EQ("Unknown Keystrand UserAgent",
              QZUserAgent::GenerateUserAgent(static_cast<QZ_USERAGENT_FORMAT>(7)));
}

}  // namespace
