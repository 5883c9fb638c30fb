/*
 * Loads a script or XML file into one buffer, takes the length of its signed part from a text
 * field inside it, and parses what follows as the signature block. Open does this and must succeed
 * before the fields, GetBinary or Write can be used. The buffer, its two lengths and the parsed
 * block are the shared state: the field setters edit the buffer in place, SetTlv replaces the
 * block, and Write joins the two. Nothing reaches the disk before Write.
 */
#include "Common/SignFile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "Common/BinaryFile.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/Base64.h"
#include "Common/Utility/FilePtr.h"
#include "include/ResultCodes.h"

const char CSignFile::m_szBashHeader_bash[] = "#!/bin/bash";
const char CSignFile::m_szBashHeader_sh[] = "#!/bin/sh";
const char CSignFile::m_szXmlHeader[] = "<?xml version=";
// The closing '=' belongs to the name, because findField takes the value to start directly after
// the matched text.
const char CSignFile::m_szBashSizeVariable[] = "BASH_BASE_SIZE=";
const char CSignFile::m_szVelmoraQZBaseSizeVar[] = "VELMORA_QZ_BASE_SIZE=";
const char CSignFile::m_szVelmoraQZTimestampVar[] = "VELMORA_QZ_TIMESTAMP=";
const char CSignFile::m_szVelmoraQZObjnameVar[] = "VELMORA_QZ_OBJNAME=";
const char CSignFile::m_szVelmoraQZSignatureVar[] = "VELMORA_QZ_SIGNATURE=";
const char CSignFile::m_szVelmoraQZBase64SignatureVar[] = "VELMORA_QZ_BASE64_SIGNATURE=";
const char CSignFile::m_szXmlCommentPrefix[] = "<!--";
const char CSignFile::m_szXmlCommentPostfix[] = "-->";
// The defaults fill their fields exactly: 10, 10, 18 and 64 characters. Values are overwritten in
// place and never lengthen the file, so a file has to carry the full width from the start.
const char CSignFile::m_szBashSizeVariableDefault[] = "0x00000000";
const char CSignFile::m_szVelmoraQZBaseSizeVarDefault[] = "0x00000000";
const char CSignFile::m_szVelmoraQZTimestampVarDefault[] = "0x0000000000000000";
const char CSignFile::m_szVelmoraQZObjnameVarDefault[] =
    "1234567890123456789012345678901234567890123456789012345678901234";

namespace {

// The first occurrence of needle in [begin, begin + length), or -1.
int64_t findBytes(const unsigned char* begin, uint32_t length, const char* needle)
{
    size_t needleLength = strlen(needle);
    // The subtraction below is unsigned, so a needle longer than the data must be turned away
    // first.
    if (needleLength == 0 || needleLength > length) {
        return -1;
    }
    // The last position where the needle still fits, itself included in the search: with 10 bytes
    // and a 4-byte needle that is offset 6.
    const unsigned char* last = begin + (length - needleLength);
    for (const unsigned char* at = begin; at <= last; ++at) {
        if (memcmp(at, needle, needleLength) == 0) {
            return at - begin;
        }
    }
    return -1;
}

// A prefix test only, so a first line such as "#!/bin/bash -e" counts as well. Comparing the
// length first keeps memcmp inside short buffers.
bool startsWith(const unsigned char* bytes, uint32_t length, const char* header)
{
    size_t headerLength = strlen(header);
    return length >= headerLength && memcmp(bytes, header, headerLength) == 0;
}

// Hexadecimal text, an optional "0x" first, consumed whole, fitting in bits.
bool parseHex(const std::string& text, unsigned int bits, uint64_t& value)
{
    size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        at = 2;
    }
    // Refuses empty text and a bare "0x", which would otherwise come out as 0, the value Open
    // takes to mean the whole file.
    if (at == text.size()) {
        return false;
    }
    uint64_t result = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        unsigned int digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned int>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned int>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned int>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tested before the shift, which would push a nonzero top digit out of the allowed width.
        // With bits at 32, ffffffff passes and 100000000 fails at its ninth digit, while leading
        // zeros cost nothing. bits must be at least 4.
        if ((result >> (bits - 4)) != 0) {
            return false;  // one more digit would not fit
        }
        result = (result << 4) | digit;
    }
    value = result;
    return true;
}

const char* sizeFieldOf(CSignFile::SignFileType type)
{
    switch (type) {
        case CSignFile::SIGN_FILE_TYPE_BASH:
            return CSignFile::m_szBashSizeVariable;
        case CSignFile::SIGN_FILE_TYPE_XML:
            return CSignFile::m_szVelmoraQZBaseSizeVar;
        default:
            return nullptr;
    }
}

}  // namespace

CSignFile::CSignFile() : m_uiFileLength(0), m_uiBinaryLength(0) {}

CSignFile::~CSignFile() { ClearPrivateData(); }

// Leaves m_codeSignTlv alone; unload resets that too. The lengths have to fall with the buffer,
// because a nonzero m_uiBinaryLength is taken elsewhere to mean that signed bytes exist.
void CSignFile::ClearPrivateData()
{
    m_pFileBuffer.reset();
    m_uiFileLength = 0;
    m_uiBinaryLength = 0;
}

void CSignFile::unload()
{
    ClearPrivateData();
    // A half-parsed block must not outlive the file it came from.
    m_codeSignTlv.Clear();
}

CSignFile::SignFileType CSignFile::GetFileType(const unsigned char* bytes, uint32_t length)
{
    // An object with nothing loaded passes a null buffer; the answer NONE lets Write and
    // requireSignable turn it away without a null check of their own.
    if (bytes == nullptr) {
        return SIGN_FILE_TYPE_NONE;
    }
    if (startsWith(bytes, length, m_szBashHeader_bash) || startsWith(bytes, length, m_szBashHeader_sh)) {
        return SIGN_FILE_TYPE_BASH;
    }
    if (startsWith(bytes, length, m_szXmlHeader)) {
        return SIGN_FILE_TYPE_XML;
    }
    return SIGN_FILE_TYPE_NONE;
}

long CSignFile::Open(const char* path)
{
    unload();

    long rc = CBinaryFile::Read(path, m_pFileBuffer, m_uiFileLength);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CBinaryFile::Read", rc, "CBinaryFile::Read file %s",
                               path != nullptr ? path : "(null)");
        return rc;
    }

    const SignFileType type = GetFileType(m_pFileBuffer.get(), m_uiFileLength);
    const char* sizeField = sizeFieldOf(type);
    if (sizeField == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::Open", GLOBAL_ERROR_UNKNOWN, "%s is not a signable file type",
                               path);
        unload();
        return GLOBAL_ERROR_UNKNOWN;
    }

    // The size field itself is looked for in the whole file: N is not known yet.
    std::string text;
    rc = getStringValue(sizeField, SIZE_FIELD_WIDTH, m_uiFileLength, text);
    uint64_t signedLength = 0;
    // Limited to 32 bits, so the narrowing casts further down lose nothing. A failed lookup has
    // already been logged by findField, so only a malformed value is reported here.
    if (rc == 0 && !parseHex(text, 32, signedLength)) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::Open", GLOBAL_ERROR_UNKNOWN,
                               "Unable to extract value from string (%s%s) in %s", sizeField, text.c_str(),
                               path);
        rc = GLOBAL_ERROR_UNKNOWN;
    }
    if (rc != 0) {
        unload();
        return rc;
    }
    // A 300-byte file whose field holds 0x00000000 gets a signed length of 300, and the field is
    // rewritten below as 0x0000012c.
    if (signedLength == 0) {
        signedLength = m_uiFileLength;
    }

    // Written back in the one form a signer writes: a file whose field was
    // spelt otherwise (upper-case digits) no longer matches its signature.
    char sizeText[SIZE_FIELD_WIDTH + 1];
    snprintf(sizeText, sizeof(sizeText), "0x%08x", static_cast<unsigned int>(signedLength));
    rc = setStringValue(sizeField, SIZE_FIELD_WIDTH, m_uiFileLength, sizeText);
    if (rc != 0) {
        unload();
        return rc;
    }

    // Has to come before readSignatureBlock, which subtracts the signed length from the file
    // length unsigned: 100 loaded bytes with a claimed 300 would wrap to a huge block length.
    if (m_uiFileLength < signedLength) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::Open", GLOBAL_ERROR_UNKNOWN,
                               "Invalid Binary Length.  Binary length: [%d], File buffer length: [%d]",
                               static_cast<int>(signedLength), static_cast<int>(m_uiFileLength));
        unload();
        return GLOBAL_ERROR_UNKNOWN;
    }
    m_uiBinaryLength = static_cast<uint32_t>(signedLength);
    if (m_uiFileLength == m_uiBinaryLength) {
        return 0;  // no block: it keeps only its marker
    }

    rc = readSignatureBlock(type, path);
    if (rc != 0) {
        unload();
        return rc;
    }
    return 0;
}

// The signature block after the signed bytes, unwrapped from its comment in
// an XML file.
long CSignFile::readSignatureBlock(SignFileType type, const char* path)
{
    // Relies on Open having found the file longer than its signed part. A 1000-byte file with a
    // signed length of 900 leaves a block of 100 bytes.
    const unsigned char* block = m_pFileBuffer.get() + m_uiBinaryLength;
    const uint32_t blockLength = m_uiFileLength - m_uiBinaryLength;
    long rc = 0;
    if (type == SIGN_FILE_TYPE_XML) {
        std::string decoded;
        rc = unwrapXmlBlock(block, blockLength, decoded);
        if (rc == 0) {
            rc = m_codeSignTlv.SetCodeSignTlv(reinterpret_cast<const unsigned char*>(decoded.data()),
                                              static_cast<unsigned int>(decoded.size()));
            if (rc != 0) {
                APPLOG_RETURN_CODE_MSG('E', "CCodeSignTlv::SetCodeSignTlv", rc, "%s", path);
            }
        }
    } else {
        rc = m_codeSignTlv.SetCodeSignTlv(block, blockLength);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "CCodeSignTlv::SetCodeSignTlv", rc, "%s", path);
        }
    }
    return rc;
}

// Looks for prefix, tag and postfix in that order, each search starting behind the previous match.
// Text between the comment opening and the tag is skipped, and so is anything after the closing
// mark. decoded is set only on success.
long CSignFile::unwrapXmlBlock(const unsigned char* bytes, uint32_t length, std::string& decoded)
{
    int64_t prefix = findBytes(bytes, length, m_szXmlCommentPrefix);
    if (prefix < 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::unwrapXmlBlock", GLOBAL_ERROR_UNEXPECTED,
                               "Unable to find Xml Comment prefix (\"%s\") in signature",
                               m_szXmlCommentPrefix);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The match lay wholly inside the data, so length cannot drop below zero. A prefix found at
    // offset 2 gives a skip of 2 + 4 = 6.
    uint32_t skip = static_cast<uint32_t>(prefix) + static_cast<uint32_t>(strlen(m_szXmlCommentPrefix));
    bytes += skip;
    length -= skip;

    int64_t tag = findBytes(bytes, length, m_szVelmoraQZBase64SignatureVar);
    if (tag < 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::unwrapXmlBlock", GLOBAL_ERROR_UNEXPECTED,
                               "Unable to find signature tag (\"%s\") in signature",
                               m_szVelmoraQZBase64SignatureVar);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    skip = static_cast<uint32_t>(tag) + static_cast<uint32_t>(strlen(m_szVelmoraQZBase64SignatureVar));
    bytes += skip;
    length -= skip;

    // The first closing mark ends the payload. Standard Base64 text has no '-', so the encoded
    // block cannot contain the mark itself.
    int64_t postfix = findBytes(bytes, length, m_szXmlCommentPostfix);
    if (postfix < 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::unwrapXmlBlock", GLOBAL_ERROR_UNEXPECTED,
                               "Unable to find Xml Comment postfix (\"%s\") in signature",
                               m_szXmlCommentPostfix);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(postfix)));
    std::ostringstream out;
    if (!lBase64::Decode(in, out)) {
        APPLOG_RETURN_CODE_MSG('E', "lBase64::Decode", GLOBAL_ERROR_UNEXPECTED,
                               "signature is not Base64 text");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    decoded = out.str();
    return 0;
}

// The pointer handed out leads into this object's own buffer. It dies with the next Open,
// ClearPrivateData or the object itself, and the field setters change the bytes behind it.
long CSignFile::GetBinary(const unsigned char*& binary, uint32_t& length) const
{
    if (m_uiBinaryLength == 0 || !m_pFileBuffer) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::GetBinary", GLOBAL_ERROR_NOT_INITIALIZED,
                               "Binary length was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    binary = m_pFileBuffer.get();
    length = m_uiBinaryLength;
    return 0;
}

long CSignFile::GetTlv(CCodeSignTlv& block) const { return block.SetCodeSignTlv(m_codeSignTlv); }

// Replaces the block in memory only; the loaded bytes keep the old one until Write produces a file
// from the new.
long CSignFile::SetTlv(const CCodeSignTlv& block) { return m_codeSignTlv.SetCodeSignTlv(block); }

long CSignFile::Write(const char* path)
{
    const SignFileType type = GetFileType(m_pFileBuffer.get(), m_uiFileLength);
    if (type != SIGN_FILE_TYPE_BASH && type != SIGN_FILE_TYPE_XML) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::Write", GLOBAL_ERROR_BAD_PARAMETER,
                               "Unable to find a signable file type for file %s",
                               path != nullptr ? path : "");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (m_uiBinaryLength == 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::Write", GLOBAL_ERROR_NOT_INITIALIZED,
                               "CSignFile was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }

    unsigned int blockLength = 0;
    // A first call with a null buffer asks only for the size, so the insufficient-buffer code is
    // an expected answer here and not a failure.
    long rc = m_codeSignTlv.GetCodeSignTlv(nullptr, blockLength);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', "CCodeSignTlv::GetCodeSignTlv", rc);
        return rc;
    }
    std::vector<unsigned char> block(blockLength);
    // An empty vector may hand out a null pointer, which would make the second call another size
    // query.
    if (blockLength != 0) {
        rc = m_codeSignTlv.GetCodeSignTlv(block.data(), blockLength);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CCodeSignTlv::GetCodeSignTlv", rc);
            return rc;
        }
    }

    std::string encoded;
    if (type == SIGN_FILE_TYPE_XML) {
        std::istringstream in(std::string(block.begin(), block.end()));
        std::ostringstream out;
        // Each full line of 76 characters carries 57 bytes of the block.
        lBase64::Encode(in, out, BASE64_LINE_LENGTH);
        encoded = std::string(m_szXmlCommentPrefix) + m_szVelmoraQZBase64SignatureVar + out.str() +
                  m_szXmlCommentPostfix;
    } else {
        encoded.assign(block.begin(), block.end());
    }

    // The limit holds for signed part and encoded block together, and is checked before the output
    // is assembled.
    if (encoded.size() > CBinaryFile::MAX_FILE_SIZE - m_uiBinaryLength) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::Write", GLOBAL_ERROR_BAD_PARAMETER, "signed file too large");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Copies the signed part only, which is how a block loaded with the file is left behind. The
    // loaded buffer itself stays as it was.
    std::vector<unsigned char> file(m_pFileBuffer.get(), m_pFileBuffer.get() + m_uiBinaryLength);
    file.insert(file.end(), encoded.begin(), encoded.end());
    // The file layer logs its own failures, with the path.
    return CBinaryFile::Write(path, file.data(), static_cast<uint32_t>(file.size()));
}

// Open does not use this: it passes the whole file length itself, since m_uiBinaryLength is still
// 0 while it handles the size field.
uint32_t CSignFile::fieldLimit() const { return m_uiBinaryLength != 0 ? m_uiBinaryLength : m_uiFileLength; }

long CSignFile::requireSignable(const char* operation) const
{
    SignFileType type = GetFileType(m_pFileBuffer.get(), m_uiFileLength);
    if (type != SIGN_FILE_TYPE_BASH && type != SIGN_FILE_TYPE_XML) {
        APPLOG_RETURN_CODE_MSG('E', operation, GLOBAL_ERROR_UNKNOWN, "no script or XML file is loaded");
        return GLOBAL_ERROR_UNKNOWN;
    }
    return 0;
}

long CSignFile::GetTimestamp(uint64_t& timestamp) const
{
    long rc = requireSignable("CSignFile::GetTimestamp");
    if (rc != 0) {
        return rc;
    }
    std::string text;
    rc = getStringValue(m_szVelmoraQZTimestampVar, TIMESTAMP_FIELD_WIDTH, fieldLimit(), text);
    if (rc != 0) {
        return rc;
    }
    uint64_t value = 0;
    if (!parseHex(text, 64, value)) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::GetTimestamp", GLOBAL_ERROR_UNKNOWN,
                               "Unable to extract value from string (%s)", text.c_str());
        return GLOBAL_ERROR_UNKNOWN;
    }
    timestamp = value;
    return 0;
}

long CSignFile::SetTimestamp(uint64_t timestamp)
{
    long rc = requireSignable("CSignFile::SetTimestamp");
    if (rc != 0) {
        return rc;
    }
    char text[TIMESTAMP_FIELD_WIDTH + 1];
    // Two 32-bit halves of 8 digits each after "0x" make the 18 characters of the field:
    // 0x5f5e1000 becomes 0x000000005f5e1000.
    snprintf(text, sizeof(text), "0x%08x%08x", static_cast<unsigned int>(timestamp >> 32),
             static_cast<unsigned int>(timestamp & 0xFFFFFFFFu));
    // This changes bytes the signature covers, so a new value calls for a new block through SetTlv
    // before Write.
    return setStringValue(m_szVelmoraQZTimestampVar, TIMESTAMP_FIELD_WIDTH, fieldLimit(), text);
}

long CSignFile::GetObjname(std::string& name) const
{
    long rc = requireSignable("CSignFile::GetObjname");
    if (rc != 0) {
        return rc;
    }
    return getStringValue(m_szVelmoraQZObjnameVar, OBJNAME_FIELD_WIDTH, fieldLimit(), name);
}

long CSignFile::SetObjname(const std::string& name)
{
    long rc = requireSignable("CSignFile::SetObjname");
    if (rc != 0) {
        return rc;
    }
    return setStringValue(m_szVelmoraQZObjnameVar, OBJNAME_FIELD_WIDTH, fieldLimit(), name);
}

long CSignFile::findField(const char* name, uint32_t width, uint32_t limit, uint32_t& offset) const
{
    if (!m_pFileBuffer) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::findField", GLOBAL_ERROR_NOT_INITIALIZED,
                               "File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    if (limit > m_uiFileLength) {
        limit = m_uiFileLength;
    }
    int64_t at = findBytes(m_pFileBuffer.get(), limit, name);
    if (at < 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::findField", GLOBAL_ERROR_BAD_HANDLE, "Unable to find %s",
                               name);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // Added up in 64 bits so that the sum cannot wrap. A timestamp name of 21 characters found at
    // offset 100 puts the value at 121 to 138, which needs a limit of at least 139. If the first
    // match does not fit, no later one is tried.
    uint64_t start = static_cast<uint64_t>(at) + strlen(name);
    if (start + width > limit) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::findField", GLOBAL_ERROR_UNKNOWN,
                               "the value of %s passes the end of the data", name);
        return GLOBAL_ERROR_UNKNOWN;
    }
    offset = static_cast<uint32_t>(start);
    return 0;
}

long CSignFile::getStringValue(const char* name, uint32_t width, uint32_t limit, std::string& value) const
{
    uint32_t offset = 0;
    long rc = findField(name, width, limit, offset);
    if (rc != 0) {
        return rc;
    }
    const char* text = reinterpret_cast<const char*>(m_pFileBuffer.get() + offset);
    // A value that fills its field has no blank, and then all width characters count. The name
    // "a.sh" in its 64-character field reads back as 4 characters.
    const void* blank = memchr(text, ' ', width);
    size_t length = blank != nullptr ? static_cast<size_t>(static_cast<const char*>(blank) - text) : width;
    value.assign(text, length);
    return 0;
}

long CSignFile::setStringValue(const char* name, uint32_t width, uint32_t limit, const std::string& value)
{
    // Checked before anything is written, as the copy below would otherwise run into the bytes
    // after the field.
    if (value.size() > width) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::setStringValue", GLOBAL_ERROR_UNKNOWN,
                               "CSignFile::setStringValue - Insufficient or unexpected data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    uint32_t offset = 0;
    long rc = findField(name, width, limit, offset);
    if (rc != 0) {
        return rc;
    }
    unsigned char* field = m_pFileBuffer.get() + offset;
    // Blanks go in first so that no tail of a longer old value survives: "a.sh" written over
    // "install.sh" would otherwise read back as "a.shall.sh".
    memset(field, ' ', width);
    memcpy(field, value.data(), value.size());
    return 0;
}

// A null path, an unreadable file and one shorter than readLength all give false, so false does
// not prove that the file is of another kind.
bool CSignFile::isHeaderFile(const char* path, uint32_t readLength, SignFileType wanted)
{
    if (path == nullptr) {
        APPLOG_DEBUG('E', "Invalid parameter, pszFilePath set to NULL");
        return false;
    }
    // The e flag asks for close-on-exec, so a program started meanwhile does not inherit the
    // descriptor.
    FilePtr file(fopen(path, "rbe"));
    if (file == nullptr) {
        APPLOG_DEBUG('E', "Unable to open file %s", path);
        return false;
    }
    // Holds the larger of the two lengths passed in, 15; a longer header would need more room here
    // too.
    unsigned char head[16];
    size_t count = fread(head, 1, readLength, file.get());
    file.reset();
    if (count < readLength) {
        APPLOG_DEBUG('E', "Unable to read from file %s", path);
        return false;
    }
    return GetFileType(head, readLength) == wanted;
}

// One byte more than the longest script header, the 11 characters of "#!/bin/bash".
bool CSignFile::IsBashFile(const char* path) { return isHeaderFile(path, 12, SIGN_FILE_TYPE_BASH); }

bool CSignFile::IsXmlFile(const char* path) { return isHeaderFile(path, 15, SIGN_FILE_TYPE_XML); }
