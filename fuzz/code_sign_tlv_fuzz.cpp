// Signature blocks (CCodeSignTlv): a parsed block serialises back to its
// bytes, every accessor stays inside it and agrees on sizes, and a failed
// parse leaves an empty block that is not valid.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/TLV/CodeSignTlv.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

namespace {

// The size query and the copy agree; the copy never writes past its room.
void Read(long (*get)(const CCodeSignTlv&, unsigned char*, unsigned int&), const CCodeSignTlv& block)
{
    unsigned int size = 0;
    long rc = get(block, nullptr, size);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return;
    }
    std::vector<unsigned char> value(size);
    unsigned int room = size;
    if (get(block, value.data(), room) != 0 || room != size) {
        abort();
    }
    if (size > 0) {
        unsigned int shortRoom = size - 1;
        std::vector<unsigned char> small(shortRoom + 1);
        if (get(block, small.data(), shortRoom) != TLV_ERROR_INSUFFICIENT_BUFFER || shortRoom != size) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size > 0x20000) {
        return 0;
    }
    CCodeSignTlv block;
    const unsigned char* bytes = size != 0 ? data : reinterpret_cast<const unsigned char*>("");
    if (block.SetCodeSignTlv(bytes, static_cast<unsigned int>(size)) != 0) {
        unsigned int length = 0;
        if (block.GetCodeSignTlv(nullptr, length) != 0 || length != 0 || block.IsValid() == 0) {
            abort();
        }
        return 0;
    }

    unsigned int length = 0;
    long rc = block.GetCodeSignTlv(nullptr, length);
    std::vector<unsigned char> again(length);
    if ((rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) || length != size ||
        (length != 0 &&
         (block.GetCodeSignTlv(again.data(), length) != 0 || memcmp(again.data(), data, size) != 0))) {
        abort();
    }

    block.IsValid();
    Read([](const CCodeSignTlv& b, unsigned char* buffer,
            unsigned int& room) { return b.GetCert(buffer, room); },
         block);
    Read([](const CCodeSignTlv& b, unsigned char* buffer,
            unsigned int& room) { return b.GetImCert(buffer, room); },
         block);
    Read(
        [](const CCodeSignTlv& b, unsigned char* buffer, unsigned int& room) {
            return b.GetSignature(nullptr, buffer, room, CCodeSignTlv::TLV_TYPE_SIGNATURE);
        },
        block);

    CCodeSignTlv copy;
    if (copy.SetCodeSignTlv(block) != 0) {
        abort();
    }
    return 0;
}
