#pragma once
// The agent's tunnel statistics: a map from a 32-bit key (category << 24 |
// subcategory << 16 | statistic type) to an unsigned 64-bit counter, and its
// wire form, a run of 16-byte records carried by the statistics message.
// A value object with no lock: the statistics object of the API calls it
// under its own lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

typedef uint8_t StatCategory;
typedef uint8_t StatSubCategory;
typedef uint16_t StatType;

// Categories in use.
const StatCategory STAT_CATEGORY_GENERAL = 0;  // AddStat
const StatCategory STAT_CATEGORY_USER_VISIBLE = 1;  // AddUserVisibleStat, SetUserVisibleStat
const StatCategory STAT_CATEGORY_AGGREGATED = 2;  // written by Aggregate
// The subcategory of the aggregated category that holds the per-type totals.
const StatSubCategory STAT_SUBCATEGORY_TOTAL = 7;

class CExtensibleStats {
public:
    // Wire record: key, 4 reserved bytes (zero), value; host byte order.
    static const unsigned int RECORD_SIZE = 16;
    // GetSerialized refuses more counters than fit its fixed buffer.
    static const unsigned int MAX_RECORDS = 64;

    explicit CExtensibleStats(long& result);
    ~CExtensibleStats();
    CExtensibleStats(const CExtensibleStats&) = delete;
    // Copies the counters only; each object keeps its own buffer.
    CExtensibleStats& operator=(const CExtensibleStats& other);

    // Category 0: the counter is created at 0 when absent, then increased
    // (unsigned, wrapping).
    void AddStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    // Category 1, increased or set.
    void AddUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    void SetUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);

    bool ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    // 0 when the key is absent. Defined here: a reader asks for every counter
    // in turn, and a call per counter costs more than the lookup itself.
    unsigned long long getStat(StatCategory category, StatSubCategory subCategory, StatType type) const
    {
        const Counter* counter = findCounter(MakeKey(category, subCategory, type));
        return counter == nullptr ? 0 : counter->second;
    }
    void RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type);
    void Clear();

    // Category 2 subcategory 7 type t becomes the sum of every category-1
    // counter of type t (0 for a type present only in category 2).
    void Aggregate();

    // data points into this object's own buffer, valid until the next call
    // or the object's destruction. More than 64 counters: data null, length
    // 0, GLOBAL_ERROR_BAD_PARAMETER.
    long GetSerialized(unsigned char*& data, unsigned int& length);
    // Merges records into the map (later duplicates win). A null buffer or a
    // length that is not a whole number of records changes nothing and gives
    // GLOBAL_ERROR_BAD_PARAMETER.
    long DeSerialize(unsigned char* data, unsigned int length);
    // The same, for records the caller may not change (a received message's).
    long MergeSerialized(const unsigned char* data, unsigned int length);

    static uint32_t MakeKey(StatCategory category, StatSubCategory subCategory, StatType type)
    {
        return (static_cast<uint32_t>(category) << 24) | (static_cast<uint32_t>(subCategory) << 16) |
               static_cast<uint32_t>(type);
    }

private:
    using Counter = std::pair<uint32_t, unsigned long long>;
    // The index of key's counter, created at 0 when absent. hint: where to
    // look first (the slot after the previous key keeps sorted input linear).
    size_t indexOf(uint32_t key, size_t hint);
    unsigned long long& counterAt(uint32_t key);
    // The first entry whose key is not below key (size() when none).
    size_t lowerBound(uint32_t key) const;
    const Counter* searchCounter(uint32_t key) const;
    // key's counter, null when absent: a probe of the key slots, inline;
    // a map past INDEXED_COUNTERS is searched instead.
    const Counter* findCounter(uint32_t key) const
    {
        if (m_stats.size() > INDEXED_COUNTERS) {
            return searchCounter(key);
        }
        for (unsigned int slot = slotOf(key);; slot = (slot + 1) % KEY_SLOTS) {
            unsigned int held = m_slots[slot];
            if (held == 0) {
                return nullptr;
            }
            if (m_stats[held - 1].first == key) {
                return &m_stats[held - 1];
            }
        }
    }

    // Sorted by key, one entry per key: at most a few dozen counters, read
    // and merged far more often than changed, so a flat array beats a tree.
    std::vector<Counter> m_stats;
    // Where each key sits in m_stats, by a hash of the key (open addressing,
    // 0 = free, else index + 1), so that reading a counter is one probe
    // instead of a search. Kept up to date by every change of m_stats, never
    // by a reader; with more counters than INDEXED_COUNTERS it is not used.
    static const unsigned int KEY_SLOTS = 128;
    static const unsigned int INDEXED_COUNTERS = 64;
    static unsigned int slotOf(uint32_t key) { return (key * 0x9E3779B1u) >> 25; }
    void indexCounter(size_t index);
    void rebuildSlots();
    uint8_t m_slots[KEY_SLOTS];
    // MAX_RECORDS records, made by the first GetSerialized and reused: a map
    // that only receives never needs one.
    std::unique_ptr<unsigned char[]> m_buffer;
};
