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
    // (unsigned, wrapping). These three are defined here: a sender sets
    // every counter in turn, and a call per counter costs more than the add.
    void AddStat(StatSubCategory subCategory, StatType type, unsigned long long value)
    {
        counterAt(MakeKey(STAT_CATEGORY_GENERAL, subCategory, type)) += value;
    }
    // Category 1, increased or set.
    void AddUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value)
    {
        counterAt(MakeKey(STAT_CATEGORY_USER_VISIBLE, subCategory, type)) += value;
    }
    void SetUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value)
    {
        counterAt(MakeKey(STAT_CATEGORY_USER_VISIBLE, subCategory, type)) = value;
    }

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
    long GetSerializedView(const unsigned char*& data, unsigned int& length)
    {
        // A map in order (the usual sender's) is its wire form as it stands:
        // no call to make.
        if (m_sorted && m_count <= MAX_RECORDS) {
            data = reinterpret_cast<const unsigned char*>(m_records);
            length = static_cast<unsigned int>(m_count) * RECORD_SIZE;
            return 0;
        }
        return sortedView(data, length);
    }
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
    // serialised form itself. reserved is always zero. value is unsigned long
    // long, not uint64_t (unsigned long), and a key slot is not a character
    // type: neither kind of store may then alias m_count or m_records, so an
    // add reads them once instead of after every store.
    struct Record {
        uint32_t key;
        uint32_t reserved;
        unsigned long long value;
    };
    static_assert(sizeof(Record) == RECORD_SIZE, "a counter is stored as its wire record");

    // The counter for key, created at 0 when absent.
    unsigned long long& counterAt(uint32_t key)
    {
        size_t index = indexFor(key);  // first: adding one may move the counters
        return m_records[index].value;
    }
    // The index of key's counter, added at 0 when absent.
    size_t indexFor(uint32_t key)
    {
        if (m_count >= INDEXED_COUNTERS) {
            return indexPastSlots(key);
        }
        // One probe finds the key or the free slot where it goes.
        unsigned int slot = slotOf(key);
        for (; m_slots[slot] < SLOT_SEARCH; slot = (slot + 1) % KEY_SLOTS) {
            size_t held = static_cast<size_t>(m_slots[slot]);
            if (m_records[held].key == key) {
                return held;
            }
        }
        if (m_slots[slot] == SLOT_SEARCH) {
            return indexPastSlots(key);
        }
        // Appended; the order is put right only when it is needed. Written
        // field by field: a record built aside is read back wider than it
        // was written, which stalls the copy.
        size_t index = m_count++;
        Record& added = m_records[index];
        added.key = key;
        added.reserved = 0;
        added.value = 0;
        // Only marked: sortCounters looks at the order once, when needed.
        m_sorted = false;
        m_slots[slot] = static_cast<Slot>(index);
        return index;
    }
    // The same when the index cannot take it: it is out of date, or the map
    // holds INDEXED_COUNTERS or more (which are then kept sorted and searched).
    size_t indexPastSlots(uint32_t key);
    // GetSerializedView for a map to sort or refuse.
    long sortedView(const unsigned char*& data, unsigned int& length);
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
            Slot held = m_slots[slot];
            if (held < SLOT_SEARCH) {
                const Record* counter = &m_records[static_cast<size_t>(held)];
                if (counter->key == key) {
                    return counter;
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
    // A counter's index in m_records, or one of the two marks below.
    enum class Slot : uint8_t
    {};
    static constexpr Slot SLOT_FREE = static_cast<Slot>(0xFF);
    static constexpr Slot SLOT_SEARCH = static_cast<Slot>(0xFE);
    static_assert(INDEXED_COUNTERS < static_cast<size_t>(SLOT_SEARCH) && INDEXED_COUNTERS * 2 <= KEY_SLOTS,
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
    // True when m_records is known to be in ascending key order (an add
    // clears it without a look at the order).
    bool m_sorted;
    Slot m_slots[KEY_SLOTS];
    Record m_inline[INDEXED_COUNTERS];
    std::unique_ptr<Record[]> m_heap;
    // MAX_RECORDS records, made by the first GetSerialized and reused: a map
    // that only receives, or is sent through GetSerializedView, never needs one.
    std::unique_ptr<unsigned char[]> m_buffer;
};
