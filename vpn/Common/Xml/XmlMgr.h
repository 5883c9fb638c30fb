#pragma once
// The event sink of the XML layer: a reader derives from it, binds an
// XmlParser to itself and receives one call per element start, attribute,
// piece of character data and element end, in document order. What the
// reader keeps is its own business; the layer keeps no tree.

#include <string>

class XmlMgr {
public:
    virtual ~XmlMgr() = default;

    // Every element start, before its attributes.
    virtual void addElement(const std::string& name) = 0;
    virtual void endElement(const std::string& name) = 0;
    // Every piece of character data as the parser delivers it, whitespace
    // between tags included; never trimmed or joined.
    virtual void setElementValue(const std::string& text) = 0;
    // Every attribute of the element just started, in document order.
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;
};

// Whether the text is only XML white space (space, tab, CR, LF): what a sink
// may receive between tags and drop without a word.
inline bool IsXmlWhiteSpace(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r") == std::string::npos;
}
