#include "Common/ExtensibleStats.h"

#include <algorithm>
#include <cstring>

#include "include/ResultCodes.h"

namespace {
const size_t kUsualCounters = 32;
}

static_assert(CExtensibleStats::MAX_RECORDS <= 64, "the key slots index at most 64 counters");

CExtensibleStats::CExtensibleStats(long& result) : m_slots() { result = 0; }

void CExtensibleStats::indexCounter(size_t index)
{
    unsigned int slot = slotOf(m_stats[index].first);
    while (m_slots[slot] != 0) {
        slot = (slot + 1) % KEY_SLOTS;
    }
    m_slots[slot] = static_cast<uint8_t>(index + 1);
}

void CExtensibleStats::rebuildSlots()
{
    memset(m_slots, 0, sizeof(m_slots));
    if (m_stats.size() > INDEXED_COUNTERS) {
        return;
    }
    for (size_t index = 0; index < m_stats.size(); ++index) {
        indexCounter(index);
    }
}

CExtensibleStats::~CExtensibleStats() = default;

size_t CExtensibleStats::lowerBound(uint32_t key) const
{
    // Branch-free halving: the map is a few dozen entries and is searched
    // for every counter read, where a mispredicted branch per step costs
    // more than the comparisons.
    const Counter* base = m_stats.data();
    size_t count = m_stats.size();
    if (count == 0) {
        return 0;
    }
    while (count > 1) {
        size_t half = count / 2;
        base = (base[half - 1].first < key) ? base + half : base;
        count -= half;
    }
    return static_cast<size_t>(base - m_stats.data()) + (base->first < key ? 1 : 0);
}

size_t CExtensibleStats::indexOf(uint32_t key, size_t hint)
{
    // Sorted input lands on the hinted slot or past the end.
    if (hint < m_stats.size() && m_stats[hint].first == key) {
        return hint;
    }
    if (m_stats.capacity() == 0) {
        // One allocation for the usual few dozen counters, not one per doubling.
        m_stats.reserve(kUsualCounters);
    }
    if (m_stats.empty() || m_stats.back().first < key) {
        // Written where it lives: a pair built aside is read back wider
        // than it was written, which stalls the copy.
        m_stats.emplace_back().first = key;
        if (m_stats.size() > INDEXED_COUNTERS) {
            memset(m_slots, 0, sizeof(m_slots));
        } else {
            indexCounter(m_stats.size() - 1);
        }
        return m_stats.size() - 1;
    }
    size_t index = lowerBound(key);
    if (m_stats[index].first != key) {
        m_stats.insert(m_stats.begin() + static_cast<std::ptrdiff_t>(index), Counter(key, 0));
        if (m_stats.size() > INDEXED_COUNTERS) {
            memset(m_slots, 0, sizeof(m_slots));
        } else {
            // The entries behind it moved up by one, and so do their slots
            // (a byte-wide loop of fixed length, which the compiler vectorises).
            const uint8_t moved = static_cast<uint8_t>(index);
            for (unsigned int slot = 0; slot < KEY_SLOTS; ++slot) {
                m_slots[slot] = static_cast<uint8_t>(m_slots[slot] + (m_slots[slot] > moved));
            }
            indexCounter(index);
        }
    }
    return index;
}

unsigned long long& CExtensibleStats::counterAt(uint32_t key) { return m_stats[indexOf(key, 0)].second; }

const CExtensibleStats::Counter* CExtensibleStats::searchCounter(uint32_t key) const
{
    size_t index = lowerBound(key);
    return (index < m_stats.size() && m_stats[index].first == key) ? &m_stats[index] : nullptr;
}

CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    if (this != &other) {
        m_stats = other.m_stats;
        memcpy(m_slots, other.m_slots, sizeof(m_slots));
    }
    return *this;
}

void CExtensibleStats::AddStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    counterAt(MakeKey(STAT_CATEGORY_GENERAL, subCategory, type)) += value;
}

void CExtensibleStats::AddUserVisibleStat(StatSubCategory subCategory, StatType type,
                                          unsigned long long value)
{
    counterAt(MakeKey(STAT_CATEGORY_USER_VISIBLE, subCategory, type)) += value;
}

void CExtensibleStats::SetUserVisibleStat(StatSubCategory subCategory, StatType type,
                                          unsigned long long value)
{
    counterAt(MakeKey(STAT_CATEGORY_USER_VISIBLE, subCategory, type)) = value;
}

bool CExtensibleStats::ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    return findCounter(MakeKey(category, subCategory, type)) != nullptr;
}

void CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    const Counter* counter = findCounter(MakeKey(category, subCategory, type));
    if (counter != nullptr) {
        m_stats.erase(m_stats.begin() + (counter - m_stats.data()));
        rebuildSlots();
    }
}

void CExtensibleStats::Clear()
{
    m_stats.clear();
    memset(m_slots, 0, sizeof(m_slots));
}

void CExtensibleStats::Aggregate()
{
    const uint32_t totalBase = MakeKey(STAT_CATEGORY_AGGREGATED, STAT_SUBCATEGORY_TOTAL, 0);

    // Read first, then written: inserting moves the entries. The totals of
    // every type present in category 2 start from zero, so that a second run
    // gives the same totals; then each category-1 counter adds to the total
    // of its type.
    std::vector<Counter> sources;
    std::vector<uint32_t> zeroed;
    for (const Counter& counter : m_stats) {
        if ((counter.first >> 24) == STAT_CATEGORY_AGGREGATED) {
            zeroed.push_back(totalBase | (counter.first & 0xFFFF));
        } else if ((counter.first >> 24) == STAT_CATEGORY_USER_VISIBLE) {
            sources.push_back(counter);
        }
    }
    for (uint32_t key : zeroed) {
        counterAt(key) = 0;
    }
    for (const Counter& source : sources) {
        counterAt(totalBase | (source.first & 0xFFFF)) += source.second;
    }
}

long CExtensibleStats::GetSerialized(unsigned char*& data, unsigned int& length)
{
    if (m_stats.size() > MAX_RECORDS) {
        data = nullptr;
        length = 0;
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    if (!m_buffer) {
        m_buffer.reset(new unsigned char[MAX_RECORDS * RECORD_SIZE]());
    }
    unsigned char* record = m_buffer.get();
    for (const auto& entry : m_stats) {
        const uint32_t key = entry.first;
        const uint32_t reserved = 0;
        const uint64_t value = entry.second;
        std::memcpy(record, &key, 4);
        std::memcpy(record + 4, &reserved, 4);
        std::memcpy(record + 8, &value, 8);
        record += RECORD_SIZE;
    }
    data = m_buffer.get();
    length = static_cast<unsigned int>(m_stats.size()) * RECORD_SIZE;
    return 0;
}

long CExtensibleStats::DeSerialize(unsigned char* data, unsigned int length)
{
    return MergeSerialized(data, length);
}

long CExtensibleStats::MergeSerialized(const unsigned char* data, unsigned int length)
{
    // Both checks come before any record is read, so a refused buffer
    // leaves the map as it was.
    if (data == nullptr || length % RECORD_SIZE != 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (m_stats.empty()) {
        m_stats.reserve(std::max<size_t>(length / RECORD_SIZE, kUsualCounters));
    }
    // Read once and again only after a change: the loop's stores would
    // otherwise make the compiler reload them for every record.
    Counter* counters = m_stats.data();
    size_t count = m_stats.size();
    size_t hint = 0;
    for (unsigned int offset = 0; offset < length; offset += RECORD_SIZE) {
        uint32_t key;
        uint64_t value;
        std::memcpy(&key, data + offset, 4);
        std::memcpy(&value, data + offset + 8, 8);
        // Records come sorted from a sender: each one is looked for right
        // after the slot of the previous one, and a map that already holds
        // the sender's counters (every message after the first) finds it
        // there without a call.
        if (hint < count && counters[hint].first == key) {
            counters[hint].second = value;
            ++hint;
            continue;
        }
        size_t index = indexOf(key, hint);  // may insert, moving the entries
        counters = m_stats.data();
        count = m_stats.size();
        counters[index].second = value;
        hint = index + 1;
    }
    return 0;
}
