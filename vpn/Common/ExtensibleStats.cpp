#include "Common/ExtensibleStats.h"

#include <algorithm>
#include <cstring>

#include "include/ResultCodes.h"

CExtensibleStats::CExtensibleStats(long& result) : m_buffer(new unsigned char[MAX_RECORDS * RECORD_SIZE]())
{
    result = 0;
}

CExtensibleStats::~CExtensibleStats() = default;

size_t CExtensibleStats::indexOf(uint32_t key, size_t hint)
{
    auto begin = m_stats.begin() + static_cast<std::ptrdiff_t>(std::min(hint, m_stats.size()));
    if (begin != m_stats.begin() && (begin - 1)->first >= key) {
        begin = m_stats.begin();
    }
    auto it = std::lower_bound(begin, m_stats.end(), key,
                               [](const Counter& counter, uint32_t k) { return counter.first < k; });
    if (it == m_stats.end() || it->first != key) {
        it = m_stats.insert(it, Counter(key, 0));
    }
    return static_cast<size_t>(it - m_stats.begin());
}

unsigned long long& CExtensibleStats::counterAt(uint32_t key) { return m_stats[indexOf(key, 0)].second; }

std::vector<CExtensibleStats::Counter>::const_iterator CExtensibleStats::findKey(uint32_t key) const
{
    auto it = std::lower_bound(m_stats.begin(), m_stats.end(), key,
                               [](const Counter& counter, uint32_t k) { return counter.first < k; });
    return (it != m_stats.end() && it->first == key) ? it : m_stats.end();
}

CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    if (this != &other) {
        m_stats = other.m_stats;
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
    return findKey(MakeKey(category, subCategory, type)) != m_stats.end();
}

unsigned long long CExtensibleStats::getStat(StatCategory category, StatSubCategory subCategory,
                                             StatType type) const
{
    auto it = findKey(MakeKey(category, subCategory, type));
    return it == m_stats.end() ? 0 : it->second;
}

void CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    auto it = findKey(MakeKey(category, subCategory, type));
    if (it != m_stats.end()) {
        m_stats.erase(it);
    }
}

void CExtensibleStats::Clear() { m_stats.clear(); }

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
    // Both checks come before any record is read, so a refused buffer
    // leaves the map as it was.
    if (data == nullptr || length % RECORD_SIZE != 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    size_t hint = 0;
    for (unsigned int offset = 0; offset < length; offset += RECORD_SIZE) {
        uint32_t key;
        uint64_t value;
        std::memcpy(&key, data + offset, 4);
        std::memcpy(&value, data + offset + 8, 8);
        // Records come sorted from a sender: each search starts where the
        // previous record landed.
        hint = indexOf(key, hint);
        m_stats[hint].second = value;
    }
    return 0;
}
