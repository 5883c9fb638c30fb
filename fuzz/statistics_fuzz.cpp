// Statistics records: whole 16-byte records merge into the counters (later
// duplicates win), anything else changes nothing; the counters serialise
// back into records that read as the same counters.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/ExtensibleStats.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    long result = 0;
    CExtensibleStats stats(result);
    if (result != 0) {
        abort();
    }
    std::vector<unsigned char> bytes(data, data + size);
    long rc =
        stats.DeSerialize(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned int>(bytes.size()));
    if (rc != 0) {
        return 0;
    }
    stats.Aggregate();
    unsigned char* serialised = nullptr;
    unsigned int length = 0;
    if (stats.GetSerialized(serialised, length) != 0) {
        return 0;  // more counters than one message carries
    }
    std::vector<unsigned char> copy(serialised, serialised + length);
    CExtensibleStats again(result);
    if (result != 0 || (!copy.empty() && again.DeSerialize(copy.data(), length) != 0)) {
        abort();
    }
    for (unsigned int offset = 0; offset + CExtensibleStats::RECORD_SIZE <= length;
         offset += CExtensibleStats::RECORD_SIZE) {
        uint32_t key = 0;
        memcpy(&key, copy.data() + offset, sizeof(key));
        StatCategory category = static_cast<StatCategory>(key >> 24);
        StatSubCategory subCategory = static_cast<StatSubCategory>(key >> 16);
        StatType type = static_cast<StatType>(key);
        if (stats.getStat(category, subCategory, type) != again.getStat(category, subCategory, type)) {
            abort();
        }
    }
    return 0;
}
