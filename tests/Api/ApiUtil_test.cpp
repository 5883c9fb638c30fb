/*
 * Pins the edge cases of the string helpers: formatted text stops at 127 bytes, and both container
 * copies drop the destination's old elements, cut strings at the first NUL and tolerate one
 * container as both arguments.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>

#include "Api/ApiUtil.h"

namespace {

TEST(ApiUtilTest, FormatCutsAt127Bytes)
{
    EXPECT_EQ("3 of 4", ApiUtil::format("%d of %d", 3, 4));
    std::string longArg(300, 'z');
    EXPECT_EQ(std::string(127, 'z'), ApiUtil::format("%s", longArg.c_str()));
    EXPECT_EQ("", ApiUtil::format("%s", ""));
}

TEST(ApiUtilTest, MapCopyReplacesTheDestinationAndCutsAtNul)
{
    std::map<std::string, std::string> source;
    // The explicit length 3 keeps the NUL and the byte after it, so the source holds two distinct
    // keys.
    source[std::string("k\0a", 3)] = "first";
    source[std::string("k\0b", 3)] = "second";
    source["v"] = std::string("x\0y", 3);
    std::map<std::string, std::string> destination{{"old", "value"}};

    ApiUtil::ApiStringMapCopy(source, destination);

    // Both keys cut to "k" and collide; "k\0a" sorts before "k\0b", so the expected "first" means
    // a later duplicate must not overwrite.
    std::map<std::string, std::string> expected{{"k", "first"}, {"v", "x"}};
    EXPECT_EQ(expected, destination);

    // A copy onto itself keeps the elements.
    ApiUtil::ApiStringMapCopy(destination, destination);
    EXPECT_EQ(expected, destination);
}

TEST(ApiUtilTest, ListCopyLeavesOnlyTheSourceElements)
{
    std::list<std::string> source{"a", std::string("b\0c", 3), ""};
    std::list<std::string> destination{"old1", "old2"};

    ApiUtil::ApiStringListCopy(source, destination);

    // The empty string must survive as an element of its own.
    EXPECT_EQ((std::list<std::string>{"a", "b", ""}), destination);
    // The copies are independent of the source.
    source.front() = "changed";
    EXPECT_EQ("a", destination.front());

    ApiUtil::ApiStringListCopy(destination, destination);
    EXPECT_EQ((std::list<std::string>{"a", "b", ""}), destination);
}

}  // namespace
