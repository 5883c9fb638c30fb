#pragma once
// One headend of a selection with its round-trip-time metric in
// milliseconds. A headend is named by its URL's host part (an IPv6 literal
// in brackets) followed by ":" and the port text when one is set. A value
// type, copied freely between threads.

#include <cstdint>
#include <string>

class CHeadendRTT {
public:
    CHeadendRTT(std::string headend, uint32_t rtt);

    std::string GetHeadend() const { return m_headend; }
    uint32_t GetRTT() const { return m_rtt; }
    // "headend: <name>, rtt: <metric>", for logs.
    std::string toString() const;

    // Orders by the metric alone; equal metrics are in no defined order.
    bool operator<(const CHeadendRTT& other) const { return m_rtt < other.m_rtt; }

private:
    std::string m_headend;
    uint32_t m_rtt;
};
