#pragma once
// The bytes of the IPC link that one read of the socket gave and the
// transport's read steps have not taken yet. The link reads whatever the
// socket holds (a burst, up to the largest frame) into it, and the header
// and body reads take their bytes from it in order, so that a burst of
// several frames costs one system call. Every byte is wiped as it is taken,
// and what is left is wiped when the buffer ends. Used by one thread.

#include <cstdint>
#include <memory>

class CIpcReadBuffer {
public:
    // Room for the largest frame (65535 bytes, header included) in one read.
    static constexpr uint32_t BUFFER_SIZE = 0x10000;

    CIpcReadBuffer();
    // Wipes what the buffer holds.
    ~CIpcReadBuffer();
    CIpcReadBuffer(const CIpcReadBuffer&) = delete;
    CIpcReadBuffer& operator=(const CIpcReadBuffer&) = delete;

    // Makes the buffer; IPCTRANSPORT_ERROR_MEMALLOC_FAILED (logged) when
    // memory ran out.
    long Allocate();

    // Where the next read of the socket goes, and how much it may take.
    unsigned char* Room();
    uint32_t RoomLength() const { return BUFFER_SIZE - m_end; }
    // count bytes were written at Room(); more than RoomLength() (or no
    // buffer) is refused with GLOBAL_ERROR_BAD_PARAMETER, unlogged (the
    // transport logs it with its own context), and nothing changes.
    long AddBytes(uint32_t count);

    // Bytes held and not taken yet.
    uint32_t HeldLength() const { return m_end - m_start; }
    // Copies up to count held bytes, oldest first, to target and wipes them
    // here; returns how many it copied. Once everything is taken the whole
    // buffer is room again.
    uint32_t TakeBytes(unsigned char* target, uint32_t count);

private:
    std::unique_ptr<unsigned char[]> m_buffer;
    uint32_t m_start;  // the first byte not taken yet
    uint32_t m_end;  // the end of what the reads wrote
};
