/*
 * Gives client programs their way into the API core: requests pass through to ClientIfcBase, and
 * the optional callbacks get a default. Each forward names the base class, so the call is bound to
 * the core's code and does not dispatch back to a client's override, which would recurse. What is
 * not a plain forward is the constructor, which opens the core's attach check, and three callbacks
 * that only write a log line.
 */
#include "Api/ClientIfc.h"

#include "Common/Logging/AppLog.h"

ClientIfc::ClientIfc()
{
    // The core accepts an attach only from an object built here: with the
    // standalone flag up, the capability check clears its entry marker.
    setStandaloneConnection(true);
    // Called for its side effect, so the result is dropped: the marker goes from "Unknown" to
    // empty.
    ClientIfcBase::hasFullCapabilities();
    // With the flag down again, later capability checks go to the agent link and can no longer
    // empty the marker.
    setStandaloneConnection(false);
}

ClientIfc::~ClientIfc() = default;

void ClientIfc::PreConnectReminderCB(const std::string& /*text*/)
{
    APPLOG_DEBUG('I', "User did not implement PreConnectReminderCB.");
}

void ClientIfc::ExitNoticeCB(const std::string& text, int code) { ClientIfcBase::ExitNoticeCB(text, code); }

void ClientIfc::WMHintCB(WMHint /*hint*/, WMHintReason /*reason*/)
{
    APPLOG_DEBUG('I', "User did not implement WMHintCB.");
}

void ClientIfc::deliverWebLaunchHostCB(const std::string& /*host*/)
{
    APPLOG_DEBUG('I', "User did not implement deliverWebLaunchHostCB.");
}

// An override must not call this one as well: the core's version clears event mode, and attach
// would then start no connect thread.
void ClientIfc::EventAvailable() { ClientIfcBase::EventAvailable(); }

bool ClientIfc::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect)
{
    return ClientIfcBase::attach(clientType, requestFullCapabilities, suppressAutoConnect);
}

void ClientIfc::detach() { ClientIfcBase::detach(); }

void ClientIfc::ProcessEvents() { ClientIfcBase::ProcessEvents(); }

bool ClientIfc::hasFullCapabilities() { return ClientIfcBase::hasFullCapabilities(); }

bool ClientIfc::isConnected() { return ClientIfcBase::isConnected(); }

bool ClientIfc::isAvailable() { return ClientIfcBase::isAvailable(); }

std::list<std::string> ClientIfc::getHostNames() { return ClientIfcBase::getHostNames(); }

std::string ClientIfc::getDefaultHostName() { return ClientIfcBase::getDefaultHostName(); }

bool ClientIfc::connect(const std::string& host) { return ClientIfcBase::connect(host); }

bool ClientIfc::setNewTunnelGroup(const std::string& group)
{
    return ClientIfcBase::setNewTunnelGroup(group);
}

void ClientIfc::disconnect() { ClientIfcBase::disconnect(); }

void ClientIfc::cancel() { ClientIfcBase::cancel(); }

void ClientIfc::resetStats() { ClientIfcBase::resetStats(); }

void ClientIfc::getState() { ClientIfcBase::getState(); }

void ClientIfc::startStats() { ClientIfcBase::startStats(); }

void ClientIfc::stopStats() { ClientIfcBase::stopStats(); }

void ClientIfc::UserSubmit() { ClientIfcBase::UserSubmit(); }

// The core answers from the event manager's attached state, which attach sets only near its end;
// the agent is not contacted for it.
bool ClientIfc::isVPNServiceAvailable() { return ClientIfcBase::isVPNServiceReady(); }

bool ClientIfc::isOperatingMode(uint32_t mode) { return ClientIfcBase::isOperatingMode(mode); }

void ClientIfc::getStats() { ClientIfcBase::getStats(); }

void ClientIfc::exportStats(const std::string& path) { ClientIfcBase::exportStats(path); }

void ClientIfc::setBannerResponse(bool response) { ClientIfcBase::setBannerResponse(response); }

void ClientIfc::setPreConnectReminderResponse() { ClientIfcBase::setPreConnectReminderResponse(); }

void ClientIfc::setCertBlockedResponse(bool response) { ClientIfcBase::setCertBlockedResponse(response); }

void ClientIfc::setCertWarningResponse(bool accept, bool import)
{
    ClientIfcBase::setCertWarningResponse(accept, import);
}

PreferenceInfo* ClientIfc::getPreferences() { return ClientIfcBase::getPreferences(); }

bool ClientIfc::savePreferences() { return ClientIfcBase::savePreferences(); }

void ClientIfc::setLastVpnError(VPNError error) { ClientIfcBase::setLastVpnError(error); }

VPNError ClientIfc::getLastVpnError() { return ClientIfcBase::getLastVpnError(); }

std::string ClientIfc::getConnectHost() { return ClientIfcBase::getConnectHost(); }
