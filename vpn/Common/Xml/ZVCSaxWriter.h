#pragma once
// Builds one XML document in a self-wiping buffer and writes it to its file
// or hands out its text: the preference files, the local policy file, the
// headend-selection cache text and the documents posted to the gateway.
// Fixed layout: every start tag on a new line, no indentation, end tags
// right after the content.
//
// Whatever callers pass, the document stays well formed: attribute values
// are escaped, text holding "<", "&" or "]]>" goes into CDATA sections
// (text holding a carriage return is escaped instead, which keeps it),
// names must be valid XML names, and characters XML cannot carry (control
// characters, broken UTF-8) are refused. A refused piece is logged once and
// fails its call, and the whole document with it: writeDocument then fails
// without touching the file and getDocument hands out an empty text.
//
// A writer belongs to the thread that builds the document; no lock.

#include <sys/stat.h>

#include <string>

#include "Common/Utility/SecureString.h"
#include "Common/Xml/SaxWriterIfc.h"

class ZVCSaxWriter : public SaxWriterIfc {
public:
    // directory ends in "/" (the file name is appended to it as it is);
    // both may be empty for a writer whose text is only taken.
    ZVCSaxWriter(const std::string& directory, const std::string& fileName, const std::string& rootElement);
    ~ZVCSaxWriter() override = default;
    ZVCSaxWriter(const ZVCSaxWriter&) = delete;
    ZVCSaxWriter& operator=(const ZVCSaxWriter&) = delete;

    // Restarts the document (the old text wiped) and opens the root element.
    long startDocument(const XmlAttributeList* rootAttributes) override;
    long startElement(const std::string& name, const XmlAttributeList* attributes) override;
    long characters(const std::string& text) override;
    long endElement(const std::string& name) override;
    // Closes the root element.
    long endDocument() override;
    // Replaces the file in one step: the text goes to a new file beside it,
    // which is renamed over the old one only once it is completely written,
    // so a failure leaves the old file whole. The file keeps its mode and
    // owner; a new one gets the mode of setNewFileMode less the umask.
    // 0 or GLOBAL_ERROR_UNEXPECTED.
    long writeDocument() override;
    // The mode a file is created with (0666 unless set; the umask applies).
    void setNewFileMode(mode_t mode) { m_newFileMode = mode; }
    const std::string& getDocument() override;

    // The text in CDATA sections; each "]]>" is split between two sections.
    std::string cdataWrapper(const std::string& text) const;

    // True for a valid XML name (XML 1.0 fifth edition, UTF-8).
    static bool IsValidName(const std::string& name);
    // True when the text is valid UTF-8 of characters XML can carry.
    static bool IsValidText(const std::string& text);

private:
    long refuse(const char* what);
    static bool keepOwnerAndMode(int fd, const struct stat& existing, const std::string& path);

    SecureString<std::string> m_document;
    std::string m_rootElement;
    std::string m_directory;
    std::string m_fileName;
    bool m_refused;
    mode_t m_newFileMode = 0666;
    const std::string m_empty;
};
