#pragma once
// Reads the headend-selection cache text into a CSelectionCache: one
// CCacheEntry per "SelectionEntry" (children "DNS", "HeadendRTTInfo" with
// "Headend" and "RTT", "KnownHeadends", "Expiration"), stored with
// CSelectionCache::AddEntry, so expired entries are dropped and a later
// entry with the same "DNS" replaces an earlier one. Attributes are ignored.
//
// Values are not reset between entries or headends: an element missing from
// an entry keeps the value read for the one before. An element's text is
// taken whole at its end tag, since the parser may deliver it in pieces.
//
// Runs on the thread that parses; the cache is not owned.

#include <cstdint>
#include <string>
#include <vector>

#include "Api/AHS/HeadendRTT.h"
#include "Common/Xml/XmlMgr.h"

class CSelectionCache;

class XmlAHSMgr : public XmlMgr {
public:
    explicit XmlAHSMgr(CSelectionCache& cache);
    ~XmlAHSMgr() override = default;
    XmlAHSMgr(const XmlAHSMgr&) = delete;
    XmlAHSMgr& operator=(const XmlAHSMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    void applyText();

    CSelectionCache& m_cache;
    // The element whose text is being gathered; empty between an end tag and the next start tag.
    std::string m_currentElement;
    std::string m_text;
    std::vector<CHeadendRTT> m_headendList;
    uint32_t m_rtt;
    uint64_t m_timestamp;
    std::string m_headend;
    std::string m_dns;
    std::string m_knownHeadends;
};
