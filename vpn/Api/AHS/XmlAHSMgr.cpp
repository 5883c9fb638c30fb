/*
 * Turns the parser's start, text and end calls into cache entries. Text gathers until an end tag
 * files it under the element's name; closing a headend element then appends its name and time to a
 * list, and closing a selection element hands that list and the other values to the cache.
 */
#include "Api/AHS/XmlAHSMgr.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "Api/AHS/CacheEntry.h"
#include "Api/AHS/SelectionCache.h"

namespace {

// The text's leading decimal number; 0 when there is none, the largest value when it is too large.
uint64_t ReadUnsigned(const std::string& text, uint64_t largest)
{
    errno = 0;
    const char* start = text.c_str();
    while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r') {
        ++start;
    }
    // strtoull would accept a minus sign and wrap "-1" to a huge number, so only a digit may start
    // the value.
    if (*start < '0' || *start > '9') {
        return 0;
    }
    unsigned long long value = std::strtoull(start, nullptr, 10);
    // Too large a number is clamped, not truncated: an RTT of 4294967296 becomes 4294967295, where
    // a plain cast would give 0.
    if (errno == ERANGE || value > largest) {
        return largest;
    }
    return value;
}

}  // namespace

XmlAHSMgr::XmlAHSMgr(CSelectionCache& cache) : m_cache(cache), m_rtt(0), m_timestamp(0) {}

void XmlAHSMgr::addElement(const std::string& name)
{
    m_currentElement = name;
    m_text.clear();
    if (name == CSelectionCache::SelectionEntry) {
        m_headendList.clear();
    }
}

void XmlAHSMgr::setElementValue(const std::string& text)
{
    // Drops the whitespace between an end tag and the next start tag.
    if (!m_currentElement.empty()) {
        m_text += text;
    }
}

void XmlAHSMgr::addAttribute(const std::string& /*name*/, const std::string& /*value*/) {}

void XmlAHSMgr::applyText()
{
    // An element without text keeps the value read before.
    if (m_text.empty()) {
        return;
    }
    if (m_currentElement == CSelectionCache::Headend) {
        m_headend = m_text;
    } else if (m_currentElement == CSelectionCache::RTT) {
        m_rtt = static_cast<uint32_t>(ReadUnsigned(m_text, std::numeric_limits<uint32_t>::max()));
    } else if (m_currentElement == CSelectionCache::Expiration) {
        m_timestamp = ReadUnsigned(m_text, std::numeric_limits<uint64_t>::max());
    } else if (m_currentElement == CSelectionCache::DNS) {
        m_dns = m_text;
    } else if (m_currentElement == CSelectionCache::KnownHeadends) {
        m_knownHeadends = m_text;
    }
}

void XmlAHSMgr::endElement(const std::string& name)
{
    // False for a parent closing after its children, since the last child's end tag cleared the
    // current name.
    if (name == m_currentElement) {
        applyText();
    }
    m_currentElement.clear();
    m_text.clear();

    if (name == CSelectionCache::HeadendRTTInfo) {
        m_headendList.emplace_back(m_headend, m_rtt);
    } else if (name == CSelectionCache::SelectionEntry) {
        CCacheEntry entry(m_headendList);
        entry.SetKnownHeadends(m_knownHeadends);
        entry.SetTimestamp(m_timestamp);
        // An expired entry is simply not stored.
        m_cache.AddEntry(entry, m_dns);
    }
}
