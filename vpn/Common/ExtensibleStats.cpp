#include "Common/ExtensibleStats.h"

#include <cstring>

#include "include/ResultCodes.h"

CExtensibleStats::CExtensibleStats(long& result) : m_buffer(new unsigned char[MAX_RECORDS * RECORD_SIZE]())
{
    result = 0;
}

CExtensibleStats::~CExtensibleStats() = default;

CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    if (this != &other) {
        m_stats = other.m_stats;
    }
    return *this;
}

void CExtensibleStats::AddStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    m_stats[MakeKey(STAT_CATEGORY_GENERAL, subCategory, type)] += value;
}

void CExtensibleStats::AddUserVisibleStat(StatSubCategory subCategory, StatType type,
                                          unsigned long long value)
{
    m_stats[MakeKey(STAT_CATEGORY_USER_VISIBLE, subCategory, type)] += value;
}

void CExtensibleStats::SetUserVisibleStat(StatSubCategory subCategory, StatType type,
                                          unsigned long long value)
{
    m_stats[MakeKey(STAT_CATEGORY_USER_VISIBLE, subCategory, type)] = value;
}

bool CExtensibleStats::ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    return m_stats.find(MakeKey(category, subCategory, type)) != m_stats.end();
}

unsigned long long CExtensibleStats::getStat(StatCategory category, StatSubCategory subCategory,
                                             StatType type) const
{
    auto it = m_stats.find(MakeKey(category, subCategory, type));
    return it == m_stats.end() ? 0 : it->second;
}

void CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    m_stats.erase(MakeKey(category, subCategory, type));
}

void CExtensibleStats::Clear() { m_stats.clear(); }

void CExtensibleStats::Aggregate()
{
    const uint32_t totalBase = MakeKey(STAT_CATEGORY_AGGREGATED, STAT_SUBCATEGORY_TOTAL, 0);

    // Zero first so that a second run gives the same totals. The keys made
    // here are category 2 themselves; std::map keeps iterators valid across
    // insertion, and they only zero themselves again when reached.
    for (auto it = m_stats.begin(); it != m_stats.end(); ++it) {
        if ((it->first >> 24) == STAT_CATEGORY_AGGREGATED) {
            m_stats[totalBase | (it->first & 0xFFFF)] = 0;
        }
    }
    for (auto it = m_stats.begin(); it != m_stats.end(); ++it) {
        if ((it->first >> 24) == STAT_CATEGORY_USER_VISIBLE) {
            m_stats[totalBase | (it->first & 0xFFFF)] += it->second;
        }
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
    for (unsigned int offset = 0; offset < length; offset += RECORD_SIZE) {
        uint32_t key;
        uint64_t value;
        std::memcpy(&key, data + offset, 4);
        std::memcpy(&value, data + offset + 8, 8);
        m_stats[key] = value;
    }
    return 0;
}
