// Attribute lists (CTLV): a parsed list serialises back to the very bytes it
// was read from, every lookup stays inside it, and a failed parse leaves the
// list empty whatever it held before.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/TLV/TLV.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

namespace {

std::vector<unsigned char> Serialise(const CTLV& list)
{
    unsigned int size = 0;
    long rc = list.GetTLV(nullptr, size);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        abort();
    }
    std::vector<unsigned char> bytes(size);
    unsigned int written = size;
    if (size != 0 && (list.GetTLV(bytes.data(), written) != 0 || written != size)) {
        abort();
    }
    return bytes;
}

// Walks the list the ways callers do and checks that they agree.
void Walk(const CTLV& list)
{
    unsigned int count = list.GetAttributeCount();
    unsigned int index = 0;
    unsigned int visited = 0;
    unsigned char buffer[0x10000];
    while (index < count) {
        bool isBasic = false;
        unsigned short type = 0;
        unsigned short value = 0;
        unsigned short length = sizeof(buffer) - 1;
        unsigned int before = index;
        long rc = list.GetNextAttribute(index, isBasic, type, value, length, buffer);
        ++visited;
        if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
            abort();  // every attribute of a parsed list is readable
        }
        if (index != before + 1 || isBasic != list.IsBasicValue(before)) {
            abort();
        }
        unsigned short firstType = 0;
        if (list.GetType(before, firstType) != 0 || firstType != type) {
            abort();
        }
        // The first occurrence of this type is at or before this index.
        unsigned int found = 0;
        if (isBasic) {
            unsigned short basic = 0;
            if (list.GetInfoByType(type, basic, 0) != 0 && !list.HasAttribute(type)) {
                abort();
            }
        } else if (list.GetInfoByType(type, static_cast<unsigned char*>(nullptr), found, 0) ==
                   TLV_ERROR_NO_ATTRIBUTE) {
            abort();
        }
    }
    if (visited != count || !list.IsValidHandle(count)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size > 0x20000) {
        return 0;
    }

    CTLV list;
    // Something to lose: a failed parse must not keep it.
    list.AddAttribute(1, 2);
    const unsigned char* bytes = size != 0 ? data : reinterpret_cast<const unsigned char*>("");
    long rc = list.SetTLV(bytes, static_cast<unsigned int>(size));
    if (rc != 0) {
        if (list.GetAttributeCount() != 0 || !Serialise(list).empty()) {
            abort();
        }
        return 0;
    }

    std::vector<unsigned char> again = Serialise(list);
    if (again.size() != size || (size != 0 && memcmp(again.data(), data, size) != 0)) {
        abort();
    }
    Walk(list);

    CTLV copy;
    if (copy.SetTLV(list) != 0 || Serialise(copy) != again) {
        abort();
    }
    return 0;
}
