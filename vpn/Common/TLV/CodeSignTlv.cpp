/*
 * Builds, parses and recognises the attribute block that carries a file's signing material. A new
 * or cleared block starts with the marker, and certificates and signatures are appended behind it
 * through addValue, which checks their sizes. A received block replaces the whole list, marker
 * included, so IsValid has to be asked after parsing. IsValid only recognises the marker; it
 * checks no certificate or signature.
 */
#include "Common/TLV/CodeSignTlv.h"

#include <strings.h>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// The array has room for 43 characters and the NUL, so a longer text does not compile. A shorter
// one would be padded with zeros, which AddCookie would send as part of the 43 bytes.
const char CCodeSignTlv::ms_Cookie[CCodeSignTlv::COOKIE_LENGTH + 1] =
    "Velmora Keystrand code-signing TLV marker 1";

// The product's own programs, libraries, install scripts and packages. Type
// 105 is not used.
const CCodeSignTlv::FileSignTuple CCodeSignTlv::ms_FileSignTuple[CCodeSignTlv::FILE_SIGN_TUPLE_COUNT] = {
    {TLV_TYPE_FILE_100, "keystrand"},
    {TLV_TYPE_FILE_100, "keystrandagentd"},
    {TLV_TYPE_FILE_100, "keystrandui"},
    {TLV_TYPE_FILE_101, "pkgfetcher"},
    {TLV_TYPE_FILE_102, "inst.sh"},
    {TLV_TYPE_FILE_102, "uninst.sh"},
    {TLV_TYPE_FILE_103, "pkgfetcher.sh"},
    {TLV_TYPE_FILE_104, "librvd.dylib"},
    {TLV_TYPE_FILE_104, "rvdstub"},
    {TLV_TYPE_FILE_106, "libvpnapi.dylib"},
    {TLV_TYPE_FILE_107, "libkeystrandcrypt.dylib"},
    {TLV_TYPE_FILE_108, "rvdMac"},
    {TLV_TYPE_FILE_109, "keystrand-vpn.pkg"},
    {TLV_TYPE_FILE_110, "keystrand-posture.pkg"},
    {TLV_TYPE_FILE_111, "keystrand-uninstall.sh"},
    {TLV_TYPE_FILE_112, "KeystrandLocalPolicy.xml"},
};

static_assert(sizeof(CCodeSignTlv::ms_Cookie) == CCodeSignTlv::COOKIE_LENGTH + 1, "marker length");

CCodeSignTlv::CCodeSignTlv() { AddCookie(); }

CCodeSignTlv::~CCodeSignTlv() = default;

long CCodeSignTlv::AddCookie()
{
    return AddAttribute(TLV_TYPE_COOKIE, static_cast<unsigned short>(COOKIE_LENGTH),
                        reinterpret_cast<const unsigned char*>(ms_Cookie));
}

// Also restores a block left without its marker by a failed SetCodeSignTlv.
void CCodeSignTlv::Clear()
{
    CTLV::Clear();
    AddCookie();
}

long CCodeSignTlv::GetCodeSignTlv(unsigned char* buffer, unsigned int& length) const
{
    return GetTLV(buffer, length);
}

long CCodeSignTlv::SetCodeSignTlv(const unsigned char* bytes, unsigned int length)
{
    // The marker added by the constructor is lost here and not added again; the parsed bytes must
    // bring their own.
    return SetTLV(bytes, length);
}

long CCodeSignTlv::SetCodeSignTlv(const CCodeSignTlv& other) { return SetTLV(other); }

long CCodeSignTlv::IsValid() const
{
    const unsigned char* marker = nullptr;
    unsigned int length = 0;
    long rc = GetInfoByType(TLV_TYPE_COOKIE, marker, length, 0);
    if (rc != 0) {
        return rc;
    }
    // At most 44 bytes can match: 45 gives TLV_ERROR_INSUFFICIENT_BUFFER, while 42 passes here and
    // ends as TLV_ERROR_UNEXPECTED.
    if (length > COOKIE_LENGTH + 1) {
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    // The whole marker must be there: a shorter value, even a prefix of it,
    // does not identify the block. A signer that kept the closing NUL is
    // still recognised.
    bool exact = length == COOKIE_LENGTH && memcmp(marker, ms_Cookie, COOKIE_LENGTH) == 0;
    // The length is compared first, so memcmp never reads past the end of a shorter value.
    bool withNul = length == COOKIE_LENGTH + 1 && memcmp(marker, ms_Cookie, COOKIE_LENGTH + 1) == 0;
    if (!exact && !withNul) {
        return TLV_ERROR_UNEXPECTED;
    }
    return 0;
}

long CCodeSignTlv::GetCert(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(TLV_TYPE_CERT, buffer, length, 0);
}

long CCodeSignTlv::GetImCert(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(TLV_TYPE_IM_CERT, buffer, length, 0);
}

long CCodeSignTlv::SetCert(const unsigned char* bytes, unsigned int length)
{
    return addValue(TLV_TYPE_CERT, bytes, length);
}

long CCodeSignTlv::AddImCert(const unsigned char* bytes, unsigned int length)
{
    return addValue(TLV_TYPE_IM_CERT, bytes, length);
}

// Type 0 is not resolved from the name as in SetSignature; a caller without a type gets it from
// GetTlvFileTypeFromFile first.
long CCodeSignTlv::GetSignature(const char* /*fileName*/, unsigned char* buffer, unsigned int& length,
                                unsigned int type) const
{
    return GetInfoByType(type, buffer, length, 0);
}

long CCodeSignTlv::SetSignature(const char* fileName, const unsigned char* bytes, unsigned int length,
                                unsigned int type)
{
    // An explicit type skips the table, so fileName may then be null.
    if (type != 0) {
        return addValue(type, bytes, length);
    }
    unsigned int fileType = 0;
    long rc = GetTlvFileTypeFromFile(fileName, fileType);
    // Success here does not prove that a signature was added: an unlisted name also returns 0.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        return 0;
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCodeSignTlv::GetTlvFileTypeFromFile", rc);
        return rc;
    }
    return addValue(fileType, bytes, length);
}

long CCodeSignTlv::GetDate(uint64_t& /*date*/) const { return TLV_ERROR_NOT_IMPLEMENTED; }

long CCodeSignTlv::SetDate(uint64_t /*date*/) { return TLV_ERROR_NOT_IMPLEMENTED; }

long CCodeSignTlv::GetTlvFileTypeFromFile(const char* path, unsigned int& type)
{
    if (path == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // "/tmp/INST.SH" is looked up as "INST.SH" and gives type 102. A path ending in a slash leaves
    // an empty name, which matches no row.
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    // FILE_SIGN_TUPLE_COUNT must equal the number of rows written: a left-over row would have a
    // null name, which strcasecmp cannot take.
    for (const FileSignTuple& row : ms_FileSignTuple) {
        if (strcasecmp(name, row.fileName) == 0) {
            type = row.type;
            return 0;
        }
    }
    return TLV_ERROR_NO_ATTRIBUTE;
}

long CCodeSignTlv::addValue(unsigned int type, const unsigned char* bytes, unsigned int length)
{
    // Checked before the cast below, which would turn 65536 into length 0.
    if (length > 0xFFFF) {
        APPLOG_RETURN_CODE_MSG('E', "CCodeSignTlv::addValue", TLV_ERROR_MAX_VALUE_LEN_EXCEEDED,
                               "type %u, %u bytes", type, length);
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    // Likewise, type 65636 would otherwise be stored as type 100.
    if (type > 0xFFFF) {
        return TLV_ERROR_INVALID_TYPE;
    }
    return AddAttribute(static_cast<unsigned short>(type), static_cast<unsigned short>(length), bytes);
}
