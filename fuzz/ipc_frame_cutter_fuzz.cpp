// A byte stream as the IPC link reads it, in reads of sizes the input
// chooses: the cutter hands out exactly the frames a plain walk over the
// stream finds, in order and whole, stops at the first faulty header with
// that header's fault, and never hands out a frame that is not all in.
//
// Input: one byte of read-size seed, then the stream.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Common/IPC/IpcFrameCutter.h"
#include "Common/IPC/IpcMessage.h"
#include "support/FuzzSupport.h"

namespace {

uint32_t FrameLengthAt(const uint8_t* p) { return CIpcMessage::HEADER_LENGTH + (p[6] | (p[7] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size < 1 || size > 4 * CIpcFrameCutter::BUFFER_SIZE) {
        return 0;
    }
    uint32_t seed = data[0];
    const uint8_t* stream = data + 1;
    size_t length = size - 1;

    // The reference: frames found by walking the stream, then the fault or
    // the partial tail that ends it.
    size_t expectedOffset = 0;
    long expectedFault = 0;

    CIpcFrameCutter cutter;
    if (cutter.Allocate() != 0) {
        abort();
    }
    size_t fed = 0;
    while (expectedFault == 0) {
        // Reads of 1 to 256 bytes, or as much as there is room for.
        seed = seed * 1103515245u + 12345u;
        uint32_t want = (seed >> 24) == 0 ? cutter.RoomLength() : 1 + ((seed >> 16) & 0xFF);
        uint32_t count = static_cast<uint32_t>(std::min<size_t>({want, cutter.RoomLength(), length - fed}));
        if (count == 0) {
            break;
        }
        memcpy(cutter.Room(), stream + fed, count);
        if (cutter.AddBytes(count) != 0) {
            abort();
        }
        fed += count;
        for (;;) {
            bool work = cutter.HasWork();
            CIpcMessage* frame = nullptr;
            long rc = cutter.NextFrame(frame);
            if (rc != 0) {
                // The fault of the header the walk reaches next.
                if (!work || fed - expectedOffset < CIpcMessage::HEADER_LENGTH ||
                    rc != CIpcFrameCutter::CheckHeader(stream + expectedOffset) ||
                    memcmp(cutter.FaultyHeader(), stream + expectedOffset, CIpcMessage::HEADER_LENGTH) != 0) {
                    abort();
                }
                expectedFault = rc;
                break;
            }
            if (frame == nullptr) {
                if (work) {
                    abort();
                }
                break;
            }
            // The frame the walk finds next, whole and byte for byte.
            if (!work || fed - expectedOffset < CIpcMessage::HEADER_LENGTH ||
                CIpcFrameCutter::CheckHeader(stream + expectedOffset) != 0) {
                abort();
            }
            uint32_t frameLength = FrameLengthAt(stream + expectedOffset);
            if (frame->getFrameLength() != frameLength || fed - expectedOffset < frameLength ||
                memcmp(frame->getBytes(), stream + expectedOffset, frameLength) != 0) {
                abort();
            }
            expectedOffset += frameLength;
        }
        cutter.Compact();
        // What stays held is exactly the tail not handed out yet.
        if (expectedFault == 0 && cutter.RoomLength() != CIpcFrameCutter::BUFFER_SIZE - (fed - expectedOffset)) {
            abort();
        }
    }
    return 0;
}
