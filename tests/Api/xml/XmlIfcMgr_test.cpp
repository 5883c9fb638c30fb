/*
 * Feeds small documents to the XML parser with an XmlIfcMgr as receiver and checks the flat
 * element list that results: names, values, attributes, and the log message for text that arrives
 * while no element is set. The flatten helper turns the list into name and value pairs, so one
 * comparison covers both order and content.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/XmlParser.h"
#include "support/CapturingLogger.h"

namespace {
// (name, value) of each listed element.
std::vector<std::pair<std::string, std::string>> flatten(XmlIfcMgr& list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (XmlElement* element : list.getElementList()) {
        out.emplace_back(element->getElementName(), element->getElementValue());
    }
    return out;
}
}  // namespace

TEST(XmlIfcMgr, ListsElementsFlatWithTheTextBeforeTheirFirstTag)
{
    ScopedLogCapture log;
    XmlIfcMgr list;
    ASSERT_EQ(XmlParser(&list).parseXml("<r>x<b k=\"v\" j=\"w\">y</b>z</r>"), 0);
    EXPECT_EQ(flatten(list), (std::vector<std::pair<std::string, std::string>>{{"r", "x"}, {"b", "y"}}));
    // The z after the end of b finds no element set, although r is still open in the document. It
    // is logged and not added to r's value, which stays x.
    EXPECT_TRUE(log.logger().Contains("Called when no element is set"));
    NVAttributes& attributes = list.getElementList().back()->getElementAttributes();
    EXPECT_EQ(attributes.getAttributeValue("k"), "v");
    EXPECT_EQ(attributes.getAttributeValue("j"), "w");

    // The attributes reference above belongs to a listed element, so it is read before the list is
    // emptied.
    list.deleteXmlElements();
    EXPECT_TRUE(list.getElementList().empty());
}

TEST(XmlIfcMgr, WhitespaceOutsideElementsIsDroppedSilently)
{
    ScopedLogCapture log;
    XmlIfcMgr list;
    ASSERT_EQ(XmlParser(&list).parseXml("<form>\n  <input name=\"u\"/>\n  <input>a &amp; b</input>\n</form>"),
              0);
    EXPECT_EQ(flatten(list), (std::vector<std::pair<std::string, std::string>>{
                                 {"form", "\n  "}, {"input", ""}, {"input", "a & b"}}));
    EXPECT_FALSE(log.logger().Contains("Called when no element is set"));
    // Events without an open element: blanks pass silently, anything else is logged.
    list.addAttribute(" ", "\t");
    EXPECT_FALSE(log.logger().Contains("Called when no element is set"));
    list.addAttribute("a", "");
    EXPECT_TRUE(log.logger().Contains("Called when no element is set"));
}
