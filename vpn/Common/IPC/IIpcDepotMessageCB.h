#pragma once
// Implemented by the owner of the listening depot, registered per message
// type (CIpcDepot::registerMessageCBInterface). Every call runs on the
// thread of the depot's execution context, inside a connection's read
// completion: a frame handed over is destroyed when the call returns, so a
// handler copies what it keeps, and it must not terminate the depot's
// listening from here.

#include <cstdint>

class CIpcMessage;
class CMessageTypeBitmapTlv;

class IIpcDepotMessageCB {
public:
    // One message of a type this handler is registered for. The flags tell
    // the sender's role: master (full capabilities), user interface only,
    // management. Setting incapable makes the depot answer the sender that
    // the message cannot be handled.
    virtual void OnDepotMessageReceived(CIpcMessage& ipcMessage, bool bMasterApp, bool bUiOnlyApp,
                                        bool bMgmtApp, bool& bIncapable) = 0;

    // The role calls below go to the handler of the negotiation type (5)
    // only; the others need not implement them.
    virtual void OnMasterAppRegistered(CMessageTypeBitmapTlv& /*negotiation*/) {}
    virtual void OnMasterAppDeregistered() {}
    virtual void OnMgmtAppRegistered(CMessageTypeBitmapTlv& /*negotiation*/) {}
    virtual void OnMgmtAppDeregistered() {}
    // The active client policy told to every negotiating client; left as
    // it is (0) when there is none.
    virtual void QueryActiveClientPolicy(uint32_t& /*policy*/) {}

    virtual ~IIpcDepotMessageCB() {}
};
