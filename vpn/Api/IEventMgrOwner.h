#pragma once
// What EventMgr needs of the API core that owns it: the wake-up call and
// the client callbacks it delivers. The API core implements it; every call
// runs on the thread named at each operation.

#include <list>
#include <string>

#include "Api/EventInst.h"

class ConnectPromptInfo;
class VPNStats;

class IEventMgrOwner {
public:
    virtual ~IEventMgrOwner() = default;

    // Runs on the thread that added an item, once for each change from no
    // pending work to pending work; must only signal the client's thread.
    virtual void EventAvailable() = 0;
    virtual bool isConnectRequestActive() = 0;

    // The callbacks below run inside EventMgr::ProcessEvents.
    virtual void ExitNoticeCB(const std::string& text, int code) = 0;
    virtual void WMHintCB(WMHint hint, WMHintReason reason) = 0;
    virtual void StateCB(VPNState state, VPNSubState subState, std::string text) = 0;
    virtual void NoticeCB(const std::string& text, MessageType kind, bool sensitive) = 0;
    virtual void UserPromptCB(ConnectPromptInfo& prompt) = 0;
    virtual void ServiceReadyCB() = 0;
    virtual void StatsCB(VPNStats& stats) = 0;
    virtual void deliverWebLaunchHostCB(const std::string& host) = 0;
    virtual void BannerCB(const std::string& text) = 0;
    virtual void PreConnectReminderCB(const std::string& text) = 0;
    virtual void CertWarningCB(const std::string& text, const std::list<std::string>& reasons,
                               bool importAllowed) = 0;
    virtual void CertBlockedCB(const std::string& text) = 0;
};
