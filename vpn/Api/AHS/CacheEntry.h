#pragma once
// One remembered headend selection: the headends that answered with their
// metrics (in the order they were collected), when the selection was made,
// and which headends the run knew of. Both the selection run's results and
// the selection cache's table entries are this type; a value, copied
// between them.

#include <cstdint>
#include <string>
#include <vector>

#include "Api/AHS/HeadendRTT.h"

class CCacheEntry {
public:
    CCacheEntry();
    explicit CCacheEntry(const std::vector<CHeadendRTT>& headendList);

    void SetHeadendList(const std::vector<CHeadendRTT>& headendList) { m_headendList = headendList; }
    // Copies the list out; always 0.
    long GetHeadendList(std::vector<CHeadendRTT>& headendList) const;
    size_t GetListSize() const { return m_headendList.size(); }
    void AddHeadend(const CHeadendRTT& headend) { m_headendList.push_back(headend); }

    // Seconds since 1970; 0 means not yet stamped (the cache stamps it when
    // it stores the entry).
    void SetTimestamp(uint64_t timestamp) { m_timestamp = timestamp; }
    uint64_t GetTimestamp() const { return m_timestamp; }

    // Every known headend name lower-cased, each followed by ";".
    void SetKnownHeadends(const std::string& knownHeadends) { m_knownHeadends = knownHeadends; }
    std::string GetKnownHeadends() const { return m_knownHeadends; }

    // For logs: "headend list: ", a tab and the text of each headend, then "timestamp: " and the timestamp.
    std::string toString() const;

private:
    std::vector<CHeadendRTT> m_headendList;
    uint64_t m_timestamp;
    std::string m_knownHeadends;
};
