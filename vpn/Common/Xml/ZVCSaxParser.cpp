#include "Common/Xml/ZVCSaxParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

namespace {

void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

// What the callbacks need of one parse; lives in the context's _private field.
struct ParseState {
    XmlMgr* sink;
    int depth = 0;
    bool refused = false;  // set by a callback that stopped the parse
    // The texts handed to the sink, kept across callbacks so that a parse
    // allocates for them only when one outgrows its predecessors. Each is
    // wiped right after its call, so a buffer given up on growth or at the
    // end holds nothing.
    std::string name;
    std::string attributeName;
    std::string value;

    explicit ParseState(XmlMgr* target) : sink(target) {}
    ~ParseState()
    {
        wipe(value);
        wipe(attributeName);
    }
    ParseState(const ParseState&) = delete;
    ParseState& operator=(const ParseState&) = delete;
};

// text = the bytes up to the terminator, in the buffer text already has.
void copyInto(std::string& text, const unsigned char* input)
{
    const char* bytes = reinterpret_cast<const char*>(input);
    text.assign(bytes, strlen(bytes));
}

// Halts libxml2 and marks the document as refused: a halted parse may
// otherwise still count as well formed.
void refuse(void* ctx)
{
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ParseState*>(context->_private);
    if (state != nullptr) {
        state->refused = true;
    }
    xmlStopParser(context);
}

ParseState* stateOf(void* ctx)
{
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = context != nullptr ? static_cast<ParseState*>(context->_private) : nullptr;
    if (state == nullptr || state->sink == nullptr) {
        APPLOG_DEBUG('E', "No XML Manager provided.");
        return nullptr;
    }
    return state;
}

// An entity declaration could expand a small document into a huge one, or
// name a file or URL to pull in: the whole document is refused instead.
void entityDeclCB(void* ctx, const xmlChar* name, int /*type*/, const xmlChar* /*publicId*/,
                  const xmlChar* /*systemId*/, xmlChar* /*content*/)
{
    APPLOG_DEBUG('E', "xml document declares the entity %s: refused",
                 name != nullptr ? reinterpret_cast<const char*>(name) : "");
    refuse(ctx);
}

// libxml2 reports a reference it cannot resolve here, and otherwise drops it
// silently when the document names an external subset.
void referenceCB(void* ctx, const xmlChar* name)
{
    APPLOG_DEBUG('E', "xml document refers to the undeclared entity %s: refused",
                 name != nullptr ? reinterpret_cast<const char*>(name) : "");
    refuse(ctx);
}

void unparsedEntityDeclCB(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId,
                          const xmlChar* /*notationName*/)
{
    entityDeclCB(ctx, name, XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, publicId, systemId, nullptr);
}

// The document is held once, in libxml2's own input buffer, filled straight
// from the file or the text: a copy of ours next to it would double the
// memory a large profile touches.

// The buffer holds the whole document, so there is never more to read.
int noMoreInput(void* /*context*/, char* /*buffer*/, int /*length*/) { return 0; }

xmlParserInputBufferPtr newDocumentBuffer()
{
    xmlParserInputBufferPtr buffer = xmlAllocParserInputBuffer(XML_CHAR_ENCODING_NONE);
    if (buffer != nullptr) {
        buffer->readcallback = &noMoreInput;
    }
    return buffer;
}

// Reads a regular file whole into the buffer, refusing one over the size
// bound. The file is read here rather than by libxml2, whose file loader also
// follows URLs and inflates compressed files.
long readDocumentFile(const std::string& path, xmlParserInputBufferPtr document)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "open", error, "%s: %s", path.c_str(), strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > ZVCSaxParser::kMaxDocumentBytes) {
        APPLOG_RETURN_CODE_MSG('E', "fstat", GLOBAL_ERROR_UNEXPECTED,
                               "%s is no regular file of at most %zu bytes", path.c_str(),
                               ZVCSaxParser::kMaxDocumentBytes);
        close(fd);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A file that grows meanwhile is followed up to one chunk past the bound.
    std::string chunk(64 * 1024, '\0');
    size_t total = 0;
    long result = 0;
    while (total <= ZVCSaxParser::kMaxDocumentBytes) {
        ssize_t got = read(fd, &chunk[0], chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            int error = errno;
            APPLOG_RETURN_CODE_MSG('E', "read", error, "%s: %s", path.c_str(), strerror(error));
            result = GLOBAL_ERROR_UNEXPECTED;
            break;
        }
        if (got == 0) {
            break;
        }
        if (xmlParserInputBufferPush(document, static_cast<int>(got), chunk.data()) < 0) {
            APPLOG_RETURN_CODE('E', "xmlParserInputBufferPush", GLOBAL_ERROR_UNEXPECTED);
            result = GLOBAL_ERROR_UNEXPECTED;
            break;
        }
        total += static_cast<size_t>(got);
    }
    close(fd);
    SecureWipe(&chunk[0], chunk.size());
    if (result == 0 && total > ZVCSaxParser::kMaxDocumentBytes) {
        APPLOG_RETURN_CODE_MSG('E', "read", GLOBAL_ERROR_UNEXPECTED, "%s is larger than %zu bytes",
                               path.c_str(), ZVCSaxParser::kMaxDocumentBytes);
        result = GLOBAL_ERROR_UNEXPECTED;
    }
    return result;
}

// A parser context over the filled buffer, which it then owns; null (and
// the buffer released) when libxml2 cannot make one.
xmlParserCtxtPtr newParserContext(xmlParserInputBufferPtr document)
{
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    xmlParserInputPtr input =
        context != nullptr ? xmlNewIOInputStream(context, document, XML_CHAR_ENCODING_NONE) : nullptr;
    if (input == nullptr) {
        xmlFreeParserInputBuffer(document);
        if (context != nullptr) {
            xmlFreeParserCtxt(context);
        }
        return nullptr;
    }
    inputPush(context, input);
    return context;
}

}  // namespace

void parseAttribute(std::string& output, const unsigned char* input)
{
    wipe(output);
    if (input == nullptr) {
        return;
    }
    copyInto(output, input);
}

ZVCSaxParser::ZVCSaxParser(XmlMgr* sink) : m_pSink(sink) {}

long ZVCSaxParser::startParser(const std::string& source, XmlParserInputType type)
{
    if (source.empty()) {
        return GLOBAL_ERROR_UNEXPECTED;
    }

    const char* callee =
        type == XmlParserInput_File ? "xmlCreateFileParserCtxt" : "xmlCreateMemoryParserCtxt";
    if (type != XmlParserInput_File && type != XmlParserInput_Text) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    size_t first = 0;
    if (type == XmlParserInput_Text) {
        first = source.find_first_not_of("\t\n\r ");
        if (first == std::string::npos) {
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (source.size() - first > kMaxDocumentBytes) {
            APPLOG_RETURN_CODE_MSG('E', callee, GLOBAL_ERROR_UNEXPECTED, "document larger than %zu bytes",
                                   kMaxDocumentBytes);
            return GLOBAL_ERROR_UNEXPECTED;
        }
    }

    xmlParserInputBufferPtr document = newDocumentBuffer();
    long filled = 0;
    if (document != nullptr && type == XmlParserInput_File) {
        filled = readDocumentFile(source, document);
    } else if (document != nullptr &&
               xmlParserInputBufferPush(document, static_cast<int>(source.size() - first),
                                        source.data() + first) < 0) {
        filled = GLOBAL_ERROR_UNEXPECTED;
    }
    if (filled != 0) {
        xmlFreeParserInputBuffer(document);
        return filled;
    }
    // An empty document is no document, as libxml2's memory contexts have it.
    xmlParserCtxtPtr context = nullptr;
    if (document != nullptr && xmlBufUse(document->buffer) == 0) {
        xmlFreeParserInputBuffer(document);
    } else if (document != nullptr) {
        context = newParserContext(document);
    }
    if (context == nullptr) {
        APPLOG_RETURN_CODE('E', callee, GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // No external subset is loaded (no handler asks for one) and the network
    // is off. Entity substitution is on only so that "&amp;" in an attribute
    // value reads back as "&" instead of "&#38;": every entity declaration is
    // refused below, so nothing but the predefined entities can be replaced.
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOENT);

    ParseState state(m_pSink);
    context->_private = &state;

    // initialized stays 0: libxml2 then uses its SAX1 calls (qualified
    // names, attributes as a name/value array, no namespace processing).
    xmlSAXHandler handler;
    memset(&handler, 0, sizeof(handler));
    handler.startElement = &ZVCSaxParser::startElementCB;
    handler.endElement = &ZVCSaxParser::endElementCB;
    handler.characters = &ZVCSaxParser::elementValueCB;
    handler.error = &ZVCSaxParser::errorCB;
    handler.entityDecl = &entityDeclCB;
    handler.unparsedEntityDecl = &unparsedEntityDeclCB;
    handler.reference = &referenceCB;

    xmlSAXHandlerPtr saved = context->sax;
    context->sax = &handler;
    int parsed = xmlParseDocument(context);
    context->sax = saved;
    if (context->myDoc != nullptr) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    context->_private = nullptr;
    xmlFreeParserCtxt(context);

    if (parsed != 0 || state.refused) {
        APPLOG_RETURN_CODE('E', "xmlParseDocument", parsed);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

void ZVCSaxParser::startElementCB(void* ctx, const unsigned char* name, const unsigned char** attributes)
{
    ParseState* state = stateOf(ctx);
    if (state == nullptr) {
        return;
    }
    if (++state->depth > kMaxNestingDepth) {
        APPLOG_DEBUG('E', "xml document nests deeper than %d elements: refused", kMaxNestingDepth);
        refuse(ctx);
        return;
    }
    copyInto(state->name, name);
    state->sink->addElement(state->name);
    if (attributes == nullptr) {
        return;
    }
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        copyInto(state->attributeName, attributes[i]);
        copyInto(state->value, attributes[i + 1]);
        state->sink->addAttribute(state->attributeName, state->value);
        wipe(state->value);
    }
}

void ZVCSaxParser::endElementCB(void* ctx, const unsigned char* name)
{
    ParseState* state = stateOf(ctx);
    if (state == nullptr) {
        return;
    }
    --state->depth;
    copyInto(state->name, name);
    state->sink->endElement(state->name);
}

void ZVCSaxParser::elementValueCB(void* ctx, const unsigned char* characters, int count)
{
    ParseState* state = stateOf(ctx);
    if (state == nullptr) {
        return;
    }
    if (characters == nullptr || count <= 0) {
        return;
    }
    // The sink's text ends at the first NUL, as a C string would.
    const char* bytes = reinterpret_cast<const char*>(characters);
    const void* nul = memchr(bytes, 0, static_cast<size_t>(count));
    size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - bytes)
                                   : static_cast<size_t>(count);
    state->value.assign(bytes, length);
    state->sink->setElementValue(state->value);
    wipe(state->value);
}

void ZVCSaxParser::errorCB(void* /*ctx*/, const char* format, ...)
{
    // libxml2 passes "%s" and its finished message.
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    APPLOG_DEBUG('E', "xml errorCB: %s", message);
}
