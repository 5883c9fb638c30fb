#pragma once
// The signature block of a signed script or XML file: an attribute list
// holding a marker that identifies the block as ours, the signing
// certificate, its intermediates and the signature over the file's signed
// part. Its serialised form is the plain attribute encoding of CTLV.
//
//   type 1        marker, ms_Cookie (43 characters, no NUL)
//   type 2        signing certificate, DER
//   type 3        intermediate certificate, DER, one attribute each
//   type 6        SHA-256 signature of the signed part by the signing key
//   100 to 112    a signature chosen by the target file's name (ms_FileSignTuple)
//
// A value object used by one thread at a time. The block carries no date.

#include <cstdint>

#include "Common/TLV/TLV.h"

class CCodeSignTlv : private CTLV {
public:
    enum TLV_TYPE
    {
        TLV_TYPE_COOKIE = 1,
        TLV_TYPE_CERT = 2,
        TLV_TYPE_IM_CERT = 3,
        TLV_TYPE_SIGNATURE = 6,
        // Chosen by the file-name table.
        TLV_TYPE_FILE_100 = 100,
        TLV_TYPE_FILE_101 = 101,
        TLV_TYPE_FILE_102 = 102,
        TLV_TYPE_FILE_103 = 103,
        TLV_TYPE_FILE_104 = 104,
        TLV_TYPE_FILE_106 = 106,
        TLV_TYPE_FILE_107 = 107,
        TLV_TYPE_FILE_108 = 108,
        TLV_TYPE_FILE_109 = 109,
        TLV_TYPE_FILE_110 = 110,
        TLV_TYPE_FILE_111 = 111,
        TLV_TYPE_FILE_112 = 112
    };

    // One row of the file-name table: a base name and its signature type.
    struct FileSignTuple {
        unsigned int type;
        const char* fileName;
    };

    static constexpr unsigned int COOKIE_LENGTH = 43;
    static constexpr unsigned int FILE_SIGN_TUPLE_COUNT = 16;
    // Every signer and verifier uses the same text.
    static const char ms_Cookie[COOKIE_LENGTH + 1];
    static const FileSignTuple ms_FileSignTuple[FILE_SIGN_TUPLE_COUNT];

    // A list holding the marker.
    CCodeSignTlv();
    ~CCodeSignTlv() override;
    CCodeSignTlv(const CCodeSignTlv&) = delete;
    CCodeSignTlv& operator=(const CCodeSignTlv&) = delete;

    // Appends the marker again.
    long AddCookie();
    // Empties the list and adds the marker.
    void Clear();

    // Serialises the list. length in: room; out: bytes written, or the size
    // needed with TLV_ERROR_INSUFFICIENT_BUFFER (a null buffer with length 0
    // is the size query).
    long GetCodeSignTlv(unsigned char* buffer, unsigned int& length) const;
    // Replaces the list by the attributes parsed from bytes; a failed parse
    // leaves it empty (without the marker, so it is then not valid).
    long SetCodeSignTlv(const unsigned char* bytes, unsigned int length);
    // Replaces the list by a copy of other's attributes.
    long SetCodeSignTlv(const CCodeSignTlv& other);

    // 0 when the first type-1 attribute is the marker. Absent:
    // TLV_ERROR_NO_ATTRIBUTE; longer than the marker and its NUL:
    // TLV_ERROR_INSUFFICIENT_BUFFER; any other text: TLV_ERROR_UNEXPECTED.
    long IsValid() const;

    // The first attribute of type 2, respectively 3. length in: room; out:
    // the value length, also with TLV_ERROR_INSUFFICIENT_BUFFER (a null
    // buffer with room 0 is the size query). Absent: TLV_ERROR_NO_ATTRIBUTE.
    long GetCert(unsigned char* buffer, unsigned int& length) const;
    long GetImCert(unsigned char* buffer, unsigned int& length) const;
    // Append an attribute of type 2, respectively 3. A value above 65535
    // bytes does not fit an attribute: TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long SetCert(const unsigned char* bytes, unsigned int length);
    long AddImCert(const unsigned char* bytes, unsigned int length);

    // The first attribute of the given type, read as GetCert does; fileName
    // plays no part.
    long GetSignature(const char* fileName, unsigned char* buffer, unsigned int& length,
                      unsigned int type) const;
    // A non-zero type appends an attribute of that type. Type 0 takes the
    // type from fileName's table row; a name not in the table appends
    // nothing and succeeds.
    long SetSignature(const char* fileName, const unsigned char* bytes, unsigned int length,
                      unsigned int type);

    // The block carries no date: TLV_ERROR_NOT_IMPLEMENTED.
    long GetDate(uint64_t& date) const;
    long SetDate(uint64_t date);

    // The type of the table row whose name equals the part of path after its
    // last "/", ignoring case; the first such row wins. A null path gives
    // TLV_ERROR_BAD_PARAMETER, no match TLV_ERROR_NO_ATTRIBUTE.
    static long GetTlvFileTypeFromFile(const char* path, unsigned int& type);

private:
    // An attribute value is at most 65535 bytes; a longer one is refused
    // rather than cut to its low 16 bits.
    long addValue(unsigned int type, const unsigned char* bytes, unsigned int length);
};
