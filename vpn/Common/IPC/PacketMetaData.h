#pragma once
// What a datagram sender tells the UDP transport about one packet: the flow
// it belongs to and the traffic class (DiffServ code point and ECN bits) to
// mark it with. A record whose flow id and flow flags are both zero carries
// no marking. The transport only reads it; the sender owns it.

#include <cstdint>

struct CPacketMetaData {
    uint64_t m_flowId;
    uint32_t m_flowFlags;
    uint8_t m_trafficClass;
};
