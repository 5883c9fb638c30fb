/*
 * Builds, copies and destroys the frames that travel over the IPC link. A frame is one heap block
 * of unsigned char viewed as a CIpcMessage, so the size of a frame is not in its type but in its
 * two header length fields. The build and copy methods therefore check those lengths before they
 * allocate, and get their memory from allocateFrame. The out pointer is set as the last step
 * before success, so a failed call leaves it as it was. destroyIpcMessage ends a frame and sizes
 * its wipe from the same header fields.
 */
#include "Common/IPC/IpcMessage.h"

#include <cstring>
#include <new>

#include "Common/IPC/IpcResponseInfo.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

namespace {

// A header field, little-endian.
template <typename T>
void writeLE(unsigned char* p, T value)
{
    // Shifting instead of copying memory makes the byte order independent of the host: MAGIC,
    // 0x564C4D52, becomes 52 4D 4C 56. The widening to 64 bits keeps the shift in range for the
    // 8-byte token, whose last shift is 56.
    for (size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
    }
}

}  // namespace

CIpcMessage* CIpcMessage::allocateFrame(uint32_t size, uint32_t zeroFrom)
{
    unsigned char* bytes = new (std::nothrow) unsigned char[size];
    if (bytes == nullptr) {
        return nullptr;
    }
    // Equal values mean that the caller overwrites the whole block: copyIpcMessage passes size
    // twice and skips the fill.
    if (zeroFrom < size) {
        memset(bytes + zeroFrom, 0, size - zeroFrom);
    }
    return reinterpret_cast<CIpcMessage*>(bytes);
}

void CIpcMessage::writeU32(unsigned int offset, uint32_t value)
{
    writeLE<uint32_t>(m_header + offset, value);
}

void CIpcMessage::getResponseInfo(CIpcResponseInfo& responseInfo) const
{
    responseInfo.SetRequesterToken(getRequesterToken());
    responseInfo.SetRequestId(getRequestId());
    responseInfo.SetTrackerId(getTrackerId());
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& pFrame, uint32_t payloadLength, IPC_MESSAGE_ID id,
                                  IPC_MESSAGE_TYPE type, const CIpcResponseInfo& responseInfo,
                                  bool isResponse)
{
    // The payload limit also protects the cast to 16 bits below: a length of 65536 would be stored
    // as 0.
    if (id > MESSAGE_ID_MAX || type > MESSAGE_TYPE_MAX || payloadLength > MAX_PAYLOAD_LENGTH) {
        APPLOG_DEBUG('E', "Invalid IPC message: id %u, type %u, size %u (max %u)",
                     static_cast<unsigned int>(id), static_cast<unsigned int>(type), payloadLength,
                     MAX_PAYLOAD_LENGTH);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Every header byte is written below.
    CIpcMessage* frame = allocateFrame(HEADER_LENGTH + payloadLength, HEADER_LENGTH);
    if (frame == nullptr) {
        APPLOG_RETURN_CODE('E', "new", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    unsigned char* h = frame->m_header;
    writeLE<uint32_t>(h + 0, MAGIC);
    writeLE<uint16_t>(h + 4, HEADER_LENGTH);
    writeLE<uint16_t>(h + 6, static_cast<uint16_t>(payloadLength));
    writeLE<uint64_t>(h + 8, responseInfo.GetRequesterToken());
    writeLE<uint32_t>(h + 16, responseInfo.GetRequestId());
    writeLE<uint32_t>(h + 20, responseInfo.GetTrackerId());
    // Type and direction share one byte: type 3 is stored as 0x03 in a request and as 0x83 in a
    // response.
    h[24] = static_cast<unsigned char>(static_cast<unsigned int>(type) | (isResponse ? RESPONSE_FLAG : 0u));
    h[25] = static_cast<unsigned char>(id);
    pFrame = frame;
    return 0;
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& pFrame, const unsigned char* source, uint32_t sourceLength,
                                  uint32_t totalSize)
{
    // A total equal to the source length is refused too, so this form makes no payload-less frame
    // from a bare 26-byte header; the transport hands such a message on from its own header
    // buffer.
    if (source == nullptr || sourceLength == 0 || totalSize <= sourceLength) {
        APPLOG_DEBUG('E', "Invalid received IPC message: source %s, length %u, total size %u",
                     source == nullptr ? "NULL" : "given", sourceLength, totalSize);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    // Checked before anything is copied: destroyIpcMessage and every reader
    // size the frame from these two header fields, so a header that does not
    // describe exactly totalSize bytes would send them past the allocation.
    if (sourceLength < HEADER_LENGTH) {
        APPLOG_DEBUG('E', "Received IPC message shorter than its header: %u bytes", sourceLength);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The lengths are read from the raw bytes, low byte first, because no frame exists yet: 1A 00
    // gives 26.
    uint32_t headerLength = static_cast<uint32_t>(source[4] | (source[5] << 8));
    uint32_t payloadLength = static_cast<uint32_t>(source[6] | (source[7] << 8));
    // With a payload length of 10 the one total accepted is 36.
    if (headerLength != HEADER_LENGTH || totalSize != HEADER_LENGTH + payloadLength) {
        APPLOG_DEBUG('E', "Invalid received IPC message: header length %u, payload length %u, total size %u",
                     headerLength, payloadLength, totalSize);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    CIpcMessage* frame = allocateFrame(totalSize, sourceLength);
    if (frame == nullptr) {
        APPLOG_RETURN_CODE('E', "new", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    memcpy(frame->m_header, source, sourceLength);
    pFrame = frame;
    return 0;
}

long CIpcMessage::copyIpcMessage(CIpcMessage*& pCopy) const
{
    // A header length other than 26 would make the copy's size and the
    // original's disagree; refuse before reading past the header.
    if (getHeaderLength() != HEADER_LENGTH) {
        APPLOG_DEBUG('E', "Invalid IPC message header length %u",
                     static_cast<unsigned int>(getHeaderLength()));
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    uint32_t size = HEADER_LENGTH + static_cast<uint32_t>(getPayloadLength());
    // The fill is skipped, since the copy below writes the block from its first byte to its last.
    CIpcMessage* copy = allocateFrame(size, size);
    if (copy == nullptr) {
        APPLOG_RETURN_CODE('E', "new", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    memcpy(copy->m_header, m_header, size);
    pCopy = copy;
    return 0;
}

void CIpcMessage::destroyIpcMessage()
{
    unsigned char* bytes = m_header;
    // The length is read as an argument, before the wipe clears the header fields it comes from.
    // The block was allocated as unsigned char[], so it is released through a pointer of that
    // type; a view of a buffer that allocateFrame did not make must not come here.
    SecureWipe(bytes, getFrameLength());
    delete[] bytes;
}
