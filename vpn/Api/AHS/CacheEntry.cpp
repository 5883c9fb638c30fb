/*
 * Holds a selection's headends and its timestamp, which both constructors start at 0; the list is
 * copied in and out, so callers may change theirs freely.
 */
#include "Api/AHS/CacheEntry.h"

CCacheEntry::CCacheEntry() : m_timestamp(0) {}

CCacheEntry::CCacheEntry(const std::vector<CHeadendRTT>& headendList)
    : m_headendList(headendList), m_timestamp(0)
{}

long CCacheEntry::GetHeadendList(std::vector<CHeadendRTT>& headendList) const
{
    headendList = m_headendList;
    return 0;
}

std::string CCacheEntry::toString() const
{
    std::string text = "headend list: ";
    for (const CHeadendRTT& headend : m_headendList) {
        text += "\t" + headend.toString();
    }
    text += "timestamp: " + std::to_string(m_timestamp);
    return text;
}
