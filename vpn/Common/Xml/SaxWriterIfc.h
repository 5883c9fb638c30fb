#pragma once
// Writing XML by explicit calls rather than from a tree: start the document,
// start elements with their attributes, add character data, end elements,
// end the document, then write it to its file or take its text. The slot
// order matters to subclasses that build on the virtual operations.

#include <list>
#include <string>
#include <utility>

// Attributes of one start tag, written in list order.
typedef std::list<std::pair<std::string, std::string>> XmlAttributeList;

class SaxWriterIfc {
public:
    virtual ~SaxWriterIfc() = default;

    // A null list means no attributes. Each returns 0 or an error code.
    virtual long startDocument(const XmlAttributeList* rootAttributes) = 0;
    virtual long startElement(const std::string& name, const XmlAttributeList* attributes) = 0;
    virtual long characters(const std::string& text) = 0;
    virtual long endElement(const std::string& name) = 0;
    virtual long endDocument() = 0;
    virtual long writeDocument() = 0;
    virtual const std::string& getDocument() = 0;
};
