#include "Common/IPC/IpcFrameCutter.h"

#include <cstring>
#include <new>

#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

static_assert(CIpcFrameCutter::BUFFER_SIZE >= CIpcFrameCutter::MAX_FRAME_LENGTH,
              "a frame always fits the buffer");

CIpcFrameCutter::CIpcFrameCutter() : m_held(0), m_start(0) {}

CIpcFrameCutter::~CIpcFrameCutter()
{
    if (m_buffer) {
        SecureWipe(m_buffer.get(), m_held);
    }
}

long CIpcFrameCutter::Allocate()
{
    if (m_buffer) {
        return 0;
    }
    // Not zero-filled: only bytes a read wrote are ever looked at.
    m_buffer.reset(new (std::nothrow) unsigned char[BUFFER_SIZE]);
    if (!m_buffer) {
        APPLOG_RETURN_CODE('E', "new", IPCTRANSPORT_ERROR_MEMALLOC_FAILED);
        return IPCTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    m_held = 0;
    m_start = 0;
    return 0;
}

unsigned char* CIpcFrameCutter::Room() { return m_buffer.get() + m_held; }

long CIpcFrameCutter::AddBytes(uint32_t count)
{
    if (!m_buffer || count > RoomLength()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_held += count;
    return 0;
}

long CIpcFrameCutter::NextFrame(CIpcMessage*& frame)
{
    frame = nullptr;
    if (m_held - m_start < CIpcMessage::HEADER_LENGTH) {
        return 0;
    }
    unsigned char* bytes = m_buffer.get() + m_start;
    // The header is judged as soon as it is in, before its body.
    long rc = CheckHeader(bytes);
    if (rc != 0) {
        return rc;
    }
    CIpcMessage* whole = reinterpret_cast<CIpcMessage*>(bytes);
    uint32_t length = whole->getFrameLength();
    if (m_held - m_start < length) {
        return 0;
    }
    m_start += length;
    frame = whole;
    return 0;
}

bool CIpcFrameCutter::HasWork() const
{
    if (m_held - m_start < CIpcMessage::HEADER_LENGTH) {
        return false;
    }
    const unsigned char* bytes = m_buffer.get() + m_start;
    if (CheckHeader(bytes) != 0) {
        return true;
    }
    return m_held - m_start >= reinterpret_cast<const CIpcMessage*>(bytes)->getFrameLength();
}

void CIpcFrameCutter::Compact()
{
    if (m_start == 0) {
        return;
    }
    // The partial frame moves to the front; everything behind it, the
    // frames handed out included, is wiped.
    unsigned char* buffer = m_buffer.get();
    uint32_t rest = m_held - m_start;
    memmove(buffer, buffer + m_start, rest);
    SecureWipe(buffer + rest, m_held - rest);
    m_held = rest;
    m_start = 0;
}

long CIpcFrameCutter::CheckHeader(const unsigned char* bytes)
{
    const CIpcMessage& header = *reinterpret_cast<const CIpcMessage*>(bytes);
    if (header.getMagic() != CIpcMessage::MAGIC) {
        return IPCTRANSPORT_ERROR_BAD_ID_TAG;
    }
    // Nothing about the frame can be trusted when its header misstates its
    // own size: refused before anything is copied or read.
    if (header.getHeaderLength() != CIpcMessage::HEADER_LENGTH ||
        header.getFrameLength() > MAX_FRAME_LENGTH) {
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    return 0;
}
