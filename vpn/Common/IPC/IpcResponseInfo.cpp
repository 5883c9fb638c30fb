/*
 * Converts the requester token of a message between its 64-bit wire form and a callback pointer,
 * and copies the routing fields from one message to another. The token is an address in the
 * requester's process, so the other side just carries it back.
 */
#include "Common/IPC/IpcResponseInfo.h"

#include "Common/IPC/IIpcResponseCB.h"

static_assert(sizeof(void*) <= sizeof(uint64_t), "the requester token holds a pointer");

IIpcResponseCB* CIpcResponseInfo::MainCallbackToken()
{
    return reinterpret_cast<IIpcResponseCB*>(UINTPTR_MAX);
}

CIpcResponseInfo::CIpcResponseInfo(uint64_t requesterToken, uint32_t requestId, uint32_t trackerId)
    : m_requesterToken(requesterToken), m_requestId(requestId), m_trackerId(trackerId)
{}

void CIpcResponseInfo::SetRequesterToken(IIpcResponseCB* pResponseCB)
{
    // The all-ones pointer widens to the all-ones token on every platform.
    uintptr_t value = reinterpret_cast<uintptr_t>(pResponseCB);
    m_requesterToken = (value == UINTPTR_MAX) ? TOKEN_MAIN_CALLBACK : static_cast<uint64_t>(value);
}

IIpcResponseCB* CIpcResponseInfo::GetResponseCB() const
{
    // Neither special token is an object's address, so a caller gets null instead of a pointer it
    // could call through.
    if (m_requesterToken == TOKEN_NONE || m_requesterToken == TOKEN_MAIN_CALLBACK) {
        return nullptr;
    }
    return reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(m_requesterToken));
}

void CIpcResponseInfo::SetResponseInfo(const CIpcResponseInfo& other)
{
    m_requesterToken = other.m_requesterToken;
    m_requestId = other.m_requestId;
    m_trackerId = other.m_trackerId;
}
