#pragma once
// The agent's tunnel statistics: a map from a 32-bit key (category << 24 |
// subcategory << 16 | statistic type) to an unsigned 64-bit counter, and its
// wire form, a run of 16-byte records carried by the statistics message.
// A value object with no lock: the statistics object of the API calls it
// under its own lock.

#include <cstddef>
#include <cstdint>
#include <memory>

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
        const Record* counter = findCounter(MakeKey(category, subCategory, type));
        return counter == nullptr ? 0 : counter->value;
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
    // The same records without the copy into that buffer, for a caller that
    // copies them at once (the statistics message): data points at the
    // counters themselves, valid until the map next changes.
    long GetSerializedView(const unsigned char*& data, unsigned int& length);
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
    // A counter as it travels: the array of counters, once sorted, is the
    // serialised form itself. reserved is always zero.
    struct Record {
        uint32_t key;
        uint32_t reserved;
        uint64_t value;
    };
    static_assert(sizeof(Record) == RECORD_SIZE, "a counter is stored as its wire record");

    // The counter for key, created at 0 when absent.
    uint64_t& counterAt(uint32_t key);
    // The index of key's counter, added at 0 when absent.
    size_t indexFor(uint32_t key);
    // The same when the index cannot take it: it is out of date, or the map
    // holds INDEXED_COUNTERS or more (which are then kept sorted and searched).
    size_t indexPastSlots(uint32_t key);
    // Puts the counters in ascending key order (they are appended as they
    // come, and only the wire form and a map past the index need the order).
    void sortCounters();
    // The first entry whose key is not below key (m_count when none); the
    // counters must be sorted.
    size_t lowerBound(uint32_t key) const;
    const Record* searchCounter(uint32_t key) const;
    // key's counter, null when absent: a probe of the key slots, inline.
    const Record* findCounter(uint32_t key) const
    {
        for (unsigned int slot = slotOf(key);; slot = (slot + 1) % KEY_SLOTS) {
            unsigned int held = m_slots[slot];
            if (held < SLOT_SEARCH) {
                if (m_records[held].key == key) {
                    return &m_records[held];
                }
                continue;
            }
            return held == SLOT_FREE ? nullptr : searchCounter(key);
        }
    }
    // Room for count counters: past the inline ones they move to the heap.
    void reserveCounters(size_t count);

    // Where each key sits in m_records, by a hash of the key (open
    // addressing), so that reading a counter is one probe instead of a
    // search. Kept up to date by every change of the counters, never by a
    // reader. Every slot holds SLOT_SEARCH while the index is not in use:
    // past INDEXED_COUNTERS counters, and after a sort until the next change
    // (so that a map sorted only to be sent and dropped never rebuilds it);
    // the counters are sorted then, and a reader searches them.
    static const unsigned int KEY_SLOTS = 128;
    static const unsigned int INDEXED_COUNTERS = MAX_RECORDS;
    static constexpr uint8_t SLOT_FREE = 0xFF;
    static constexpr uint8_t SLOT_SEARCH = 0xFE;
    static_assert(INDEXED_COUNTERS < SLOT_SEARCH && INDEXED_COUNTERS * 2 <= KEY_SLOTS,
                  "a slot holds any index, and the index stays at most half full");
    static unsigned int slotOf(uint32_t key) { return (key * 0x9E3779B1u) >> 25; }
    // Indexes every counter afresh, or marks the index unused past
    // INDEXED_COUNTERS.
    void rebuildSlots();
    // Fills an empty map from records in strictly ascending key order, the
    // form a sender writes; false (the map still empty) for any other input.
    bool fillFromSorted(const unsigned char* data, unsigned int length);

    // One entry per key, in the order added until sortCounters: a map holds
    // a few dozen counters, so they live in the object (no allocation to
    // build, fill or drop one) and only a larger map moves to m_heap.
    Record* m_records;
    size_t m_count;
    size_t m_capacity;
    // Whether m_records is in ascending key order.
    bool m_sorted;
    uint8_t m_slots[KEY_SLOTS];
    Record m_inline[INDEXED_COUNTERS];
    std::unique_ptr<Record[]> m_heap;
    // MAX_RECORDS records, made by the first GetSerialized and reused: a map
    // that only receives, or is sent through GetSerializedView, never needs one.
    std::unique_ptr<unsigned char[]> m_buffer;
};
