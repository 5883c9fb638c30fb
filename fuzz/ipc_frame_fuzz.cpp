// Received IPC frames as the transport makes them: the 26-byte header is
// checked before a frame is allocated, the body read into the rest, and the
// message base parses the payload. A parsed message rebuilds a frame that
// carries the same routing, type, id and payload bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/IPCTLV.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size < CIpcMessage::HEADER_LENGTH || size > CIpcMessage::HEADER_LENGTH + 0xFFFF) {
        return 0;
    }

    // The transport reads the header first, refuses a foreign magic, then
    // sizes the frame from the header.
    if (static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) !=
            (CIpcMessage::MAGIC & 0xFFFFFF) ||
        data[3] != (CIpcMessage::MAGIC >> 24)) {
        return 0;
    }
    uint32_t payloadLength = static_cast<uint32_t>(data[6]) | (static_cast<uint32_t>(data[7]) << 8);
    uint32_t total = CIpcMessage::HEADER_LENGTH + payloadLength;
    CIpcMessage* built = nullptr;
    long rc = CIpcMessage::buildIpcMessage(built, data, CIpcMessage::HEADER_LENGTH, total);
    if (rc != 0) {
        return 0;
    }
    fuzzsupport::FramePtr frame(built);
    if (frame->getFrameLength() != total) {
        abort();
    }
    // The transport hands on whole frames only; bytes past the frame belong
    // to the next one.
    if (size - CIpcMessage::HEADER_LENGTH < payloadLength) {
        return 0;
    }
    memcpy(frame->getPayload(), data + CIpcMessage::HEADER_LENGTH, payloadLength);

    CIpcMessage* copied = nullptr;
    if (frame->copyIpcMessage(copied) != 0) {
        abort();
    }
    fuzzsupport::FramePtr copy(copied);
    if (memcmp(copy->getBytes(), frame->getBytes(), total) != 0) {
        abort();
    }

    long result = 0;
    CIPCTLV message(result, *frame);
    if (result != 0) {
        if (message.GetAttributeCount() != 0) {
            abort();
        }
        return 0;
    }
    CIpcMessage* rebuiltFrame = nullptr;
    if (message.getIpcMessage(rebuiltFrame) != 0) {
        abort();
    }
    fuzzsupport::FramePtr rebuilt(rebuiltFrame);
    // The response bit and the unused type bits are not kept by a parsed message.
    const unsigned char* a = frame->getBytes();
    const unsigned char* b = rebuilt->getBytes();
    if (rebuilt->getFrameLength() != total || memcmp(a, b, 24) != 0 ||
        b[24] != (a[24] & CIpcMessage::TYPE_MASK) || a[25] != b[25] ||
        memcmp(a + CIpcMessage::HEADER_LENGTH, b + CIpcMessage::HEADER_LENGTH, payloadLength) != 0) {
        abort();
    }
    return 0;
}
