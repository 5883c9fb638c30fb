// What the API core queues for the client: notices, window-manager hints,
// the exit notice, statistics, prompts and the active host. Each goes to the
// event manager, which delivers it on the client's thread (event mode) or at
// once on the producing thread (non-event mode).

#include "Api/ClientIfcBase.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/EventMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgWithArg.h"
#include "include/ResultCodes.h"

void ClientIfcBase::notice(const std::string& text, MessageType type, bool flag, bool /*flag2*/,
                           bool /*flag3*/, bool /*flag4*/)
{
    if (m_pEventMgr->isShutdown()) {
        CAppLog::LogDebugMessage("notice", __FILE__, __LINE__, 'W', "Received when API service not ready.");
        return;
    }
    // The first flag puts an empty information notice ahead, so that a
    // client showing one notice at a time clears what it showed before.
    if (flag) {
        m_pEventMgr->addMessage("", MsgType_Info, false);
    }
    m_pEventMgr->addMessage(text, type, false);
}

void ClientIfcBase::notice(MsgWithArg& message, MessageType type, bool flag, bool /*flag2*/, bool /*flag3*/,
                           bool /*flag4*/)
{
    if (m_pEventMgr->isShutdown()) {
        CAppLog::LogDebugMessage("notice", __FILE__, __LINE__, 'W', "Received when API service not ready.");
        return;
    }
    if (flag) {
        m_pEventMgr->addMessage("", MsgType_Info, false);
    }
    m_pEventMgr->addMessage(message, type, false);
}

void ClientIfcBase::setWMHint(WMHint hint, WMHintReason reason)
{
    if (m_pEventMgr->isShutdown()) {
        CAppLog::LogDebugMessage("setWMHint", __FILE__, __LINE__, 'W',
                                 "Received when API service not ready.");
        return;
    }
    m_pEventMgr->setWMHint(hint, reason);
}

void ClientIfcBase::ExitNotice(const std::string& text, int code) { m_pEventMgr->setExitNotice(text, code); }

void ClientIfcBase::setStats(VPNStats& stats) { m_pEventMgr->setStats(&stats); }

void ClientIfcBase::setUserPrompt(ConnectPromptInfo& prompt)
{
    long rc = m_pEventMgr->setConnectPromptInfo(prompt);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "EventMgr::setConnectPromptInfo", rc);
    }
}

void ClientIfcBase::deliverActiveHost(const std::string& host, ConnectProtocolType /*protocol*/,
                                      bool /*hostIsProfileName*/)
{
    m_pEventMgr->setActiveHost(host);
}
