/*
 * Queues the bytes of socket reads until the transport's read steps take them. A read writes at
 * Room(), AddBytes moves m_end over what was written, and TakeBytes copies from m_start and wipes
 * the source. Allocate must have succeeded before Room() is used.
 */
#include "Common/IPC/IpcReadBuffer.h"

#include <cstring>
#include <new>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

CIpcReadBuffer::CIpcReadBuffer() : m_start(0), m_end(0) {}

CIpcReadBuffer::~CIpcReadBuffer()
{
    if (m_buffer) {
        SecureWipe(m_buffer.get() + m_start, m_end - m_start);
    }
}

long CIpcReadBuffer::Allocate()
{
    if (m_buffer) {
        return 0;
    }
    // Not zero-filled: only bytes a read wrote are ever taken.
    m_buffer.reset(new (std::nothrow) unsigned char[BUFFER_SIZE]);
    if (!m_buffer) {
        APPLOG_RETURN_CODE('E', "new", IPCTRANSPORT_ERROR_MEMALLOC_FAILED);
        return IPCTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    m_start = 0;
    m_end = 0;
    return 0;
}

unsigned char* CIpcReadBuffer::Room() { return m_buffer.get() + m_end; }

long CIpcReadBuffer::AddBytes(uint32_t count)
{
    if (!m_buffer || count > RoomLength()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_end += count;
    return 0;
}

uint32_t CIpcReadBuffer::TakeBytes(unsigned char* target, uint32_t count)
{
    // Asking for more than is held is no error: with 10 bytes held, a request for 26 copies 10 and
    // the caller comes back for 16.
    uint32_t taken = count < HeldLength() ? count : HeldLength();
    if (taken == 0) {
        return 0;
    }
    unsigned char* bytes = m_buffer.get() + m_start;
    memcpy(target, bytes, taken);
    SecureWipe(bytes, taken);
    m_start += taken;
    // Room grows back only here, when the buffer is empty; a partial take leaves RoomLength()
    // unchanged.
    if (m_start == m_end) {
        m_start = 0;
        m_end = 0;
    }
    return taken;
}
