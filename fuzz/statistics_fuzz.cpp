// Statistics records: whole 16-byte records merge into the counters (later
// duplicates win), anything else changes nothing; the counters serialise
// back into records that read as the same counters. The same records are
// then replayed as changes (the reserved word picks add, set, remove, merge
// or serialise) on a second map, which must read like a std::map after each.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Common/ExtensibleStats.h"
#include "support/FuzzSupport.h"

namespace {

// Aborts unless the counters and the reference map agree on one key. The shifts set the key's
// layout: for 0x02010005, key >> 24 gives category 2, while the other two shifts keep the higher
// bits, which only the cast to the enum's type can drop.
void CheckAgainst(const CExtensibleStats& stats, const std::map<uint32_t, uint64_t>& reference, uint32_t key)
{
    StatCategory category = static_cast<StatCategory>(key >> 24);
    StatSubCategory subCategory = static_cast<StatSubCategory>(key >> 16);
    StatType type = static_cast<StatType>(key);
    auto found = reference.find(key);
    // An absent counter must read as 0, so the value alone cannot tell it from one stored as 0;
    // ContainsStat is compared as well for that reason.
    if (stats.ContainsStat(category, subCategory, type) != (found != reference.end()) ||
        stats.getStat(category, subCategory, type) != (found != reference.end() ? found->second : 0)) {
        abort();
    }
}

// Applies each record to the counters and to the reference map alike, then compares the key just
// touched. A tail shorter than a record is skipped: 40 bytes give the records at 0 and 16, and the
// last 8 are not read.
void ReplayAsChanges(const unsigned char* data, size_t size)
{
    long result = 0;
    CExtensibleStats stats(result);
    std::map<uint32_t, uint64_t> reference;
    for (size_t at = 0; at + CExtensibleStats::RECORD_SIZE <= size; at += CExtensibleStats::RECORD_SIZE) {
        uint32_t key = 0;
        uint32_t op = 0;
        uint64_t value = 0;
        // The fields are copied out because the input has no guaranteed alignment. They take the
        // host's byte order.
        memcpy(&key, data + at, 4);
        memcpy(&op, data + at + 4, 4);
        memcpy(&value, data + at + 8, 8);
        StatSubCategory subCategory = static_cast<StatSubCategory>(key >> 16);
        StatType type = static_cast<StatType>(key);
        switch (op % 5) {
            case 0:
                stats.AddStat(subCategory, type, value);
                // AddStat takes no category, so the record's own is replaced by the general one;
                // otherwise the check after the switch would look at a counter this step never
                // touched.
                key = CExtensibleStats::MakeKey(STAT_CATEGORY_GENERAL, subCategory, type);
                // A missing entry starts at 0 and the unsigned sum wraps at 64 bits, so AddStat
                // has to behave the same way on both counts.
                reference[key] += value;
                break;
            case 1:
                stats.SetUserVisibleStat(subCategory, type, value);
                key = CExtensibleStats::MakeKey(STAT_CATEGORY_USER_VISIBLE, subCategory, type);
                reference[key] = value;
                break;
            case 2:
                stats.RemoveStat(static_cast<StatCategory>(key >> 24), subCategory, type);
                // Erasing a missing key does nothing, so removing a counter that was never there
                // must pass as well.
                reference.erase(key);
                break;
            case 3: {
                // The reserved word is never zero here (3, 8, 13 and so on), so this also requires
                // that DeSerialize accepts a record whose reserved word is set.
                std::vector<unsigned char> record(data + at, data + at + CExtensibleStats::RECORD_SIZE);
                if (stats.DeSerialize(record.data(), CExtensibleStats::RECORD_SIZE) != 0) {
                    abort();
                }
                reference[key] = value;
                break;
            }
            default: {
                unsigned char* serialised = nullptr;
                unsigned int length = 0;
                long rc = stats.GetSerialized(serialised, length);
                // Above the record limit serialising has to fail; the output is then left unread
                // and the replay goes on.
                if (reference.size() > CExtensibleStats::MAX_RECORDS) {
                    if (rc == 0) {
                        abort();
                    }
                    break;
                }
                if (rc != 0 || length != reference.size() * CExtensibleStats::RECORD_SIZE) {
                    abort();
                }
                // A std::map iterates in ascending key order, so this also requires the records to
                // be written in that order. The reserved word between key and value is not
                // compared.
                for (const auto& counter : reference) {
                    uint32_t writtenKey = 0;
                    uint64_t writtenValue = 0;
                    memcpy(&writtenKey, serialised, 4);
                    memcpy(&writtenValue, serialised + 8, 8);
                    if (writtenKey != counter.first || writtenValue != counter.second) {
                        abort();
                    }
                    serialised += CExtensibleStats::RECORD_SIZE;
                }
                break;
            }
        }
        CheckAgainst(stats, reference, key);
    }
    // The check inside the loop sees only the key just changed; this last pass finds a change that
    // disturbed some other counter.
    for (const auto& counter : reference) {
        CheckAgainst(stats, reference, counter.first);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    long result = 0;
    CExtensibleStats stats(result);
    if (result != 0) {
        abort();
    }
    std::vector<unsigned char> bytes(data, data + size);
    ReplayAsChanges(bytes.data(), bytes.size());
    // Empty input is passed as a null pointer with length 0.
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
    // The second constructor reports through the same result variable. With no counters there is
    // nothing to read back, so the second object stays as constructed.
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
