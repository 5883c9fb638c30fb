#include "Common/Xml/ZVCSaxWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/FileUtility.h"
#include "Common/Utility/ScopedFd.h"
#include "Common/Utility/StringUtils.h"
#include "include/ResultCodes.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Decodes the UTF-8 character at text[pos]; advances pos. False for a
// malformed, overlong or surrogate sequence.
bool nextCodePoint(const std::string& text, size_t& pos, uint32_t& codePoint)
{
    const size_t length = CStringUtils::decodeUtf8(text, pos, codePoint);
    pos += length;
    return length != 0;
}

bool isXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartChar(uint32_t c)
{
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(uint32_t c)
{
    return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Escapes by reference: markup characters and carriage returns always; in a
// double-quoted attribute value (attribute) also the quote, tabs and line
// breaks, so that reading the value back does not turn them into blanks.
void appendEscaped(std::string& out, const std::string& text, bool attribute)
{
    // Room for the worst case ("&quot;") up front: growing would leave
    // unwiped copies.
    out.reserve(out.size() + text.size() * 6);
    for (char c : text) {
        const char* reference = nullptr;
        switch (c) {
            case '&':
                reference = "&amp;";
                break;
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '\r':
                reference = "&#13;";
                break;
            case '"':
                reference = attribute ? "&quot;" : nullptr;
                break;
            case '\t':
                reference = attribute ? "&#9;" : nullptr;
                break;
            case '\n':
                reference = attribute ? "&#10;" : nullptr;
                break;
            default:
                break;
        }
        if (reference != nullptr) {
            out += reference;
        } else {
            out += c;
        }
    }
}

}  // namespace

ZVCSaxWriter::ZVCSaxWriter(const std::string& directory, const std::string& fileName,
                           const std::string& rootElement)
    : m_rootElement(rootElement.c_str()),
      m_directory(directory.c_str()),
      m_fileName(fileName.c_str()),
      m_refused(false)
{}

bool ZVCSaxWriter::IsValidName(const std::string& name)
{
    size_t pos = 0;
    bool first = true;
    while (pos < name.size()) {
        uint32_t c = 0;
        if (!nextCodePoint(name, pos, c) || !(first ? isNameStartChar(c) : isNameChar(c))) {
            return false;
        }
        first = false;
    }
    return !first;
}

bool ZVCSaxWriter::IsValidText(const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t c = 0;
        if (!nextCodePoint(text, pos, c) || !isXmlChar(c)) {
            return false;
        }
    }
    return true;
}

long ZVCSaxWriter::refuse(const char* what)
{
    // The offending text is not logged: it may be a credential.
    APPLOG_RETURN_CODE_MSG('E', "ZVCSaxWriter", GLOBAL_ERROR_UNEXPECTED, "%s; the document is refused", what);
    m_refused = true;
    return GLOBAL_ERROR_UNEXPECTED;
}

long ZVCSaxWriter::startDocument(const XmlAttributeList* rootAttributes)
{
    std::string& document = m_document;
    SecureString<std::string>::Reset(document);
    m_refused = false;
    m_document += kDeclaration;
    return startElement(m_rootElement, rootAttributes);
}

long ZVCSaxWriter::startElement(const std::string& name, const XmlAttributeList* attributes)
{
    std::string elementName(name.c_str());
    if (!IsValidName(elementName)) {
        return refuse("element name is not a valid XML name");
    }
    SecureString<std::string> tag("\n<");
    tag += elementName;
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            std::string attributeName(attribute.first.c_str());
            SecureString<std::string> value(attribute.second.c_str());
            if (!IsValidName(attributeName)) {
                return refuse("attribute name is not a valid XML name");
            }
            if (!IsValidText(value)) {
                return refuse("attribute value holds characters XML cannot carry");
            }
            SecureString<std::string> escaped;
            appendEscaped(escaped, value, true);
            tag += " " + attributeName + "=\"";
            tag += escaped;
            tag += "\"";
        }
    }
    tag += ">";
    m_document += tag;
    return 0;
}

long ZVCSaxWriter::characters(const std::string& text)
{
    SecureString<std::string> piece(text.c_str());
    std::string& value = piece;
    if (!IsValidText(value)) {
        return refuse("character data holds characters XML cannot carry");
    }
    // A reader turns every carriage return of character data, CDATA
    // included, into a line feed; only a reference keeps it, so such text is
    // escaped instead of wrapped.
    if (value.find('\r') != std::string::npos) {
        SecureString<std::string> escaped;
        appendEscaped(escaped, value, false);
        m_document += escaped;
        return 0;
    }
    // "]]>" may not stand in plain character data either.
    if (value.find_first_of("<&") != std::string::npos || value.find("]]>") != std::string::npos) {
        SecureString<std::string> wrapped(cdataWrapper(value));
        m_document += wrapped;
    } else {
        m_document += value;
    }
    return 0;
}

long ZVCSaxWriter::endElement(const std::string& name)
{
    std::string elementName(name.c_str());
    if (!IsValidName(elementName)) {
        return refuse("element name is not a valid XML name");
    }
    m_document += "</" + elementName + ">";
    return 0;
}

long ZVCSaxWriter::endDocument()
{
    m_document += "\n</" + m_rootElement + ">\n";
    return 0;
}

std::string ZVCSaxWriter::cdataWrapper(const std::string& text) const
{
    std::string result;
    std::string rest(text.c_str());
    size_t found;
    while ((found = rest.find("]]>")) != std::string::npos) {
        result += "<![CDATA[";
        result.append(rest, 0, found + 2);
        result += "]]>";
        SecureWipe(&rest[0], found + 2);
        rest.erase(0, found + 2);
    }
    result += "<![CDATA[" + rest + "]]>";
    SecureString<std::string>::Reset(rest);
    return result;
}

long ZVCSaxWriter::writeDocument()
{
    if (m_refused) {
        // Logged where the piece was refused; a partial document is never written.
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (!MakeSureDirectoryPathExists(m_directory.c_str())) {
        APPLOG_RETURN_CODE_MSG('E', "ZVCSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED,
                               "Error creating needed directory");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string path = m_directory + m_fileName;

    // A rewrite keeps the file's mode and owner: the new file replaces the
    // old one, and a private file must not come back readable by everyone.
    // Until then the temporary file is the writer's alone.
    struct stat existing {};
    const bool replacing = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t createMode = replacing ? 0600 : m_newFileMode;

    // A new name for every attempt: O_EXCL never reuses a file someone else
    // placed there, and the kernel applies the process umask to the mode.
    static std::atomic<unsigned long> sequence{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(sequence++);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "open", error, "%s: %s", temporary.c_str(), strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }

    const char* callee = nullptr;
    const std::string& document = m_document;
    if (!WriteAll(fd, document.c_str(), strlen(document.c_str()))) {
        callee = "write";
    } else if (replacing && !keepOwnerAndMode(fd, existing, path)) {
        callee = "fchmod";
    } else if (fsync(fd) != 0) {
        callee = "fsync";
    }
    int error = errno;
    if (close(fd) != 0 && callee == nullptr) {
        callee = "close";
        error = errno;
    }
    if (callee == nullptr && rename(temporary.c_str(), path.c_str()) != 0) {
        callee = "rename";
        error = errno;
    }
    if (callee != nullptr) {
        APPLOG_RETURN_CODE_MSG('E', callee, error, "%s: %s", path.c_str(), strerror(error));
        unlink(temporary.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

bool ZVCSaxWriter::keepOwnerAndMode(int fd, const struct stat& existing, const std::string& path)
{
    // The owner first: a change of owner clears the set-id bits that the
    // mode then puts back.
    if ((existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Only a privileged writer can give a file away; anyone else may
        // rewrite a file it can write, which then becomes its own.
        int error = errno;
        APPLOG_DEBUG('W', "%s: the owner cannot be kept: %s", path.c_str(), strerror(error));
    }
    return fchmod(fd, existing.st_mode & 07777) == 0;
}

const std::string& ZVCSaxWriter::getDocument()
{
    if (m_refused) {
        return m_empty;
    }
    return m_document;
}
