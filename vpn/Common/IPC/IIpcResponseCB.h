#pragma once
// The sender of a request whose reply is to be delivered to itself. The
// sender's address travels as the requester token of the request and comes
// back in the reply; the transport then calls OnIpcResponseReceived on the
// thread that runs its reactor.

class CIpcMessage;

class IIpcResponseCB {
public:
    // The frame belongs to the transport and is destroyed when this returns:
    // copy it (CIpcMessage::copyIpcMessage) to keep it.
    virtual void OnIpcResponseReceived(CIpcMessage* pIpcMessage) = 0;
    virtual ~IIpcResponseCB() {}
};
