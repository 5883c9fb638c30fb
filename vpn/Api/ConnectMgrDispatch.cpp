// Gateway response dispatch: the next step of an attempt after each
// exchange with the gateway, taken by the response dispatch
// (ConnectMgrResponseDispatch). Runs on the connect thread (the caller's
// thread without one).

#include <string>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrResponseDispatch.h"
#include "Api/PreferenceMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/InstanceSmartPtr.h"

std::string ConnectMgr::defaultHostName()
{
    // The user's default host, as the API core's getDefaultHostName reads it.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    UserPreferences* user = nullptr;
    if (preferences.get() == nullptr ||
        preferences->getParsedPreferenceFile(PreferenceScope_User, user) != 0 || user == nullptr) {
        return std::string();
    }
    return user->getDefaultHostName();
}

ConnectPromptType ConnectMgr::lastConnectType()
{
    CManualLockGuard guard(m_promptLock);
    return m_lastConnectType;
}

bool ConnectMgr::processIfcData()
{
    return m_responseDispatch->dispatch();
}
