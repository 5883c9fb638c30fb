/*
 * Turns messages into hex for comparison with expected wire bytes, and builds such expectations
 * from plain fields. FrameHexOf and FramePayloadHex both go through FrameBytesOf, which asks the
 * message for its frame, while PayloadHex serialises the attribute list without a frame. HeaderHex
 * and AttributeHex lay out their bytes by hand, so they do not use the message classes to encode
 * them.
 */
#include "support/MessageBytes.h"

#include <gtest/gtest.h>

#include "support/FrameBytes.h"

namespace msgbytes {

std::string PayloadHex(const CTLV& list)
{
    unsigned int length = 0;
    // A null buffer only asks for the size, so the insufficient-buffer code is an expected answer
    // here and length then sizes the real call.
    long rc = list.GetTLV(nullptr, length);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        ADD_FAILURE() << "size query failed: " << std::hex << rc;
        return "";
    }
    std::vector<unsigned char> bytes(length);
    if (length != 0) {
        EXPECT_EQ(list.GetTLV(bytes.data(), length), 0);
    }
    return hextext::ToHex(bytes);
}

std::vector<unsigned char> FrameBytesOf(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    long rc = message.getIpcMessage(frame);
    EXPECT_EQ(rc, 0);
    // Owned before the null check, so the frame is destroyed on every return; the bytes are copied
    // out first.
    framebytes::FramePtr owned(frame);
    if (frame == nullptr) {
        return {};
    }
    return std::vector<unsigned char>(frame->getBytes(), frame->getBytes() + frame->getFrameLength());
}

std::string FrameHexOf(const CIPCTLV& message) { return hextext::ToHex(FrameBytesOf(message)); }

std::string FramePayloadHex(const CIPCTLV& message)
{
    const std::string hex = FrameHexOf(message);
    // Two digits per byte: the 26-byte header takes 52 digits, and a frame without payload gives
    // "".
    const size_t headerDigits = 2 * CIpcMessage::HEADER_LENGTH;
    return hex.size() > headerDigits ? hex.substr(headerDigits) : "";
}

std::string HeaderHex(unsigned int payloadLength, unsigned char typeByte, unsigned char id, uint64_t token,
                      uint32_t requestId, uint32_t trackerId)
{
    std::vector<unsigned char> header = {'R', 'M', 'L', 'V', 26, 0};
    // Low byte first: a payload length of 300 (0x012C) becomes 2C 01.
    header.push_back(static_cast<unsigned char>(payloadLength & 0xFF));
    header.push_back(static_cast<unsigned char>(payloadLength >> 8));
    for (int i = 0; i < 8; ++i) {
        header.push_back(static_cast<unsigned char>(token >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) {
        header.push_back(static_cast<unsigned char>(requestId >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) {
        header.push_back(static_cast<unsigned char>(trackerId >> (8 * i)));
    }
    header.push_back(typeByte);
    header.push_back(id);
    return hextext::ToHex(header);
}

std::string AttributeHex(unsigned short type, const std::string& valueHex)
{
    // Two digits make one byte: type 5 with value "AABB" gives 00050002AABB.
    const size_t length = valueHex.size() / 2;
    const unsigned char header[] = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
                                    static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length)};
    return hextext::ToHex(header, sizeof(header)) + valueHex;
}

CIpcResponseInfo AgentRequest() { return CIpcResponseInfo(0x1122334455667788ULL, 0x2A, 0x03); }

}  // namespace msgbytes
