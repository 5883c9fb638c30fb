// Signed scripts and XML files (CSignFile): an input that opens yields a
// signed part that is a prefix of the file (the size field aside), fields
// that read inside it, and a file that, written back, opens into the same
// signed part and block. A failed open leaves nothing loaded.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/SignFile.h"
#include "Common/TLV/CodeSignTlv.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

namespace {

std::string Serialise(const CSignFile& file)
{
    CCodeSignTlv block;
    if (file.GetTlv(block) != 0) {
        abort();
    }
    unsigned int size = 0;
    long rc = block.GetCodeSignTlv(nullptr, size);
    if (rc == 0) {
        return "";
    }
    std::string bytes(size, '\0');
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER ||
        block.GetCodeSignTlv(reinterpret_cast<unsigned char*>(&bytes[0]), size) != 0) {
        abort();
    }
    return bytes;
}

std::string Binary(const CSignFile& file)
{
    const unsigned char* binary = nullptr;
    uint32_t length = 0;
    if (file.GetBinary(binary, length) != 0) {
        abort();
    }
    return std::string(reinterpret_cast<const char*>(binary), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size > 0x20000) {
        return 0;
    }
    static const std::string input = fuzzsupport::ScratchDir() + "/signed";
    static const std::string output = fuzzsupport::ScratchDir() + "/written";
    if (!fuzzsupport::WriteFile(input, data, size)) {
        abort();
    }

    CSignFile file;
    if (file.Open(input.c_str()) != 0) {
        const unsigned char* binary = nullptr;
        uint32_t length = 0;
        uint64_t timestamp = 0;
        if (file.GetBinary(binary, length) == 0 || file.GetTimestamp(timestamp) == 0) {
            abort();
        }
        return 0;
    }

    const std::string binary = Binary(file);
    if (binary.empty() || binary.size() > size) {
        abort();
    }
    // Only the size field (10 characters) may differ from the file.
    size_t differing = 0;
    for (size_t i = 0; i < binary.size(); ++i) {
        differing += binary[i] != static_cast<char>(data[i]) ? 1 : 0;
    }
    if (differing > CSignFile::SIZE_FIELD_WIDTH) {
        abort();
    }

    uint64_t timestamp = 0;
    std::string name;
    file.GetTimestamp(timestamp);
    if (file.GetObjname(name) == 0 && name.size() > CSignFile::OBJNAME_FIELD_WIDTH) {
        abort();
    }
    CCodeSignTlv block;
    if (file.GetTlv(block) != 0) {
        abort();
    }
    block.IsValid();

    const std::string blockBytes = Serialise(file);
    if (file.Write(output.c_str()) != 0) {
        return 0;  // a block too large for the limit
    }
    // The written file opens again whenever its signed part holds its own
    // size field (a field found only after the signed part is not written).
    CSignFile again;
    if (again.Open(output.c_str()) != 0) {
        const CSignFile::SignFileType type = CSignFile::GetFileType(
            reinterpret_cast<const unsigned char*>(binary.data()), static_cast<uint32_t>(binary.size()));
        const char* field = type == CSignFile::SIGN_FILE_TYPE_XML ? CSignFile::m_szVelmoraQZBaseSizeVar
                                                                  : CSignFile::m_szBashSizeVariable;
        size_t at = binary.find(field);
        if (type != CSignFile::SIGN_FILE_TYPE_NONE && at != std::string::npos &&
            at + strlen(field) + CSignFile::SIZE_FIELD_WIDTH <= binary.size()) {
            abort();
        }
        return 0;
    }
    if (Binary(again) != binary) {
        abort();
    }
    // A file without a block reads back with the marker alone.
    if (binary.size() != size && Serialise(again) != blockBytes) {
        abort();
    }
    return 0;
}
