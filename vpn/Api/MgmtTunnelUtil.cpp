/*
 * Holds a fixed table of preference values and puts them in place of loaded ones that differ. Each
 * question first runs the filler, which takes the lock and builds the table if it is still empty;
 * the lookup after it needs no lock, because the table no longer changes.
 */
#include "Api/MgmtTunnelUtil.h"

#include "Api/PreferenceBase.h"
#include "Common/Utility/ManualLock.h"

std::map<PreferenceId, std::string> CMgmtTunnelUtil::sm_preferenceToMandatoryValue;

namespace {

// Never destroyed: a preference load may still run while statics go away.
CManualLock& MapLock()
{
    static CManualLock* lock = new CManualLock();
    return *lock;
}

}  // namespace

void CMgmtTunnelUtil::initMandatoryValueMap()
{
    CManualLockGuard guard(MapLock());
    // Emptiness marks a map that is not filled yet. Taking the lock on each call also makes sure
    // that a thread finding the map filled by another sees all of it.
    if (!sm_preferenceToMandatoryValue.empty()) {
        return;
    }
    sm_preferenceToMandatoryValue = {
        {CertificateStoreOverride, PreferenceBase::PreferenceEnabled},
        {CertificateStore, PreferenceBase::MachineStore},
        {CertificateStoreMac, PreferenceBase::SystemStore},
        {CertificateStoreLinux, PreferenceBase::MachineStore},
        {ShowPreConnectMessage, PreferenceBase::PreferenceDisabled},
        {AutoConnectOnStart, PreferenceBase::PreferenceDisabled},
        {MinimizeOnConnect, PreferenceBase::PreferenceDisabled},
        {AutoReconnect, PreferenceBase::PreferenceEnabled},
        {AutoReconnectBehavior, PreferenceBase::ReconnectAfterResume},
        {UseStartBeforeLogon, PreferenceBase::PreferenceDisabled},
        {AutoUpdate, PreferenceBase::PreferenceDisabled},
        {WindowsVPNEstablishment, PreferenceBase::AllowRemoteUsers},
        {AlwaysOn, PreferenceBase::PreferenceDisabled},
        {EnableScripting, PreferenceBase::PreferenceDisabled},
        {AutomaticCertSelection, PreferenceBase::PreferenceEnabled},
        {RetainVpnOnLogoff, PreferenceBase::PreferenceEnabled},
        {UserEnforcement, PreferenceBase::AnyUser},
        {EnableAutomaticServerSelection, PreferenceBase::PreferenceDisabled},
        {AllowManualHostInput, PreferenceBase::PreferenceDisabled},
        {BlockUntrustedServers, PreferenceBase::PreferenceEnabled},
    };
}

bool CMgmtTunnelUtil::IsPreferenceOverridable(PreferenceId id)
{
    initMandatoryValueMap();
    return sm_preferenceToMandatoryValue.count(id) != 0;
}

void CMgmtTunnelUtil::OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden)
{
    overridden = false;
    initMandatoryValueMap();
    auto found = sm_preferenceToMandatoryValue.find(id);
    // A loaded AutoUpdate of "true" goes on to become "false" with overridden set; one already
    // "false" returns here with overridden still false, as does an id that has no mandatory value.
    if (found == sm_preferenceToMandatoryValue.end() || found->second == value) {
        return;
    }
    value = found->second;
    overridden = true;
}
