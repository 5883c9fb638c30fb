#pragma once
// One frame of the local IPC link: a 26-byte little-endian header followed by
// the payload (the message's serialised attribute list).
//
//   0  4  magic "RMLV"
//   4  2  header length, always 26
//   6  2  payload length
//   8  8  requester token      } a copy of the message's
//  16  4  request id           } CIpcResponseInfo
//  20  4  tracker id           }
//  24  1  bits 0-4 message type, bit 7 set in a response
//  25  1  message id
//  26     payload
//
// A CIpcMessage is nothing but these bytes: a pointer to one is a pointer to
// the first header byte. Frames are made by the two buildIpcMessage forms or
// by copyIpcMessage and end in destroyIpcMessage; the only other frame is a
// payload-less one that a transport reads into a 26-byte header buffer and
// views through this class. A frame is used by one thread at a time.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/IpcMessageId.h"
#include "Common/Utility/FreeWith.h"

class CIpcMessage {
public:
    static constexpr uint16_t HEADER_LENGTH = 26;
    static constexpr uint32_t MAGIC = 0x564C4D52;  // "RMLV" read little-endian
    static constexpr uint32_t MAX_PAYLOAD_LENGTH = 0xFFFF;
    static constexpr uint8_t RESPONSE_FLAG = 0x80;
    static constexpr uint8_t TYPE_MASK = 0x1F;

    // A zero-filled frame for a payload of payloadLength bytes, with the
    // header filled from the arguments. Refuses an id above 255, a type above
    // 31 or a payload of 65536 bytes or more (GLOBAL_ERROR_BAD_PARAMETER,
    // out pointer untouched). The caller writes the payload and owns the frame.
    static long buildIpcMessage(CIpcMessage*& pFrame, uint32_t payloadLength, IPC_MESSAGE_ID id,
                                IPC_MESSAGE_TYPE type, const CIpcResponseInfo& responseInfo, bool isResponse);

    // A frame of totalSize bytes that starts with the source bytes, the rest
    // zero; a transport reads the body of a received frame into the rest.
    // The source must hold the whole header, its header length must be 26 and
    // totalSize must be 26 plus its payload length: a frame never claims
    // bytes it does not have. Refusals give GLOBAL_ERROR_BAD_PARAMETER.
    static long buildIpcMessage(CIpcMessage*& pFrame, const unsigned char* source, uint32_t sourceLength,
                                uint32_t totalSize);

    // A new frame holding a copy of this one (header and payload). A header
    // whose header length is not 26 is refused before anything is copied.
    long copyIpcMessage(CIpcMessage*& pCopy) const;

    // Zeroes the whole frame, then releases it. The frame may carry
    // credentials and keys.
    void destroyIpcMessage();

    uint32_t getMagic() const { return readU32(0); }
    uint16_t getHeaderLength() const { return readU16(4); }
    uint16_t getPayloadLength() const { return readU16(6); }
    uint64_t getRequesterToken() const { return readU32(8) | (static_cast<uint64_t>(readU32(12)) << 32); }
    uint32_t getRequestId() const { return readU32(16); }
    void setRequestId(uint32_t requestId) { writeU32(16, requestId); }
    uint32_t getTrackerId() const { return readU32(20); }
    void setTrackerId(uint32_t trackerId) { writeU32(20, trackerId); }
    uint8_t getTypeByte() const { return m_header[24]; }
    IPC_MESSAGE_TYPE getMessageType() const
    {
        return static_cast<IPC_MESSAGE_TYPE>(m_header[24] & TYPE_MASK);
    }
    bool isResponse() const { return (m_header[24] & RESPONSE_FLAG) != 0; }
    IPC_MESSAGE_ID getMessageId() const { return static_cast<IPC_MESSAGE_ID>(m_header[25]); }

    // Token and identifiers of bytes 8 to 23.
    void getResponseInfo(CIpcResponseInfo& responseInfo) const;

    // Header length (taken from the header) plus payload length.
    uint32_t getFrameLength() const { return static_cast<uint32_t>(getHeaderLength()) + getPayloadLength(); }
    const unsigned char* getBytes() const { return m_header; }
    unsigned char* getBytes() { return m_header; }
    // The payload starts right after the 26-byte header.
    const unsigned char* getPayload() const { return m_header + HEADER_LENGTH; }
    unsigned char* getPayload() { return m_header + HEADER_LENGTH; }

    CIpcMessage() = delete;
    CIpcMessage(const CIpcMessage&) = delete;
    CIpcMessage& operator=(const CIpcMessage&) = delete;

private:
    // size bytes, zero from offset zeroFrom on (bytes before it are written
    // by the caller).
    static CIpcMessage* allocateFrame(uint32_t size, uint32_t zeroFrom);

    uint16_t readU16(unsigned int offset) const
    {
        const unsigned char* p = m_header + offset;
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t readU32(unsigned int offset) const
    {
        const unsigned char* p = m_header + offset;
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    void writeU32(unsigned int offset, uint32_t value);

    unsigned char m_header[HEADER_LENGTH];
};

static_assert(sizeof(CIpcMessage) == CIpcMessage::HEADER_LENGTH, "a frame is its bytes");

// An owned frame, released through destroyIpcMessage, which wipes it first.
using CIpcMessagePtr = std::unique_ptr<CIpcMessage, FreeWith<&CIpcMessage::destroyIpcMessage>>;
