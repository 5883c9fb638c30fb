// The CoreFoundation stand-in's file URLs and XML property lists (libxml2).

#include "Platform/CoreFoundationLite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Common/Utility/LibXmlPtr.h"
#include "Platform/CoreFoundationLiteObjects.h"

// ---------------------------------------------------------------------------
// File URLs.

namespace {
// The entry points below test the result for null before they touch m_path, and answer EINVAL or
// null in that case.
const CFLiteURL* Url(CFURLRef url) { return CFLiteDetail::As<CFLiteURL>(url, kTypeURL); }

// The error comes from a Create call, so whoever receives it through an out parameter has to
// release it.
CFErrorRef PosixError(int code) { return CFErrorCreate(nullptr, kCFErrorDomainPOSIX, code, nullptr); }
}  // namespace

CFTypeID CFURLGetTypeID() { return kTypeURL; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style, Boolean)
{
    const CFLiteString* s = CFLiteDetail::Str(path);
    // Only POSIX-style paths are taken. An embedded NUL is refused because open and stat read the
    // path through c_str() and would stop there: a path of "a", NUL, "b" would silently name the
    // file "a".
    if (s == nullptr || style != kCFURLPOSIXPathStyle || s->m_text.empty() ||
        s->m_text.find('\0') != std::string::npos) {
        return nullptr;
    }
    return new (std::nothrow) CFLiteURL(s->m_text);
}

// The style argument is ignored: creation accepts nothing but POSIX paths, so there is only that
// one form to hand back.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle)
{
    const CFLiteURL* u = Url(url);
    return u != nullptr ? CFLiteDetail::NewString(u->m_path) : nullptr;
}

// Answers with a single stat call, which follows symbolic links, so a dangling link counts as
// unreachable. On success *error is null; on failure it carries the errno value as a POSIX error.
Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    const CFLiteURL* u = Url(url);
    if (u == nullptr) {
        if (error != nullptr) {
            *error = PosixError(EINVAL);
        }
        return false;
    }
    struct stat st {};
    if (stat(u->m_path.c_str(), &st) != 0) {
        if (error != nullptr) {
            *error = PosixError(errno);
        }
        return false;
    }
    return true;
}

// Reads a whole regular file into a new data object that the caller must release. properties is
// only ever set to null, since nothing here gathers attributes. errorCode carries an errno value
// on failure and 0 on success, and *resourceData stays null unless the read reaches the end of the
// file.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode)
{
    if (resourceData != nullptr) {
        *resourceData = nullptr;
    }
    if (properties != nullptr) {
        *properties = nullptr;
    }
    auto fail = [errorCode](int code) {
        if (errorCode != nullptr) {
            *errorCode = code;
        }
        return static_cast<Boolean>(false);
    };
    const CFLiteURL* u = Url(url);
    if (u == nullptr) {
        return fail(EINVAL);
    }
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    // A caller that asks for no bytes gets success without the file being opened, so true says
    // nothing about the file in that case.
    if (resourceData == nullptr) {
        return true;
    }
    // Close-on-exec keeps a program launched by another thread from inheriting the descriptor
    // while the file is being read.
    int fd = open(u->m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    // The type is checked on the open descriptor rather than on the path, so the file checked is
    // the file read.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int code = errno != 0 ? errno : EISDIR;
        close(fd);
        return fail(S_ISDIR(st.st_mode) ? EISDIR : code);
    }
    auto* d = new (std::nothrow) CFLiteData;
    if (d == nullptr) {
        close(fd);
        return fail(ENOMEM);
    }
    uint8_t chunk[8192];
    // Reading goes on until read returns 0, without using st_size, so a file that grows meanwhile
    // or reports a size of 0, as those under /proc do, is still read to its end. A file of 20000
    // bytes typically arrives as 8192, 8192 and 3616.
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // errno is saved first because close may overwrite it.
            int code = errno;
            close(fd);
            delete d;
            return fail(code);
        }
        if (n == 0) {
            break;
        }
        d->m_bytes.insert(d->m_bytes.end(), chunk, chunk + n);
    }
    close(fd);
    *resourceData = d;
    return true;
}

// Writes in place: O_TRUNC empties an existing file as it is opened, and a missing one is created
// with mode 0644 less the umask. False, with an errno value in errorCode, reports a failure at any
// step.
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data, CFDictionaryRef,
                                              SInt32* errorCode)
{
    auto fail = [errorCode](int code) {
        if (errorCode != nullptr) {
            *errorCode = code;
        }
        return static_cast<Boolean>(false);
    };
    const CFLiteURL* u = Url(url);
    const CFLiteData* d = CFLiteDetail::As<CFLiteData>(data, kTypeData);
    if (u == nullptr || d == nullptr) {
        return fail(EINVAL);
    }
    int fd = open(u->m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(errno);
    }
    size_t done = 0;
    // write may take fewer bytes than it was offered, so the loop goes on from done: if 4 of 10
    // bytes were taken, the next call offers the remaining 6. Empty data skips the loop and leaves
    // an empty file.
    while (done < d->m_bytes.size()) {
        ssize_t n = write(fd, d->m_bytes.data() + done, d->m_bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int code = errno;
            close(fd);
            return fail(code);
        }
        done += static_cast<size_t>(n);
    }
    // close can be the first call to report a delayed write error, on a network file system for
    // example, so its result counts towards success too.
    if (close(fd) != 0) {
        return fail(errno);
    }
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Property lists.

namespace {
// A character's position is its six-bit value: A is 0, a is 26, 0 is 52 and / is 63. The encoder
// indexes this table and the decoder searches it, so both depend on the order.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four characters, with = filling up the last
// group. The bytes 4D 61 6E become TWFu, 4D 61 becomes TWE= and 4D alone becomes TQ==; no bytes
// give an empty text.
std::string Base64Encode(const std::vector<uint8_t>& bytes)
{
    std::string out;
    size_t i = 0;
    // The test adds to i instead of subtracting from the size, which is unsigned and would wrap
    // around for fewer than two bytes.
    while (i + 2 < bytes.size()) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
        i += 3;
    }
    // Here i is the number of bytes already encoded and at most two remain. When the size is a
    // multiple of three, neither branch runs and no padding is written.
    if (i + 1 == bytes.size()) {
        uint32_t v = bytes[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Skips white space, since the text of a data element may be wrapped and indented. False for a
// character outside the alphabet or for one that follows an =; out may then hold the bytes decoded
// up to that point.
bool Base64Decode(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            padding = true;
            continue;
        }
        // strchr also finds the NUL that ends the alphabet, which is why a NUL character needs its
        // own test below.
        const char* p = strchr(kBase64Alphabet, c);
        if (padding || c == '\0' || p == nullptr) {
            return false;
        }
        // acc gathers six bits a character and bits counts those not yet written out. For TWFu, T
        // and W make 12 bits, which give 4D and leave 4; F makes 10, giving 61 and leaving 2; u
        // makes 8, giving 6E. Bits shifted off the top of acc were written out earlier.
        acc = (acc << 6) | static_cast<uint32_t>(p - kBase64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Fewer than eight bits can be left over, and they are dropped: TQ== leaves four zero bits
    // after the byte 4D.
    return true;
}

// ISO 8601 in UTC, as the XML form writes dates: 2024-01-02T03:04:05Z.
bool ParseIsoDate(const std::string& text, CFAbsoluteTime& at)
{
    int y, mo, d, h, mi, s;
    char z = 0;
    int consumed = 0;
    // %n is not counted in the result, so a full match is 7. Comparing consumed with the length
    // refuses trailing text: the example above consumes 20 characters, and with a space after the
    // Z the size would be 21.
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z, &consumed) != 7 ||
        z != 'Z' || static_cast<size_t>(consumed) != text.size()) {
        return false;
    }
    // struct tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    time_t seconds = timegm(&t);
    // timegm reads the fields as UTC, whatever the local time zone. The subtraction moves the
    // count from the Unix epoch of 1970 to that of CFAbsoluteTime, the start of 2001.
    at = static_cast<double>(seconds) - CFLiteDetail::kUnixToAbsolute;
    return true;
}

std::string IsoDate(CFAbsoluteTime at)
{
    // A plain cast would round toward zero, so half a second before the Unix epoch would come out
    // as the epoch itself; floor gives the second before it. Fractions are lost, as the text form
    // has no place for them.
    time_t seconds = static_cast<time_t>(std::floor(at + CFLiteDetail::kUnixToAbsolute));
    struct tm t {};
    gmtime_r(&seconds, &t);
    char buffer[32];
    strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &t);
    return buffer;
}

// xmlNodeGetContent returns an allocated copy, so OwnedXmlText holds it until the text is in the
// std::string. A node without content gives an empty string.
std::string NodeText(xmlNodePtr node)
{
    OwnedXmlText content(xmlNodeGetContent(node));
    return content != nullptr ? reinterpret_cast<const char*>(content.get()) : "";
}

bool IsElement(xmlNodePtr node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

// Looks from node onwards, node itself included, so callers pass children or next to move along.
// Comments and the white space between elements are passed over, and null means that no sibling is
// left.
xmlNodePtr NextElement(xmlNodePtr node)
{
    while (node != nullptr && node->type != XML_ELEMENT_NODE) {
        if (node->type == XML_TEXT_NODE && !xmlIsBlankNode(node)) {
            return node;  // stray text: the caller refuses it
        }
        node = node->next;
    }
    return node;
}

// Testing the type first makes null and text nodes match no name, so callers can pass in whatever
// NextElement returned.
bool Named(xmlNodePtr node, const char* name)
{
    return IsElement(node) && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Property lists nest; a limit keeps a hostile file from exhausting the stack.
constexpr int kMaxPlistDepth = 256;

// The recursion runs through this function: ParseDict and ParseArray call it with depth + 1 for
// each member, which is what makes the depth limit hold for any mix of the two.
CFTypeRef ParseValue(xmlNodePtr node, int depth, std::string& error);

// Reads the children as strict pairs of a key element and a value element. Each failure releases
// what was built so far, so the caller gets a complete dictionary or null, never a partial one.
CFTypeRef ParseDict(xmlNodePtr node, int depth, std::string& error)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (dict == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    xmlNodePtr child = NextElement(node->children);
    while (child != nullptr) {
        if (!Named(child, "key")) {
            error = "dictionary member without a key";
            CFRelease(dict);
            return nullptr;
        }
        CFStringRef key = CFStringCreateWithCString(nullptr, NodeText(child).c_str(), kCFStringEncodingUTF8);
        xmlNodePtr valueNode = NextElement(child->next);
        if (key == nullptr || valueNode == nullptr) {
            error = "dictionary key without a value";
            CFRelease(key);
            CFRelease(dict);
            return nullptr;
        }
        CFTypeRef value = ParseValue(valueNode, depth + 1, error);
        if (value == nullptr) {
            CFRelease(key);
            CFRelease(dict);
            return nullptr;
        }
        CFDictionarySetValue(dict, key, value);
        // The dictionary was created with the CFType callbacks and keeps its own references, so
        // the ones from creating key and value are given up here.
        CFRelease(key);
        CFRelease(value);
        // Goes on from the value, not from the key, because the value was the second half of the
        // pair just read.
        child = NextElement(valueNode->next);
    }
    return dict;
}

// Members keep their document order, and a single bad member fails the whole array. An element
// without members gives an empty array rather than null, which would mean failure.
CFTypeRef ParseArray(xmlNodePtr node, int depth, std::string& error)
{
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (array == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    for (xmlNodePtr child = NextElement(node->children); child != nullptr; child = NextElement(child->next)) {
        CFTypeRef value = ParseValue(child, depth + 1, error);
        if (value == nullptr) {
            CFRelease(array);
            return nullptr;
        }
        CFArrayAppendValue(array, value);
        CFRelease(value);
    }
    return array;
}

CFTypeRef ParseInteger(xmlNodePtr node, std::string& error)
{
    std::string text = NodeText(node);
    // strtoll leaves errno alone on success, so an old value has to be cleared for the test below
    // to mean anything. 9223372036854775808, one above the largest int64_t, sets ERANGE and is
    // refused.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    // end has to reach the terminator: 12x stops at the x and is refused. Text of white space
    // alone converts nothing, leaves end at its start and is refused too.
    if (text.empty() || *end != '\0' || errno != 0) {
        error = "bad integer: " + text;
        return nullptr;
    }
    int64_t value = v;
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
}

// Like ParseInteger, takes the text only if strtod consumes it to the end. strtod also accepts inf
// and nan, the words that WriteValue's %.17g produces for such numbers.
CFTypeRef ParseReal(xmlNodePtr node, std::string& error)
{
    std::string text = NodeText(node);
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
        error = "bad real: " + text;
        return nullptr;
    }
    return CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
}

// Every element that holds text rather than other values; null with error
// set for a bad text or an unknown element.
CFTypeRef ParseScalar(xmlNodePtr node, std::string& error)
{
    if (Named(node, "string")) {
        CFStringRef s = CFStringCreateWithCString(nullptr, NodeText(node).c_str(), kCFStringEncodingUTF8);
        if (s == nullptr) {
            error = "string is not valid UTF-8";
        }
        return s;
    }
    if (Named(node, "integer")) {
        return ParseInteger(node, error);
    }
    if (Named(node, "real")) {
        return ParseReal(node, error);
    }
    if (Named(node, "true")) {
        return kCFBooleanTrue;
    }
    if (Named(node, "false")) {
        return kCFBooleanFalse;
    }
    if (Named(node, "data")) {
        std::vector<uint8_t> bytes;
        if (!Base64Decode(NodeText(node), bytes)) {
            error = "bad base64 data";
            return nullptr;
        }
        return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }
    if (Named(node, "date")) {
        CFAbsoluteTime at = 0;
        if (!ParseIsoDate(NodeText(node), at)) {
            error = "bad date";
            return nullptr;
        }
        return CFDateCreate(nullptr, at);
    }
    // ParseValue has already sent dict and array elsewhere, so what arrives here has a name that
    // is not a property-list type.
    error = std::string("unknown element ") + reinterpret_cast<const char*>(node->name);
    return nullptr;
}

// Checks depth and node type before sending the element on by name, as ParseScalar relies on node
// being an element. The outermost value has depth 0, so 257 nested levels are accepted and the
// next one is refused.
CFTypeRef ParseValue(xmlNodePtr node, int depth, std::string& error)
{
    if (depth > kMaxPlistDepth) {
        error = "nested too deeply";
        return nullptr;
    }
    if (!IsElement(node)) {
        error = "text where a value was expected";
        return nullptr;
    }
    if (Named(node, "dict")) {
        return ParseDict(node, depth, error);
    }
    if (Named(node, "array")) {
        return ParseArray(node, depth, error);
    }
    return ParseScalar(node, error);
}

// Stops the parser as soon as the document type declares an entity, before
// any reference to it can be read; the reader then refuses the document.
void RefuseEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    // libxml2 hands its handlers the parser context as user data unless told otherwise, which is
    // what makes this cast valid.
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// libxml2 reports entities declared with NDATA through this separate handler, so RefuseEntityDecl
// alone would not see them.
void RefuseUnparsedEntityDecl(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// Parses the bytes into a tree; null when they are not well-formed XML or
// declare an entity (declaresEntity then says so). No network, no external
// entities, no DTD loading: a property-list file must not make the parser
// fetch or read anything else.
OwnedXmlDoc ReadPlistDocument(const std::vector<uint8_t>& bytes, bool& declaresEntity)
{
    declaresEntity = false;
    OwnedXmlParserCtxt ctxt(xmlNewParserCtxt());
    if (ctxt == nullptr) {
        return nullptr;
    }
    // The handler table belongs to this context alone; the handlers only
    // ever stop the parser, which nothing else here does.
    ctxt->sax->entityDecl = RefuseEntityDecl;
    // Both handlers must be in place before the read, since xmlCtxtReadMemory parses the whole
    // document in one call.
    ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
    OwnedXmlDoc doc(xmlCtxtReadMemory(ctxt.get(), reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), "plist.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A stopped parse leaves XML_ERR_USER_STOP in errNo, which tells a refused declaration from
    // text that is merely malformed. The early return then drops any part of the tree already
    // built.
    declaresEntity = ctxt->errNo == XML_ERR_USER_STOP;
    if (declaresEntity) {
        return nullptr;
    }
    return doc;
}

bool WriteValue(xmlTextWriterPtr w, CFTypeRef value, int depth);

// The writer escapes markup characters such as the ampersand, so strings and keys need no
// treatment beforehand.
bool WriteElement(xmlTextWriterPtr w, const char* name, const std::string& text)
{
    return xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST text.c_str()) >= 0;
}

// Writes one value and, through recursion, its members. False means that the writer failed or that
// something has no property-list form; the document is then half written, so the caller discards
// it whole. The depth limit is the parser's, so nesting that can be written can also be read back.
bool WriteValue(xmlTextWriterPtr w, CFTypeRef value, int depth)
{
    if (depth > kMaxPlistDepth) {
        return false;
    }
    switch (CFGetTypeID(value)) {
        case kTypeString:
            return WriteElement(w, "string", CFLiteDetail::TextOf(static_cast<CFStringRef>(value)));
        case kTypeBoolean:
            // A boolean has no text: the name of the empty element is the value.
            return xmlTextWriterStartElement(
                       w, BAD_CAST(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false")) >=
                       0 &&
                   xmlTextWriterEndElement(w) >= 0;
        case kTypeNumber: {
            auto* n = static_cast<const CFLiteNumber*>(CFLiteDetail::Obj(value));
            if (n->m_isFloat) {
                // 17 significant digits are enough for strtod to give back the same double: 0.1 is
                // written as 0.10000000000000001.
                char buffer[64];
                snprintf(buffer, sizeof(buffer), "%.17g", n->m_real);
                return WriteElement(w, "real", buffer);
            }
            return WriteElement(w, "integer", std::to_string(n->m_integer));
        }
        case kTypeData: {
            auto* d = static_cast<const CFLiteData*>(CFLiteDetail::Obj(value));
            return WriteElement(w, "data", Base64Encode(d->m_bytes));
        }
        case kTypeDate:
            return WriteElement(w, "date", IsoDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value))));
        case kTypeArray: {
            auto* a = static_cast<const CFLiteArray*>(CFLiteDetail::Obj(value));
            if (xmlTextWriterStartElement(w, BAD_CAST "array") < 0) {
                return false;
            }
            for (const void* member : a->m_values) {
                if (!WriteValue(w, member, depth + 1)) {
                    return false;
                }
            }
            return xmlTextWriterEndElement(w) >= 0;
        }
        case kTypeDictionary: {
            auto* d = static_cast<const CFLiteDictionary*>(CFLiteDetail::Obj(value));
            // Keys are copied out as text for sorting, while the value pointers stay borrowed from
            // the dictionary. A key that is not a string fails the write, as a key element can
            // hold only text.
            std::vector<std::pair<std::string, const void*>> members;
            for (const auto& member : d->m_members) {
                if (CFGetTypeID(member.first) != kTypeString) {
                    return false;
                }
                members.emplace_back(CFLiteDetail::TextOf(static_cast<CFStringRef>(member.first)),
                                     member.second);
            }
            // Sorted keys make the file's text depend only on its content.
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            if (xmlTextWriterStartElement(w, BAD_CAST "dict") < 0) {
                return false;
            }
            for (const auto& member : members) {
                if (!WriteElement(w, "key", member.first) || !WriteValue(w, member.second, depth + 1)) {
                    return false;
                }
            }
            return xmlTextWriterEndElement(w) >= 0;
        }
        // A type without an element of its own, a URL for example, fails the whole write instead
        // of being left out.
        default:
            return false;
    }
}
}  // namespace

// Checks type and size before any parsing, then needs a plist root with exactly one value, which
// ParseValue turns into objects. On failure the result is null and errorString, if given, receives
// a string with the reason, which the caller must release. The option flags are ignored.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags,
                                                  CFStringRef* errorString)
{
    if (errorString != nullptr) {
        *errorString = nullptr;
    }
    auto fail = [errorString](const std::string& why) -> CFPropertyListRef {
        if (errorString != nullptr) {
            *errorString = CFLiteDetail::NewString(why);
        }
        return nullptr;
    };
    const CFLiteData* d = CFLiteDetail::As<CFLiteData>(xmlData, kTypeData);
    if (d == nullptr) {
        return fail("no data");
    }
    if (d->m_bytes.size() > kCFLitePropertyListMaxBytes) {
        return fail("data too large");
    }
    bool declaresEntity = false;
    OwnedXmlDoc doc = ReadPlistDocument(d->m_bytes, declaresEntity);
    if (declaresEntity) {
        return fail("entity declarations are not allowed");
    }
    if (doc == nullptr) {
        return fail("not well-formed XML");
    }
    std::string error;
    CFTypeRef result = nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (!Named(root, "plist")) {
        error = "root element is not plist";
    } else {
        // The second NextElement call looks for anything after the first value. Stray text there
        // is returned as well, so it is refused as a second value.
        xmlNodePtr top = NextElement(root->children);
        if (top == nullptr) {
            error = "empty property list";
        } else if (NextElement(top->next) != nullptr) {
            error = "more than one top-level value";
        } else {
            result = ParseValue(top, 0, error);
        }
    }
    if (result == nullptr) {
        return fail(error);
    }
    return result;
}

// The writer appends to buffer, which is declared first so that it outlives the writer on each
// return path. The result is null for a null list or when any value in it cannot be written, never
// a shortened document.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
{
    if (propertyList == nullptr) {
        return nullptr;
    }
    OwnedXmlBuffer buffer(xmlBufferCreate());
    if (buffer == nullptr) {
        return nullptr;
    }
    OwnedXmlTextWriter w(xmlNewTextWriterMemory(buffer.get(), 0));
    if (w == nullptr) {
        return nullptr;
    }
    xmlTextWriterSetIndent(w.get(), 1);
    xmlTextWriterSetIndentString(w.get(), BAD_CAST "\t");
    // The chain stops at the first call that fails, so nothing more is written into a broken
    // document.
    bool ok = xmlTextWriterStartDocument(w.get(), "1.0", "UTF-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(w.get(), BAD_CAST "plist") >= 0 &&
              xmlTextWriterWriteAttribute(w.get(), BAD_CAST "version", BAD_CAST "1.0") >= 0 &&
              WriteValue(w.get(), propertyList, 0) && xmlTextWriterEndElement(w.get()) >= 0 &&
              xmlTextWriterEndDocument(w.get()) >= 0;
    w.reset();  // flushes into the buffer
    if (!ok) {
        return nullptr;
    }
    return CFDataCreate(nullptr, xmlBufferContent(buffer.get()), xmlBufferLength(buffer.get()));
}
