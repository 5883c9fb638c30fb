#pragma once
// A shell script or XML file whose first N bytes are signed, N being written
// in the file itself, followed by its signature block (CCodeSignTlv):
//
//   script  ... "BASH_BASE_SIZE=0x%08x" ...         | block bytes
//   XML     ... "VELMORA_QZ_BASE_SIZE=0x%08x" ...   | "<!--VELMORA_QZ_BASE64_SIGNATURE="
//                                                     base64 of the block, 76-character
//                                                     lines, "-->"
//
// Both kinds carry "VELMORA_QZ_TIMESTAMP=" (18 characters: 64-bit seconds
// since 1970 as "0x" and 16 hex digits) and "VELMORA_QZ_OBJNAME=" (64
// characters: the file name the signer gave the file, blank-padded). A field
// is the first occurrence of its name; its value is the fixed number of
// characters after the name, read up to the first blank. A signed length of
// 0 means the whole file.
//
// The file is outside input: every offset is checked against the loaded
// bytes. A value object used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "Common/ISignFileInterface.h"
#include "Common/TLV/CodeSignTlv.h"

class CSignFile : public ISignFileInterface {
public:
    enum SignFileType
    {
        SIGN_FILE_TYPE_NONE = 0,
        // Never recognised here: programs carry the platform's code signature.
        SIGN_FILE_TYPE_ELF = 1,
        SIGN_FILE_TYPE_BASH = 2,
        SIGN_FILE_TYPE_XML = 3
    };

    static const char m_szBashHeader_bash[];
    static const char m_szBashHeader_sh[];
    static const char m_szXmlHeader[];
    static const char m_szBashSizeVariable[];
    static const char m_szVelmoraQZBaseSizeVar[];
    static const char m_szVelmoraQZTimestampVar[];
    static const char m_szVelmoraQZObjnameVar[];
    // Part of the field set, but nothing reads or writes it.
    static const char m_szVelmoraQZSignatureVar[];
    static const char m_szVelmoraQZBase64SignatureVar[];
    static const char m_szXmlCommentPrefix[];
    static const char m_szXmlCommentPostfix[];
    // The values of an unsigned file.
    static const char m_szBashSizeVariableDefault[];
    static const char m_szVelmoraQZBaseSizeVarDefault[];
    static const char m_szVelmoraQZTimestampVarDefault[];
    static const char m_szVelmoraQZObjnameVarDefault[];

    static constexpr uint32_t SIZE_FIELD_WIDTH = 10;
    static constexpr uint32_t TIMESTAMP_FIELD_WIDTH = 18;
    static constexpr uint32_t OBJNAME_FIELD_WIDTH = 64;
    // Base64 line length of an XML file's block.
    static constexpr int BASE64_LINE_LENGTH = 76;

    CSignFile();
    ~CSignFile() override;
    CSignFile(const CSignFile&) = delete;
    CSignFile& operator=(const CSignFile&) = delete;

    // Loads the file and splits it into signed part and block. The signed
    // length is written back into its field as "0x%08x" before the signed
    // part is taken, so a signer must have written it in that form.
    // GLOBAL_ERROR_UNKNOWN for a file that is neither script nor XML or is
    // shorter than its signed length; GLOBAL_ERROR_UNEXPECTED for an XML
    // block without its comment wrapping or with bad Base64; the block
    // parser's code for a damaged block. A failure leaves nothing loaded.
    long Open(const char* path) override;
    // The signed part; GLOBAL_ERROR_NOT_INITIALIZED while nothing is loaded.
    long GetBinary(const unsigned char*& binary, uint32_t& length) const override;
    long GetTlv(CCodeSignTlv& block) const override;
    long SetTlv(const CCodeSignTlv& block) override;
    // Writes the signed part (with the fields as they now stand) followed by
    // the encoded block, replacing any block the file had.
    long Write(const char* path) override;

    // The fields of a loaded script or XML file (else GLOBAL_ERROR_UNKNOWN).
    // Once a file is open they are looked up in its signed part only: a
    // field outside it is not covered by the signature and is not believed.
    // Absent: GLOBAL_ERROR_BAD_HANDLE; a value that is not wholly hex or a
    // name longer than 64 characters: GLOBAL_ERROR_UNKNOWN.
    long SetTimestamp(uint64_t timestamp) override;
    long GetTimestamp(uint64_t& timestamp) const override;
    long SetObjname(const std::string& name) override;
    long GetObjname(std::string& name) const override;

    // Test a file on disk by its first 12 (script) or 15 (XML) bytes.
    static bool IsBashFile(const char* path);
    static bool IsXmlFile(const char* path);

    // The kind of the bytes by their header.
    static SignFileType GetFileType(const unsigned char* bytes, uint32_t length);

    // Frees the loaded file; both lengths become 0.
    void ClearPrivateData();

private:
    // Open's last step.
    long readSignatureBlock(SignFileType type, const char* path);
    // Drops the loaded file and resets the block to its marker.
    void unload();
    // The field's value: width characters after the first occurrence of name
    // that lies, value included, within the first limit bytes of the buffer.
    long findField(const char* name, uint32_t width, uint32_t limit, uint32_t& offset) const;
    long getStringValue(const char* name, uint32_t width, uint32_t limit, std::string& value) const;
    long setStringValue(const char* name, uint32_t width, uint32_t limit, const std::string& value);
    // Where fields may lie: the signed part once the file is open.
    uint32_t fieldLimit() const;
    long requireSignable(const char* operation) const;
    static bool isHeaderFile(const char* path, uint32_t readLength, SignFileType wanted);
    static long unwrapXmlBlock(const unsigned char* bytes, uint32_t length, std::string& decoded);

    // The whole file; null while nothing is loaded.
    std::unique_ptr<unsigned char[]> m_pFileBuffer;
    uint32_t m_uiFileLength;
    // N: the length of the signed part; 0 while nothing is loaded.
    uint32_t m_uiBinaryLength;
    CCodeSignTlv m_codeSignTlv;
};
