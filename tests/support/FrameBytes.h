#pragma once
// Hex texts and IPC frames for message tests. Expectations are written as
// hex with optional blanks ("52 4D 4C 56 1a00 ..."); received frames are
// made from bytes the way the IPC transport makes them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "support/HexText.h"

namespace framebytes {

// Bytes of a hex text; blanks are skipped. A malformed text fails the test.
std::vector<unsigned char> Hex(const std::string& text);
// The whole frame (header length + payload length bytes) as hex.
std::string FrameHex(const CIpcMessage& frame);

// A received frame built from raw bytes as the transport builds it: a
// frame with a payload through the received-bytes form of buildIpcMessage
// (so its checks apply), one whose header's two length fields add up to 26
// as a 26-byte header buffer viewed as a frame.
class ReceivedFrame {
public:
    explicit ReceivedFrame(const std::vector<unsigned char>& bytes);
    ~ReceivedFrame();
    ReceivedFrame(const ReceivedFrame&) = delete;
    ReceivedFrame& operator=(const ReceivedFrame&) = delete;

    // 0 when a frame exists; the builder's refusal otherwise.
    long result() const { return m_result; }
    const CIpcMessage& get() const;

private:
    long m_result;
    CIpcMessage* m_pBuilt;  // owned, destroyed with destroyIpcMessage
    alignas(8) unsigned char m_header[CIpcMessage::HEADER_LENGTH];
    bool m_bHeaderOnly;
};

// Owns a frame produced by a message and destroys it.
using FramePtr = CIpcMessagePtr;

// A frame for a test to write, its payload given as hex; a builder's refusal
// fails the test and gives an empty pointer.
FramePtr MakeFrame(uint8_t id, uint8_t type, const std::string& payloadHex, const CIpcResponseInfo& routing,
                   bool response = false);
// The same, routed to a requester token with optional request and tracker ids.
FramePtr MakeFrame(uint8_t id, uint8_t type, const std::string& payloadHex, uint64_t token,
                   uint32_t requestId = 0, uint32_t trackerId = 0, bool response = false);

}  // namespace framebytes
