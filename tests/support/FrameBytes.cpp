/*
 * Builds IPC frames for tests in two ways. ReceivedFrame starts from raw bytes and follows the
 * receiving side, while MakeFrame starts from header fields and a hex payload and lets
 * buildIpcMessage lay out the header. Hex and FrameHex convert between text and bytes, so frames
 * can be written and compared as hex. A ReceivedFrame destroys the frame it built, so a reference
 * from get() must not outlive it.
 */
#include "support/FrameBytes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace framebytes {

std::vector<unsigned char> Hex(const std::string& text)
{
    std::vector<unsigned char> out;
    // Holds the first digit of a pair, or -1 between pairs. Blanks are skipped without touching
    // it, so "0 1" still gives the single byte 01.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(c))) {
            ADD_FAILURE() << "not a hex digit in \"" << text << "\"";
            return out;
        }
        int nibble = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
        if (high < 0) {
            high = nibble;
        } else {
            // For "2A", high is 2 and nibble is 10, which gives 2 << 4 | 10 = 42.
            out.push_back(static_cast<unsigned char>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) {
        ADD_FAILURE() << "odd number of hex digits in \"" << text << "\"";
    }
    return out;
}

std::string FrameHex(const CIpcMessage& frame)
{
    return hextext::ToHex(frame.getBytes(), frame.getFrameLength());
}

ReceivedFrame::ReceivedFrame(const std::vector<unsigned char>& bytes)
    : m_result(0), m_pBuilt(nullptr), m_header{}, m_bHeaderOnly(false)
{
    // The transport serves a frame whose two length fields add up to 26 from
    // its header buffer, without a second read.
    if (bytes.size() == CIpcMessage::HEADER_LENGTH &&
        (bytes[4] | bytes[5] << 8) + (bytes[6] | bytes[7] << 8) == CIpcMessage::HEADER_LENGTH) {
        // The lengths are read low byte first: 1A 00 and 00 00 give 26 + 0. No frame is built
        // here, so m_pBuilt stays null and get() must read from m_header.
        memcpy(m_header, bytes.data(), bytes.size());
        m_bHeaderOnly = true;
        return;
    }
    // As the transport does: the frame is built around the header, then the
    // body is read into it.
    uint32_t total = static_cast<uint32_t>(bytes.size());
    // With 40 bytes, 26 go in as the header, the total is 40 and 14 are copied afterwards. With 10
    // bytes, all 10 go in as the header and the stated total is 11, one more than was handed over,
    // and nothing is left to copy.
    uint32_t headerPart = total < CIpcMessage::HEADER_LENGTH ? total : CIpcMessage::HEADER_LENGTH;
    m_result = CIpcMessage::buildIpcMessage(m_pBuilt, bytes.data(), headerPart,
                                            total > headerPart ? total : headerPart + 1);
    if (m_result == 0) {
        memcpy(m_pBuilt->getBytes() + headerPart, bytes.data() + headerPart, total - headerPart);
    }
}

ReceivedFrame::~ReceivedFrame()
{
    // Null for a frame served from m_header.
    if (m_pBuilt != nullptr) {
        m_pBuilt->destroyIpcMessage();
    }
}

const CIpcMessage& ReceivedFrame::get() const
{
    if (m_bHeaderOnly) {
        return *reinterpret_cast<const CIpcMessage*>(m_header);
    }
    EXPECT_NE(m_pBuilt, nullptr) << "no frame was built (result " << std::hex << m_result << ")";
    return *m_pBuilt;
}

FramePtr MakeFrame(uint8_t id, uint8_t type, const std::string& payloadHex, const CIpcResponseInfo& routing,
                   bool response)
{
    std::vector<unsigned char> payload = Hex(payloadHex);
    CIpcMessage* frame = nullptr;
    EXPECT_EQ(0, CIpcMessage::buildIpcMessage(frame, static_cast<uint32_t>(payload.size()),
                                              static_cast<IPC_MESSAGE_ID>(id),
                                              static_cast<IPC_MESSAGE_TYPE>(type), routing, response));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (frame != nullptr && !payload.empty()) {
        memcpy(frame->getPayload(), payload.data(), payload.size());
    }
    return FramePtr(frame);
}

FramePtr MakeFrame(uint8_t id, uint8_t type, const std::string& payloadHex, uint64_t token,
                   uint32_t requestId, uint32_t trackerId, bool response)
{
    return MakeFrame(id, type, payloadHex, CIpcResponseInfo(token, requestId, trackerId), response);
}

}  // namespace framebytes
