#pragma once
// One node of an XML element tree: name, text, attributes and owned
// children, with lookups by name and attribute, deep copy, comparison and a
// text dump for the log. The connection manager reads the fields directly.
// A tree belongs to one thread at a time.

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "Common/Xml/NVAttributes.h"

class XmlHierarchicalElement {
public:
    explicit XmlHierarchicalElement(const std::string& name);
    // Deep copy.
    XmlHierarchicalElement(const XmlHierarchicalElement& other);
    // Wipes the value and deletes the children.
    virtual ~XmlHierarchicalElement();

    // Appends the text (up to its first NUL) to the value.
    void setElementValue(const std::string& text);
    // Replaces the value with the text (up to its first NUL).
    void resetElementValue(const std::string& text);
    // Adds or replaces an attribute, with the user-override flag on.
    void addNVPair(const std::string& name, const std::string& value);
    // Takes ownership; a null pointer is ignored.
    void addChildElement(XmlHierarchicalElement* child);

    // A child matches when its name is equal and either attributeName is
    // empty or the child's attribute of that name has exactly that value.
    // The first direct child that matches, or null.
    XmlHierarchicalElement* findChildElement(const std::string& name, const std::string& attributeName,
                                             const std::string& attributeValue) const;
    // Empty when absent.
    std::string getAttribute(const std::string& name) const;
    // The first match below this element: all direct children before any
    // grandchild, then each child's subtree in order. Null when none.
    XmlHierarchicalElement* getDescendant(const std::string& name, const std::string& attributeName,
                                          const std::string& attributeValue) const;
    // The value of the first element of that name below this one; empty when none.
    std::string getDescendantValue(const std::string& name) const;
    // Appends every attribute in ascending name order.
    void getAttributesList(std::list<std::pair<std::string, std::string>>& attributes) const;

    void deleteChildElements();
    // Deletes the direct children whose name is listed; the rest keep their order.
    void deleteChildElements(const std::list<std::string>& names);
    // Wipes and empties the value and deletes every child; name and attributes stay.
    void Clear();

    XmlHierarchicalElement& operator=(const XmlHierarchicalElement& other);
    bool areChildElementsEqual(const XmlHierarchicalElement& other) const;
    bool operator==(const XmlHierarchicalElement& other) const;
    bool operator!=(const XmlHierarchicalElement& other) const { return !(*this == other); }

    // Appends LF, "name : value", LF, one TAB "- attribute : value" line per
    // attribute, then each child's dump.
    void dump(std::string& out) const;

    std::string m_name;
    // All character data as it arrived, whitespace between children included.
    std::string m_value;
    NVAttributes m_attributes;
    // In document order.
    std::list<std::unique_ptr<XmlHierarchicalElement>> m_children;
};
