#pragma once
// The front of the XML reader: parses a file or a text held in memory and
// feeds the events to the sink given at construction. Usually made on the
// stack by the reader, bound to itself. Runs on the caller's thread; parses
// with different sinks may run on different threads at once.

#include <string>

#include "Common/Xml/XmlMgr.h"
#include "Common/Xml/ZVCSaxParser.h"

class XmlParser {
public:
    // The sink is not owned.
    explicit XmlParser(XmlMgr* sink);
    virtual ~XmlParser() = default;
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // 0, or GLOBAL_ERROR_UNEXPECTED when the document was not read. The
    // bool is accepted for callers that pass it and has no effect.
    long parseXml(const std::string& xml, bool unused = false);
    long parseFile(const std::string& path, bool unused = false);
    long invokeParser(const std::string& source, bool unused, XmlParserInputType type);

private:
    XmlMgr* m_pSink;
};
