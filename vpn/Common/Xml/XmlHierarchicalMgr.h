#pragma once
// The event sink that turns a document into a tree of XmlHierarchicalElement
// nodes, with lookups below the root. Base of the gateway-reply reader. A
// tree belongs to one thread at a time; nothing is locked.

#include <memory>
#include <stack>
#include <string>

#include "Common/Xml/XmlHierarchicalElement.h"
#include "Common/Xml/XmlMgr.h"

class XmlHierarchicalMgr : public XmlMgr {
public:
    XmlHierarchicalMgr() = default;
    // Parses at once; the parse result goes to result. isText: the source is
    // XML text, else a file path. A failed parse leaves what was built so
    // far, which callers must not use.
    XmlHierarchicalMgr(long& result, const std::string& source, bool unused, bool isText);
    ~XmlHierarchicalMgr() override;
    XmlHierarchicalMgr(const XmlHierarchicalMgr&) = delete;

    // Lookups start at the root's children; the root itself never matches.
    XmlHierarchicalElement* getChild(const std::string& name, const std::string& attributeName,
                                     const std::string& attributeValue) const;
    XmlHierarchicalElement* getDescendant(const std::string& name, const std::string& attributeName,
                                          const std::string& attributeValue) const;
    std::string getDescendantValue(const std::string& name) const;
    // out is emptied, then holds the root's dump.
    std::string& dump(std::string& out) const;

    // Copies only the tree.
    XmlHierarchicalMgr& operator=(const XmlHierarchicalMgr& other);
    bool operator==(const XmlHierarchicalMgr& other) const;
    bool operator!=(const XmlHierarchicalMgr& other) const { return !(*this == other); }

    void addElement(const std::string& name) override;
    // Returns to the parent; the name is not compared.
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

protected:
    // Null until the first element starts; declared first, as the two
    // below point into its tree.
    std::unique_ptr<XmlHierarchicalElement> m_pRoot;
    // Open ancestors of the current element, not owned.
    std::stack<XmlHierarchicalElement*> m_ancestors;
    // Not owned; null between documents and after the root ends.
    XmlHierarchicalElement* m_pCurrent = nullptr;
};
