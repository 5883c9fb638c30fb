// The least host answers the public API class and the command-line program
// need: the profiles' host names and entries and the default host. They
// give way to the full host operations of the API core (headend selection
// and the management tunnel's host included) once those are in place.

#include <list>
#include <string>

#include "Api/ClientIfcBase.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"

std::list<std::string> ClientIfcBase::getHostNames()
{
    ProfileMgr* profiles = nullptr;
    if (m_pPreferenceMgr == nullptr || m_pPreferenceMgr->getProfileMgr(profiles) != 0) {
        return std::list<std::string>();
    }
    return profiles->getHosts();
}

std::list<HostEntry> ClientIfcBase::getHostEntries()
{
    ProfileMgr* profiles = nullptr;
    if (m_pPreferenceMgr == nullptr || m_pPreferenceMgr->getProfileMgr(profiles) != 0) {
        return std::list<HostEntry>();
    }
    return profiles->getHostEntries();
}

std::string ClientIfcBase::getDefaultHostName()
{
    UserPreferences* user = nullptr;
    if (m_pPreferenceMgr != nullptr &&
        m_pPreferenceMgr->getParsedPreferenceFile(PreferenceScope_User, user) == 0 && user != nullptr) {
        std::string host = user->getDefaultHostName();
        if (!host.empty()) {
            return host;
        }
    }
    std::list<std::string> hosts = getHostNames();
    return hosts.empty() ? std::string() : hosts.front();
}
