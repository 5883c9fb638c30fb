#pragma once
// Wire bytes of whole messages for the message-catalogue tests: the
// serialised attribute list, the frame of a message, a frame header made
// from its fields, and the parse of a message's own frame.

#include <cstdint>
#include <string>
#include <vector>

#include "Common/TLV/IPCTLV.h"

namespace msgbytes {

// Upper-case hex of the list's serialised attributes.
std::string PayloadHex(const CTLV& list);
// The frame the message builds (a test failure and an empty vector if none).
std::vector<unsigned char> FrameBytesOf(const CIPCTLV& message);
std::string FrameHexOf(const CIPCTLV& message);
// The payload of that frame alone, after the 26-byte header ("" if none).
std::string FramePayloadHex(const CIPCTLV& message);
// A 26-byte header as hex: magic, 26, the payload length, the routing
// fields, the type byte and the id, little-endian as on the wire.
std::string HeaderHex(unsigned int payloadLength, unsigned char typeByte, unsigned char id,
                      uint64_t token = 0, uint32_t requestId = 0, uint32_t trackerId = 0);
// One length-form attribute as hex: type and length (big-endian), value.
std::string AttributeHex(unsigned short type, const std::string& valueHex);
// A request received from the agent, with routing to copy into a reply.
CIpcResponseInfo AgentRequest();

}  // namespace msgbytes
