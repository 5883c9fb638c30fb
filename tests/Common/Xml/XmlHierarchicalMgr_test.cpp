/*
 * Parses short documents into a tree of XmlHierarchicalElement nodes and checks lookup, text
 * collection, dumping, copying and comparison. XmlHierarchicalMgr reports the outcome of parsing
 * through the result variable given to its constructor, so that is checked before the tree is
 * used. Parents own their children, which is why tests pass in nodes made with new and do not
 * delete them. The last test watches a value's memory to see that it is wiped when released.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>

#include "Common/Xml/XmlHierarchicalMgr.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FreedBytesProbe.h"
#include "support/ScopedTempDir.h"

FREED_BYTES_PROBE_DEFINE_OPERATORS()

namespace {
std::list<std::string> childNames(const XmlHierarchicalElement& element)
{
    std::list<std::string> names;
    for (const std::unique_ptr<XmlHierarchicalElement>& child : element.m_children) {
        names.push_back(child->m_name);
    }
    return names;
}
}  // namespace

TEST(XmlHierarchicalMgr, LooksUpChildrenAndDescendantsBelowTheRoot)
{
    long result = -1;
    // With true as the last argument the string is the document itself; with false, as used
    // further down, it is the path of a file.
    XmlHierarchicalMgr tree(result, "<r><a>first</a><a id=\"2\">second</a><r/></r>", false, true);
    ASSERT_EQ(result, 0);
    ASSERT_NE(tree.getChild("a", "id", "2"), nullptr);
    EXPECT_EQ(tree.getChild("a", "id", "2")->m_value, "second");
    // An empty attribute name matches on the element name alone, so the value "ignored" plays no
    // part and the first "a" wins.
    EXPECT_EQ(tree.getChild("a", "", "ignored")->m_value, "first");
    EXPECT_EQ(tree.getChild("a", "id", "3"), nullptr);
    EXPECT_EQ(tree.getChild("A", "", ""), nullptr);
    // The root never matches; its child of the same name does.
    EXPECT_TRUE(tree.getChild("r", "", "")->m_children.empty());

    // Direct children before grandchildren; the first child's subtree before the second's.
    XmlHierarchicalMgr order(result, "<r><x><y><t>deep</t></y></x><z><t>z</t></z><t>direct</t></r>", false,
                             true);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(order.getDescendantValue("t"), "direct");
    XmlHierarchicalMgr subtree(result, "<r><x><y><t>deep</t></y></x><z><t>z</t></z></r>", false, true);
    // The search is not level by level: "deep" lies one level further down than "z" but belongs to
    // the first child's subtree.
    EXPECT_EQ(subtree.getDescendantValue("t"), "deep");
    EXPECT_EQ(subtree.getDescendantValue("none"), "");
    EXPECT_EQ(subtree.getDescendant("y", "", "")->m_children.size(), 1u);

    // A manager without a document answers lookups with null or an empty text.
    XmlHierarchicalMgr empty;
    EXPECT_EQ(empty.getChild("a", "", ""), nullptr);
    EXPECT_EQ(empty.getDescendantValue("a"), "");
}

TEST(XmlHierarchicalMgr, ValuesHoldEveryPieceOfDirectText)
{
    long result = -1;
    XmlHierarchicalMgr tree(result, "<r>\n  <a>\n 1\n</a>\n  <b>x &amp; &#65;y</b>\n</r>", false, true);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(tree.getDescendantValue("a"), "\n 1\n");
    EXPECT_EQ(tree.getDescendantValue("b"), "x & Ay");
    std::string dump;
    tree.dump(dump);
    // The root's value consists of the three runs of white space around its children, which
    // explains the blank lines after "r".
    EXPECT_EQ(dump, "\nr : \n  \n  \n\n\na : \n 1\n\n\nb : x & Ay\n");

    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f.xml"), "<r><a k=\"v\"/></r>"));
    XmlHierarchicalMgr fromFile(result, dir.file("f.xml"), false, false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fromFile.getChild("a", "k", "v")->getAttribute("k"), "v");
    XmlHierarchicalMgr broken(result, "<r><a></r>", false, true);
    EXPECT_EQ(result, GLOBAL_ERROR_UNEXPECTED);
}

TEST(XmlHierarchicalElement, AttributesChildrenAndDump)
{
    XmlHierarchicalElement e("e");
    e.resetElementValue("v");
    e.addNVPair("k", "w");
    std::string dump;
    e.dump(dump);
    EXPECT_EQ(dump, "\ne : v\n\t- k : w\n");

    XmlHierarchicalElement written("w");
    written.addNVPair("b", "2");
    written.addNVPair("a", "1");
    std::list<std::pair<std::string, std::string>> attributes;
    written.getAttributesList(attributes);
    // Attributes come back sorted by name, not in the order added.
    EXPECT_EQ(attributes, (std::list<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));

    for (const char* name : {"x", "k", "y", "x", "k"}) {
        e.addChildElement(new XmlHierarchicalElement(name));
    }
    // A null child must not be stored, since childNames below dereferences every entry.
    e.addChildElement(nullptr);
    // Every child with a listed name goes, both "x" nodes included.
    e.deleteChildElements({"x", "y"});
    EXPECT_EQ(childNames(e), (std::list<std::string>{"k", "k"}));
    e.Clear();
    EXPECT_TRUE(e.m_children.empty());
    EXPECT_EQ(e.m_value, "");
    // Clear drops children and value but keeps the attributes.
    EXPECT_EQ(e.getAttribute("k"), "w");
}

TEST(XmlHierarchicalElement, CopiesAreDeepAndCompareEqual)
{
    long result = -1;
    XmlHierarchicalMgr source(result, "<r a=\"1\"><c k=\"v\">t<g>u</g></c></r>", false, true);
    ASSERT_EQ(result, 0);
    XmlHierarchicalMgr copy;
    EXPECT_NE(copy, source);
    copy = source;
    EXPECT_EQ(copy, source);
    // Changing a nested node shows that the copy shares nothing with the source below the top
    // level either.
    copy.getDescendant("g", "", "")->addChildElement(new XmlHierarchicalElement("new"));
    EXPECT_NE(copy, source);
    EXPECT_TRUE(source.getDescendant("g", "", "")->m_children.empty());

    XmlHierarchicalElement element(*source.getChild("c", "", ""));
    EXPECT_EQ(element, *source.getChild("c", "", ""));
    element.m_attributes.addNVPair("k", "v", false);  // same value, flag unchanged: still equal
    EXPECT_EQ(element, *source.getChild("c", "", ""));
    element.resetElementValue("other");
    EXPECT_NE(element, *source.getChild("c", "", ""));

    XmlHierarchicalMgr none;
    // Assigning an empty manager must drop the tree held so far.
    copy = none;
    EXPECT_EQ(copy, none);
}

// Values may be session tokens: their memory is zeroed before release.
TEST(XmlHierarchicalElement, ValuesAreWipedWhenReleasedOrReplaced)
{
    auto* tree = new XmlHierarchicalElement("r");
    auto* child = new XmlHierarchicalElement("token");
    tree->addChildElement(child);
    // At 64 characters the text is too long for the small buffer inside common std::string
    // implementations, so it lives in heap memory that can be watched.
    child->resetElementValue(std::string(64, 's'));
    freedprobe::Watch(child->m_value.data(), child->m_value.size());
    delete tree;
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);

    XmlHierarchicalElement e("token");
    e.resetElementValue(std::string(64, 's'));
    freedprobe::Watch(e.m_value.data(), e.m_value.size());
    // The longer text is meant to outgrow the old buffer, so that replacing the value releases it.
    e.setElementValue(std::string(200, 't'));
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);
}
