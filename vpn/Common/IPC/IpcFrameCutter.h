#pragma once
// The read side of the IPC link's framing: bytes read from the stream go
// into one buffer with room for the largest frame, and whole frames are cut
// from it in order, each header judged as soon as its 26 bytes are in. A
// frame handed out is a view into the buffer, valid until compact() or the
// cutter's end; compact() moves a partial frame to the front and wipes
// everything behind it, the handed-out frames included. Used by one thread.

#include <cstdint>
#include <memory>

class CIpcMessage;

class CIpcFrameCutter {
public:
    // Holds the largest frame (65535 bytes, header included) whole.
    static constexpr uint32_t BUFFER_SIZE = 0x10000;
    static constexpr uint32_t MAX_FRAME_LENGTH = 0xFFFF;

    CIpcFrameCutter();
    // Wipes what the buffer holds.
    ~CIpcFrameCutter();
    CIpcFrameCutter(const CIpcFrameCutter&) = delete;
    CIpcFrameCutter& operator=(const CIpcFrameCutter&) = delete;

    // Makes the buffer; IPCTRANSPORT_ERROR_MEMALLOC_FAILED (logged) when
    // memory ran out.
    long Allocate();

    // Where the next read goes, and how much it may take.
    unsigned char* Room();
    uint32_t RoomLength() const { return BUFFER_SIZE - m_held; }
    // count bytes were written at Room(); more than RoomLength() is refused
    // (GLOBAL_ERROR_BAD_PARAMETER) and nothing changes. Unlogged, like the
    // faults below: the transport logs them with its own context.
    long AddBytes(uint32_t count);

    // The next whole frame: 0 with frame set; 0 with frame null when the
    // frame is not all in yet; the header's fault (CheckHeader) when it is
    // wrong, with FaultyHeader() pointing at it; nothing more is cut then.
    long NextFrame(CIpcMessage*& frame);
    // True while NextFrame has something to give: a whole frame, or the
    // fault of a header that is all in.
    bool HasWork() const;
    // Moves a partial frame to the front; wipes the rest.
    void Compact();
    // The header NextFrame refused.
    const unsigned char* FaultyHeader() const { return m_buffer.get() + m_start; }

    // IPCTRANSPORT_ERROR_BAD_ID_TAG for a foreign magic,
    // IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH for a header length other
    // than 26 or a frame over the largest, else 0.
    static long CheckHeader(const unsigned char* bytes);

private:
    std::unique_ptr<unsigned char[]> m_buffer;
    uint32_t m_held;  // bytes in the buffer
    uint32_t m_start;  // the first byte not yet handed out
};
