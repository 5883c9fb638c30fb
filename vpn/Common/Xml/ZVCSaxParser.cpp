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
#include <memory>
#include <utility>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/LibXmlPtr.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

namespace {

// text = the bytes up to the terminator, in the buffer text already has.
void copyInto(std::string& text, const unsigned char* input)
{
    const char* bytes = reinterpret_cast<const char*>(input);
    text.assign(bytes, strlen(bytes));
}

// The element names handed to the sink, made once per name and parse
// rather than once per tag. libxml2 interns every element name in the
// parser's dictionary, which lives as long as the parse: one pointer always
// names the same text, and a document repeats a handful of names thousands
// of times.
class ElementNames {
public:
    const std::string& of(const unsigned char* name)
    {
        for (size_t slot = 0; slot < m_used; ++slot) {
            if (m_keys[slot] == name) {
                return m_texts[slot];
            }
        }
        // Past the last slot the oldest name makes room.
        size_t slot = m_used < kSlots ? m_used++ : m_nextVictim++ % kSlots;
        m_keys[slot] = name;
        copyInto(m_texts[slot], name);
        return m_texts[slot];
    }

private:
    static constexpr size_t kSlots = 16;
    const unsigned char* m_keys[kSlots] = {};
    std::string m_texts[kSlots];
    size_t m_used = 0;
    size_t m_nextVictim = 0;
};

// What the callbacks need of one parse; lives in the context's _private field.
struct ParseState {
    XmlMgr* sink;
    int depth = 0;
    bool refused = false;  // set by a callback that stopped the parse
    ElementNames names;
    // The texts handed to the sink, kept across callbacks so that a parse
    // allocates for them only when one outgrows its predecessors. Each is
    // wiped right after its call, so a buffer given up on growth or at the
    // end holds nothing.
    std::string attributeName;
    std::string value;

    explicit ParseState(XmlMgr* target) : sink(target) {}
    ~ParseState()
    {
        SecureText::Reset(value);
        SecureText::Reset(attributeName);
    }
    ParseState(const ParseState&) = delete;
    ParseState& operator=(const ParseState&) = delete;
};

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

// A text is held once, in libxml2's own input buffer, filled straight from
// it: a copy of ours next to it would double the memory a large text
// touches. A file is read as the parser asks for more, so that only a window
// of it is held at a time, however large the file.

// The buffer holds the whole text, so there is never more to read.
int noMoreInput(void* /*context*/, char* /*buffer*/, int /*length*/) { return 0; }

OwnedXmlInputBuffer newDocumentBuffer()
{
    OwnedXmlInputBuffer buffer(xmlAllocParserInputBuffer(XML_CHAR_ENCODING_NONE));
    if (buffer != nullptr) {
        buffer->readcallback = &noMoreInput;
    }
    return buffer;
}

// A regular file of at most the size bound, opened here rather than by
// libxml2, whose file loader also follows URLs and inflates compressed files.
// Read ahead in large pieces so that the parser's small requests cost no
// system call each. Lives on the stack of the parse that reads it.
class DocumentFile {
public:
    explicit DocumentFile(const std::string& path) : m_path(path) {}
    ~DocumentFile()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        SecureWipe(m_chunk, sizeof(m_chunk));
    }
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    // 0, or GLOBAL_ERROR_UNEXPECTED (logged) when the path names no regular
    // file of at most the bound that can be opened.
    long open()
    {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) {
            int error = errno;
            APPLOG_RETURN_CODE_MSG('E', "open", error, "%s: %s", m_path.c_str(), strerror(error));
            return GLOBAL_ERROR_UNEXPECTED;
        }
        struct stat info {};
        if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<unsigned long long>(info.st_size) > ZVCSaxParser::kMaxDocumentBytes) {
            APPLOG_RETURN_CODE_MSG('E', "fstat", GLOBAL_ERROR_UNEXPECTED,
                                   "%s is no regular file of at most %zu bytes", m_path.c_str(),
                                   ZVCSaxParser::kMaxDocumentBytes);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        return 0;
    }

    // libxml2's read callback: up to length bytes, 0 at the end, -1 on a
    // failure (logged once, kept in failure()).
    static int read(void* context, char* buffer, int length)
    {
        auto* file = static_cast<DocumentFile*>(context);
        if (file->m_failure != 0 || length <= 0) {
            return file->m_failure != 0 ? -1 : 0;
        }
        if (file->m_next == file->m_end && !file->fill()) {
            return file->m_failure != 0 ? -1 : 0;
        }
        size_t count = std::min(static_cast<size_t>(length), file->m_end - file->m_next);
        memcpy(buffer, file->m_chunk + file->m_next, count);
        file->m_next += count;
        return static_cast<int>(count);
    }

    long failure() const { return m_failure; }

private:
    // Reads the next piece; false at the end of the file or on a failure.
    bool fill()
    {
        ssize_t got = 0;
        do {
            got = ::read(m_fd, m_chunk, sizeof(m_chunk));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            int error = errno;
            APPLOG_RETURN_CODE_MSG('E', "read", error, "%s: %s", m_path.c_str(), strerror(error));
            m_failure = GLOBAL_ERROR_UNEXPECTED;
            return false;
        }
        m_next = 0;
        m_end = static_cast<size_t>(got);
        m_total += m_end;
        // A file that grows meanwhile is followed up to one piece past the bound.
        if (m_total > ZVCSaxParser::kMaxDocumentBytes) {
            APPLOG_RETURN_CODE_MSG('E', "read", GLOBAL_ERROR_UNEXPECTED, "%s is larger than %zu bytes",
                                   m_path.c_str(), ZVCSaxParser::kMaxDocumentBytes);
            m_failure = GLOBAL_ERROR_UNEXPECTED;
            return false;
        }
        return got > 0;
    }

    const std::string& m_path;
    int m_fd = -1;
    long m_failure = 0;
    size_t m_total = 0;
    size_t m_next = 0;
    size_t m_end = 0;
    char m_chunk[64 * 1024];
};

// A parser context over the filled buffer, which it then owns; null (and
// the buffer released) when libxml2 cannot make one.
OwnedXmlParserCtxt newParserContext(OwnedXmlInputBuffer document)
{
    OwnedXmlParserCtxt context(xmlNewParserCtxt());
    xmlParserInputPtr input = context != nullptr
                                  ? xmlNewIOInputStream(context.get(), document.get(), XML_CHAR_ENCODING_NONE)
                                  : nullptr;
    if (input == nullptr) {
        return nullptr;
    }
    document.release();  // the input stream's from here
    inputPush(context.get(), input);
    return context;
}

// The document's input buffer: the file read through its first piece, or
// the text from its first non-blank character. Non-zero (the buffer freed)
// when the file cannot be read.
long OpenDocument(const std::string& source, XmlParserInputType type, size_t first,
                  std::unique_ptr<DocumentFile>& file, OwnedXmlInputBuffer& document)
{
    long filled = 0;
    if (type == XmlParserInput_File) {
        file.reset(new DocumentFile(source));
        filled = file->open();
        document.reset(filled == 0 ? xmlAllocParserInputBuffer(XML_CHAR_ENCODING_NONE) : nullptr);
        if (document != nullptr) {
            document->context = file.get();
            document->readcallback = &DocumentFile::read;
            // The first piece now: an empty file makes no parser context.
            xmlParserInputBufferRead(document.get(), 4);
            filled = file->failure();
        }
    } else {
        document = newDocumentBuffer();
        if (document != nullptr &&
            xmlParserInputBufferPush(document.get(), static_cast<int>(source.size() - first),
                                     source.data() + first) < 0) {
            filled = GLOBAL_ERROR_UNEXPECTED;
        }
    }
    if (filled != 0) {
        document.reset();
        return filled;
    }
    return 0;
}

// Parses the document with our SAX1 handlers, which report to state.
// xmlParseDocument's result.
int RunSaxParse(xmlParserCtxtPtr context, ParseState& state)
{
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
    // Our handlers build no tree; one libxml2 began is dropped here.
    OwnedXmlDoc dropped(std::exchange(context->myDoc, nullptr));
    context->_private = nullptr;
    return parsed;
}

}  // namespace

void parseAttribute(std::string& output, const unsigned char* input)
{
    SecureText::Reset(output);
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

    // Declared in this order so that the context, which reads the file
    // through the buffer, goes first.
    std::unique_ptr<DocumentFile> file;
    OwnedXmlInputBuffer document;
    long filled = OpenDocument(source, type, first, file, document);
    if (filled != 0) {
        return filled;
    }
    // An empty document is no document, as libxml2's memory contexts have it.
    OwnedXmlParserCtxt context;
    if (document != nullptr && xmlBufUse(document->buffer) != 0) {
        context = newParserContext(std::move(document));
    }
    if (context == nullptr) {
        APPLOG_RETURN_CODE('E', callee, GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // No external subset is loaded (no handler asks for one) and the network
    // is off. Entity substitution is on only so that "&amp;" in an attribute
    // value reads back as "&" instead of "&#38;": every entity declaration is
    // refused below, so nothing but the predefined entities can be replaced.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOENT);

    ParseState state(m_pSink);
    const int parsed = RunSaxParse(context.get(), state);

    // A file that could not be read to its end fails as such, even where
    // what was read made a whole document; the failure is logged already.
    if (file != nullptr && file->failure() != 0) {
        return file->failure();
    }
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
    state->sink->addElement(state->names.of(name));
    if (attributes == nullptr) {
        return;
    }
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        copyInto(state->attributeName, attributes[i]);
        copyInto(state->value, attributes[i + 1]);
        state->sink->addAttribute(state->attributeName, state->value);
        SecureText::Reset(state->value);
    }
}

void ZVCSaxParser::endElementCB(void* ctx, const unsigned char* name)
{
    ParseState* state = stateOf(ctx);
    if (state == nullptr) {
        return;
    }
    --state->depth;
    state->sink->endElement(state->names.of(name));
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
    // Emptied by the wipe after the previous call.
    state->value.append(bytes, length);
    state->sink->setElementValue(state->value);
    SecureText::Reset(state->value);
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
