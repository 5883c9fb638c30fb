#include "Common/ExtensibleStats.h"

#include <cstring>
#include <vector>

#include "include/ResultCodes.h"

CExtensibleStats::CExtensibleStats(long& result)
    : m_records(m_inline), m_count(0), m_capacity(INDEXED_COUNTERS), m_sorted(true)
{
    memset(m_slots, static_cast<int>(SLOT_FREE), sizeof(m_slots));
    result = 0;
}

CExtensibleStats::~CExtensibleStats() = default;

void CExtensibleStats::rebuildSlots()
{
    if (m_count > INDEXED_COUNTERS) {
        memset(m_slots, static_cast<int>(SLOT_SEARCH), sizeof(m_slots));
        return;
    }
    memset(m_slots, static_cast<int>(SLOT_FREE), sizeof(m_slots));
    for (size_t index = 0; index < m_count; ++index) {
        unsigned int slot = slotOf(m_records[index].key);
        while (m_slots[slot] != SLOT_FREE) {
            slot = (slot + 1) % KEY_SLOTS;
        }
        m_slots[slot] = static_cast<Slot>(index);
    }
}

void CExtensibleStats::reserveCounters(size_t count)
{
    if (count <= m_capacity) {
        return;
    }
    size_t capacity = m_capacity * 2 > count ? m_capacity * 2 : count;
    std::unique_ptr<Record[]> grown(new Record[capacity]);
    if (m_count != 0) {
        memcpy(grown.get(), m_records, m_count * sizeof(Record));
    }
    m_heap = std::move(grown);
    m_records = m_heap.get();
    m_capacity = capacity;
}

void CExtensibleStats::sortCounters()
{
    if (m_sorted) {
        return;
    }
    // Counters added in order are left where they are, and so is their
    // index.
    Record* const records = m_records;
    size_t inOrder = 1;
    while (inOrder < m_count && records[inOrder - 1].key < records[inOrder].key) {
        ++inOrder;
    }
    if (inOrder >= m_count) {
        m_sorted = true;
        return;
    }
    // Insertion sort of the rest: at most 64 counters here (a larger map is
    // always sorted). A counter below the first goes first at once, so the
    // step back needs no check for the start.
    for (size_t i = inOrder; i < m_count; ++i) {
        const Record moving = records[i];
        if (moving.key < records[0].key) {
            memmove(&records[1], &records[0], i * sizeof(Record));
            records[0] = moving;
            continue;
        }
        Record* at = &records[i];
        for (; at[-1].key > moving.key; --at) {
            at[0] = at[-1];
        }
        *at = moving;
    }
    m_sorted = true;
    memset(m_slots, static_cast<int>(SLOT_SEARCH), sizeof(m_slots));
}

size_t CExtensibleStats::lowerBound(uint32_t key) const
{
    size_t low = 0;
    size_t high = m_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (m_records[middle].key < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

const CExtensibleStats::Record* CExtensibleStats::searchCounter(uint32_t key) const
{
    size_t index = lowerBound(key);
    return (index < m_count && m_records[index].key == key) ? &m_records[index] : nullptr;
}

size_t CExtensibleStats::indexPastSlots(uint32_t key)
{
    if (m_count < INDEXED_COUNTERS) {
        // Only out of date since a sort.
        rebuildSlots();
        return indexFor(key);
    }
    const Record* found = findCounter(key);
    if (found != nullptr) {
        return static_cast<size_t>(found - m_records);
    }
    // Past the index the counters stay sorted, for the search.
    sortCounters();
    reserveCounters(m_count + 1);
    size_t index = lowerBound(key);
    memmove(&m_records[index + 1], &m_records[index], (m_count - index) * sizeof(Record));
    m_records[index] = Record{key, 0, 0};
    ++m_count;
    rebuildSlots();  // out of use from here on
    return index;
}

CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    if (this != &other) {
        m_count = 0;
        reserveCounters(other.m_count);
        if (other.m_count != 0) {
            memcpy(m_records, other.m_records, other.m_count * sizeof(Record));
        }
        m_count = other.m_count;
        m_sorted = other.m_sorted;
        memcpy(m_slots, other.m_slots, sizeof(m_slots));
    }
    return *this;
}

bool CExtensibleStats::ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    return findCounter(MakeKey(category, subCategory, type)) != nullptr;
}

void CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    const Record* found = findCounter(MakeKey(category, subCategory, type));
    if (found == nullptr) {
        return;
    }
    size_t index = static_cast<size_t>(found - m_records);
    memmove(&m_records[index], &m_records[index + 1], (m_count - index - 1) * sizeof(Record));
    --m_count;
    rebuildSlots();
}

void CExtensibleStats::Clear()
{
    m_heap.reset();
    m_records = m_inline;
    m_capacity = INDEXED_COUNTERS;
    m_count = 0;
    m_sorted = true;
    memset(m_slots, static_cast<int>(SLOT_FREE), sizeof(m_slots));
}

void CExtensibleStats::Aggregate()
{
    const uint32_t totalBase = MakeKey(STAT_CATEGORY_AGGREGATED, STAT_SUBCATEGORY_TOTAL, 0);

    // Read first, then written: adding a counter may move the others. The
    // totals of every type present in category 2 start from zero, so that a
    // second run gives the same totals; then each category-1 counter adds to
    // the total of its type.
    std::vector<Record> sources;
    std::vector<uint32_t> zeroed;
    for (size_t index = 0; index < m_count; ++index) {
        const Record& counter = m_records[index];
        if ((counter.key >> 24) == STAT_CATEGORY_AGGREGATED) {
            zeroed.push_back(totalBase | (counter.key & 0xFFFF));
        } else if ((counter.key >> 24) == STAT_CATEGORY_USER_VISIBLE) {
            sources.push_back(counter);
        }
    }
    for (uint32_t key : zeroed) {
        counterAt(key) = 0;
    }
    for (const Record& source : sources) {
        counterAt(totalBase | (source.key & 0xFFFF)) += source.value;
    }
}

long CExtensibleStats::sortedView(const unsigned char*& data, unsigned int& length)
{
    if (m_count > MAX_RECORDS) {
        data = nullptr;
        length = 0;
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    sortCounters();
    data = reinterpret_cast<const unsigned char*>(m_records);
    length = static_cast<unsigned int>(m_count) * RECORD_SIZE;
    return 0;
}

long CExtensibleStats::GetSerialized(unsigned char*& data, unsigned int& length)
{
    const unsigned char* records = nullptr;
    long rc = GetSerializedView(records, length);
    if (rc != 0) {
        data = nullptr;
        return rc;
    }
    if (!m_buffer) {
        m_buffer.reset(new unsigned char[MAX_RECORDS * RECORD_SIZE]());
    }
    if (length != 0) {
        memcpy(m_buffer.get(), records, length);
    }
    data = m_buffer.get();
    return 0;
}

long CExtensibleStats::DeSerialize(unsigned char* data, unsigned int length)
{
    return MergeSerialized(data, length);
}

bool CExtensibleStats::fillFromSorted(const unsigned char* data, unsigned int length)
{
    // The statistics object fills a new map from every message: copied and
    // indexed in one pass, without a lookup per record.
    const size_t count = length / RECORD_SIZE;
    if (count > INDEXED_COUNTERS) {
        return false;
    }
    memset(m_slots, static_cast<int>(SLOT_FREE), sizeof(m_slots));
    // Locals: the copies are byte stores, which may alias the members.
    Record* const records = m_records;
    Slot* const slots = m_slots;
    // Below every key, so that the first record needs no case of its own.
    int64_t previous = -1;
    bool ascending = true;
    for (size_t index = 0; index < count; ++index) {
        uint32_t key;
        unsigned long long value;
        memcpy(&key, data + index * RECORD_SIZE, 4);
        memcpy(&value, data + index * RECORD_SIZE + 8, 8);
        ascending &= static_cast<int64_t>(key) > previous;
        previous = key;
        records[index].key = key;
        records[index].reserved = 0;
        records[index].value = value;
        unsigned int slot = slotOf(key);
        while (slots[slot] != SLOT_FREE) {
            slot = (slot + 1) % KEY_SLOTS;
        }
        slots[slot] = static_cast<Slot>(index);
    }
    if (!ascending) {
        memset(m_slots, static_cast<int>(SLOT_FREE), sizeof(m_slots));
        return false;
    }
    m_count = count;
    m_sorted = true;
    return true;
}

long CExtensibleStats::MergeSerialized(const unsigned char* data, unsigned int length)
{
    // Both checks come before any record is read, so a refused buffer
    // leaves the map as it was.
    if (data == nullptr || length % RECORD_SIZE != 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (m_count == 0 && fillFromSorted(data, length)) {
        return 0;
    }
    // Records come sorted from a sender: each one is looked for right after
    // the counter of the previous one, so a map that already holds the
    // sender's counters (every message after the first) finds it there. The
    // cursor is read again only after an add, which may move the counters.
    const unsigned char* const end = data + length;
    Record* next = m_records;
    Record* stop = m_records + m_count;
    const unsigned char* at = data;
    // That usual case two records a step, while both keys are the next ones.
    const size_t given = length / RECORD_SIZE;
    for (size_t pairs = (given < m_count ? given : m_count) / 2; pairs != 0; --pairs) {
        uint32_t firstKey;
        uint32_t secondKey;
        memcpy(&firstKey, at, 4);
        memcpy(&secondKey, at + RECORD_SIZE, 4);
        if (next[0].key != firstKey || next[1].key != secondKey) {
            break;
        }
        unsigned long long firstValue;
        unsigned long long secondValue;
        memcpy(&firstValue, at + 8, 8);
        memcpy(&secondValue, at + RECORD_SIZE + 8, 8);
        next[0].value = firstValue;
        next[1].value = secondValue;
        next += 2;
        at += 2 * RECORD_SIZE;
    }
    for (; at != end; at += RECORD_SIZE) {
        uint32_t key;
        unsigned long long value;
        memcpy(&key, at, 4);
        memcpy(&value, at + 8, 8);
        if (next == stop || next->key != key) {
            size_t index = indexFor(key);  // may add one, moving the counters
            next = m_records + index;
            stop = m_records + m_count;
        }
        next->value = value;
        ++next;
    }
    return 0;
}
