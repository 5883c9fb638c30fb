/*
 * Exercises the address list through its text form: lists are built with listOf, changed by
 * adding, removing or filtering, and compared with the comma-separated string that
 * GetAddrListString returns. That string shows the members and their order, so one comparison
 * checks both. Addresses come from testaddr::parse, and IPv6 members print in upper case with the
 * rest of their parsed text kept.
 */
#include "Common/Utility/IPAddrList.h"

#include <gtest/gtest.h>

#include "include/ResultCodes.h"
#include "support/AddressText.h"

namespace {

CIPAddrList listOf(std::initializer_list<const char*> texts)
{
    CIPAddrList list;
    for (const char* text : texts) {
        // A refused text is named in the report but does not stop the loop, so the caller still
        // gets a list, just without that member.
        EXPECT_EQ(0, list.AddAddress(testaddr::parse(text))) << text;
    }
    return list;
}

TEST(CIPAddrList, AddKeepsOrderAndRefusesDuplicates)
{
    CIPAddrList list = listOf({"10.0.0.1", "10.0.0.2"});
    EXPECT_EQ(IPADDRLIST_ERROR_ALREADY_IN_LIST, list.AddAddress(testaddr::parse("10.0.0.1")));
    EXPECT_EQ("10.0.0.1, 10.0.0.2", list.GetAddrListString());
    // IPv6 equality includes the prefix length, so these are distinct.
    EXPECT_EQ(0, list.AddAddress(testaddr::parse("fe80::1")));
    EXPECT_EQ(0, list.AddAddress(testaddr::parse("fe80::1/64")));
    EXPECT_EQ("10.0.0.1, 10.0.0.2, FE80::1, FE80::1/64", list.GetAddrListString());
    EXPECT_EQ("", CIPAddrList().GetAddrListString());
}

TEST(CIPAddrList, ContainsAndEquality)
{
    CIPAddrList big = listOf({"10.0.0.1", "::1", "10.0.0.2"});
    CIPAddrList small = listOf({"::1", "10.0.0.1"});
    EXPECT_TRUE(big.Contains(testaddr::parse("10.0.0.2")));
    EXPECT_FALSE(big.Contains(testaddr::parse("10.0.0.3")));
    EXPECT_TRUE(big.Contains(small));
    EXPECT_FALSE(small.Contains(big));
    EXPECT_TRUE(small.Contains(CIPAddrList()));
    EXPECT_FALSE(big == small);
    EXPECT_TRUE(small == listOf({"10.0.0.1", "::1"}));  // order ignored
}

TEST(CIPAddrList, RemoveKeepsOrderOfTheRest)
{
    CIPAddrList list = listOf({"10.0.0.1", "10.0.0.2", "10.0.0.3", "::1"});
    list.RemoveAddress(testaddr::parse("10.0.0.2"));
    EXPECT_EQ("10.0.0.1, 10.0.0.3, ::1", list.GetAddrListString());
    list.RemoveAddressList(listOf({"::1", "10.0.0.1", "10.9.9.9"}));
    EXPECT_EQ("10.0.0.3", list.GetAddrListString());
    // Removing a list from itself must empty it, although the members being read are the ones
    // being removed.
    list.RemoveAddressList(list);
    EXPECT_EQ("", list.GetAddrListString());
}

TEST(CIPAddrList, FamilyFilters)
{
    const CIPAddrList full = listOf({"10.0.0.1", "::1", "10.0.0.2", "fe80::2"});
    EXPECT_EQ(4u, full.CountMatching(ADDR_FAMILY_ANY));
    EXPECT_EQ(2u, full.CountMatching(ADDR_FAMILY_IPV6));
    EXPECT_EQ(2u, full.CountMatching(ADDR_FAMILY_IPV4));
    EXPECT_EQ(2u, full.CountMatching(ADDR_FAMILY_NONE));  // counts IPv4

    struct {
        ADDR_FAMILY family;
        const char* left;
    } cases[] = {
        {ADDR_FAMILY_ANY, ""},
        {ADDR_FAMILY_IPV4, "::1, FE80::2"},
        {ADDR_FAMILY_IPV6, "10.0.0.1, 10.0.0.2"},
        {ADDR_FAMILY_NONE, "10.0.0.1, ::1, 10.0.0.2, FE80::2"},
    };
    for (const auto& c : cases) {
        CIPAddrList list;
        list = full;
        // ADDR_FAMILY_NONE clears nothing here, while CountMatching above treats it as IPv4.
        list.ClearMatching(c.family);
        EXPECT_EQ(c.left, list.GetAddrListString()) << c.family;
    }
}

}  // namespace
