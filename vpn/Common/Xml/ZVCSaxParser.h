#pragma once
// Runs libxml2's SAX1 parser over one document and forwards its events to an
// XmlMgr. Made on the stack for one parse; keeps nothing between parses.
//
// The parser loads nothing from outside and expands nothing: files are read
// here (regular files only, never a URL, never decompressed), the network is
// off, no external subset is fetched, and a document that declares an entity
// is refused, so only XML's five predefined entities and character
// references are ever replaced. Documents are bounded in size and nesting.

#include <string>

#include "Common/Xml/XmlMgr.h"

enum XmlParserInputType
{
    XmlParserInput_Text = 0,  // the source is XML text held in memory
    XmlParserInput_File = 1  // the source is a file path
};

class ZVCSaxParser {
public:
    // The sink is not owned and must outlive the parse.
    explicit ZVCSaxParser(XmlMgr* sink);
    virtual ~ZVCSaxParser() = default;
    ZVCSaxParser(const ZVCSaxParser&) = delete;
    ZVCSaxParser& operator=(const ZVCSaxParser&) = delete;

    // 0, or GLOBAL_ERROR_UNEXPECTED for an empty source, a source that cannot
    // be read, a refused or malformed document. Events delivered before a
    // failure have already reached the sink.
    long startParser(const std::string& source, XmlParserInputType type);

    // libxml2's SAX1 callbacks; ctx is the parser context.
    static void startElementCB(void* ctx, const unsigned char* name, const unsigned char** attributes);
    static void endElementCB(void* ctx, const unsigned char* name);
    static void elementValueCB(void* ctx, const unsigned char* characters, int count);
    static void errorCB(void* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Larger documents are refused (before parsing, or for a file that grows
    // while it is read, as soon as it passes the bound): no configuration file
    // or gateway reply comes near this, and it bounds what a sink can collect.
    static constexpr size_t kMaxDocumentBytes = 8 * 1024 * 1024;
    // Deeper nesting is refused; the deepest real document nests under ten.
    static constexpr int kMaxNestingDepth = 128;

private:
    XmlMgr* m_pSink;
};

// output = the libxml2 string, byte for byte up to its terminator.
void parseAttribute(std::string& output, const unsigned char* input);
