#pragma once
// The owners of an IPC transport. Every call runs on the thread that runs
// the transport's reactor. A frame handed over belongs to the transport and
// is destroyed when the call returns: copy it (CIpcMessage::copyIpcMessage)
// to keep it. An owner must not delete or terminate the transport from
// inside one of these calls.

#include <cstdint>
#include <string>

class CIpcMessage;

// What both ends receive: messages, and the one failure that ends a link.
class IIpcTransportBaseCB {
public:
    // The frame is null when the result is a failure.
    virtual void OnIpcMessageReceived(long result, CIpcMessage* pIpcMessage, void* context) = 0;
    virtual ~IIpcTransportBaseCB() {}
};

// The client end's owner (the agent link).
class IIpcTransportCB : public IIpcTransportBaseCB {
public:
    ~IIpcTransportCB() override {}
    // The answer to negotiateMessageTypes, or the failure that ended the
    // link while the answer was awaited (bitmap 0, empty name).
    virtual void OnNegotiateMessageTypesComplete(long result, uint32_t grantedBitmap,
                                                 const std::string& applicationName,
                                                 uint32_t activeClientPolicy,
                                                 uint32_t numSameAppRegistrations, void* context) = 0;
    // The listening end reports another application's negotiation.
    virtual void OnOtherApplicationNegotiation(uint32_t bitmap, const std::string& applicationName,
                                               void* context) = 0;
};

// The depot end's owner (the listening depot).
class IIpcTransportDepotCB : public IIpcTransportBaseCB {
public:
    ~IIpcTransportDepotCB() override {}
    virtual void OnNegotiateMessageTypesRequest(CIpcMessage& ipcMessage, void* context) = 0;
};
