/*
 * Checks the name-to-value map behind XML attributes, including the override flag kept with each
 * value, and then the element that carries such a map. Adding a name again is the delicate case,
 * because value and flag follow different rules.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Common/Xml/NVAttributes.h"
#include "Common/Xml/XmlElement.h"

TEST(NVAttributes, KeepsTheLastValueAndTheFirstFlag)
{
    NVAttributes map;
    map.addNVPair("n", "first", false);
    // The value is replaced but the flag stays as first given, so passing true here does not lift
    // the earlier false.
    map.addNVPair("n", "second", true);
    EXPECT_EQ(map.getAttributeValue("n"), "second");
    EXPECT_FALSE(map.userOverrideAllowed("n"));
    // The length 8 keeps the embedded NUL in the argument; the stored value ends there. An omitted
    // flag means true.
    map.addNVPair("m", std::string("cut\0here", 8));
    EXPECT_EQ(map.getAttributeValue("m"), "cut");
    EXPECT_TRUE(map.userOverrideAllowed("m"));
    EXPECT_EQ(map.numAttributes(), 2u);

    EXPECT_FALSE(map.hasAttribute("absent"));
    EXPECT_EQ(map.getAttributeValue("absent"), "");
    EXPECT_FALSE(map.userOverrideAllowed("absent"));
    EXPECT_FALSE(map.hasAttribute("N"));  // exact, case-sensitive

    map.clear();
    EXPECT_EQ(map.numAttributes(), 0u);
    EXPECT_FALSE(map.userOverrideAllowed("n"));
}

TEST(NVAttributes, ListsNamesInByteOrderAfterWhatTheListHeld)
{
    NVAttributes map;
    map.addNVPair("b", "2");
    map.addNVPair("a", "1");
    map.addNVPair("B", "3");
    std::list<std::string> names = {"kept"};
    map.getAttributeList(names);
    // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61.
    EXPECT_EQ(names, (std::list<std::string>{"kept", "B", "a", "b"}));
}

TEST(NVAttributes, EqualityCoversValuesAndFlags)
{
    NVAttributes left, right;
    left.addNVPair("a", "1", true);
    right.addNVPair("a", "1", false);
    EXPECT_NE(left, right);
    NVAttributes same;
    same.addNVPair("a", "1", true);
    EXPECT_EQ(left, same);
    same.addNVPair("a", "2", true);
    EXPECT_NE(left, same);
    NVAttributes copy;
    copy = left;
    EXPECT_EQ(copy, left);
}

TEST(XmlElement, SetReplacesAndAppendAppends)
{
    XmlElement element("e");
    element.setElementValue("one");
    element.appendElementValue(" two");
    EXPECT_EQ(element.getElementValue(), "one two");
    element.setElementValue("three");
    EXPECT_EQ(element.getElementValue(), "three");
    element.addNVPair("k", "v");
    EXPECT_TRUE(element.getElementAttributes().userOverrideAllowed("k"));
    EXPECT_EQ(element.getElementName(), "e");
}
