#pragma once
// Reply routing of one IPC message: who asked (the requester token) and which
// request it was (request id, tracker id). Every message class derives from
// it; frame header bytes 8 to 23 are a copy of these three fields.

#include <cstdint>

class IIpcResponseCB;

class CIpcResponseInfo {
public:
    // Token of a message that expects no reply.
    static constexpr uint64_t TOKEN_NONE = 0;
    // Token that asks the receiving transport to hand the reply to its main
    // receive callback instead of a callback object.
    static constexpr uint64_t TOKEN_MAIN_CALLBACK = UINT64_MAX;

    // The all-ones token in the form the request constructors take.
    static IIpcResponseCB* MainCallbackToken();

    // Defined here: every message constructs and destroys one.
    CIpcResponseInfo() : m_requesterToken(TOKEN_NONE), m_requestId(0), m_trackerId(0) {}
    CIpcResponseInfo(uint64_t requesterToken, uint32_t requestId, uint32_t trackerId);
    CIpcResponseInfo(const CIpcResponseInfo& other) = default;
    CIpcResponseInfo& operator=(const CIpcResponseInfo& other) = default;
    virtual ~CIpcResponseInfo() {}

    uint64_t GetRequesterToken() const { return m_requesterToken; }
    void SetRequesterToken(uint64_t token) { m_requesterToken = token; }
    void SetRequesterToken(IIpcResponseCB* pResponseCB);
    // The requester's callback object; null for the two special tokens. The
    // pointer is meaningful only in the process that sent the request.
    IIpcResponseCB* GetResponseCB() const;

    uint32_t GetRequestId() const { return m_requestId; }
    void SetRequestId(uint32_t requestId) { m_requestId = requestId; }
    uint32_t GetTrackerId() const { return m_trackerId; }
    void SetTrackerId(uint32_t trackerId) { m_trackerId = trackerId; }

    // Copies token and identifiers, as a reply does from its request.
    void SetResponseInfo(const CIpcResponseInfo& other);

private:
    uint64_t m_requesterToken;
    uint32_t m_requestId;
    uint32_t m_trackerId;
};
