// The XML reader on any bytes: the tree and the flat list never hold more
// text than the document itself (no entity can grow it), and any text the
// writer accepts reads back unchanged, as character data and as an
// attribute value.

#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "Common/Xml/XmlParser.h"
#include "Common/Xml/ZVCSaxWriter.h"
#include "support/FuzzSupport.h"

namespace {

size_t textIn(const XmlHierarchicalElement& element)
{
    size_t total = element.m_value.size();
    std::list<std::pair<std::string, std::string>> attributes;
    element.getAttributesList(attributes);
    for (const auto& attribute : attributes) {
        total += attribute.second.size();
    }
    for (const std::unique_ptr<XmlHierarchicalElement>& child : element.m_children) {
        total += textIn(*child);
    }
    return total;
}

// Gives the fuzz program the root the lookups start below.
class Tree : public XmlHierarchicalMgr {
public:
    Tree(long& result, const std::string& xml) : XmlHierarchicalMgr(result, xml, false, true) {}
    const XmlHierarchicalElement* root() const { return m_pRoot.get(); }
};

// The text and attribute of the element "e" only.
class Collect : public XmlMgr {
public:
    void addElement(const std::string& name) override { inside = name == "e"; }
    void endElement(const std::string&) override { inside = false; }
    void setElementValue(const std::string& piece) override
    {
        if (inside) {
            text += piece;
        }
    }
    void addAttribute(const std::string&, const std::string& value) override { attribute = value; }
    bool inside = false;
    std::string text;
    std::string attribute;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);

    long result = -1;
    Tree tree(result, input);
    if (tree.root() != nullptr && textIn(*tree.root()) > size) {
        abort();
    }
    std::string dump;
    tree.dump(dump);
    XmlHierarchicalMgr copy;
    copy = tree;
    if (copy != tree) {
        abort();
    }
    XmlIfcMgr list;
    XmlParser(&list).parseXml(input);
    size_t listed = 0;
    for (XmlElement* element : list.getElementList()) {
        listed += element->getElementValue().size();
    }
    if (listed > size) {
        abort();
    }

    const std::string text(input.c_str());
    ZVCSaxWriter writer("", "", "r");
    XmlAttributeList attributes = {{"v", text}};
    writer.startDocument(nullptr);
    long accepted = writer.startElement("e", &attributes);
    accepted |= writer.characters(text);
    writer.endElement("e");
    writer.endDocument();
    if (accepted == 0) {
        Collect back;
        if (XmlParser(&back).parseXml(writer.getDocument()) != 0 || back.text != text ||
            back.attribute != text) {
            abort();
        }
    }
    return 0;
}
