/*
 * Sets the policy defaults and keeps the preference-caching flags, which can be set one at a time
 * and turned back into text. Construction goes through Reset, so a new object and a reset one hold
 * the same values.
 */
#include "Common/Xml/LocalQZPolicyInfo.h"

// Indexed by RestrictPrefCachingOption, so the order here must follow the enum.
const char* const kRestrictPrefCachingTexts[RestrictPrefCaching_Count] = {
    "false", "Credentials", "Thumbprints", "CredentialsAndThumbprints", "AutomaticServerSelection", "All"};

LocalQZPolicyInfo::LocalQZPolicyInfo() { Reset(); }

// The plain members have no initialisers of their own, so a new one must be given its default
// here.
void LocalQZPolicyInfo::Reset()
{
    m_version.clear();
    m_fipsMode = false;
    m_bypassDownloader = false;
    m_restrictScriptWebDeploy = false;
    m_restrictHelpWebDeploy = false;
    m_restrictResourceWebDeploy = false;
    m_restrictLocalizationWebDeploy = false;
    m_restrictWebLaunch = false;
    m_strictCertificateTrust = false;
    m_enableCRLCheck = false;
    m_ocspRevocation = false;
    m_cachingFlags.fill(false);
    m_cachingFlags[RestrictPrefCaching_False] = true;
    m_tunnelProtocols = RestrictTunnelProtocol_None;
    m_excludedStores = 0;
    m_restrictServerCertStore = false;
    m_allowSoftwareUpdates = true;
    m_allowComplianceModuleUpdates = true;
    m_allowVPNProfileUpdates = true;
    m_allowMgmtVPNProfileUpdates = true;
    m_allowZPEProfileUpdates = true;
    m_allowServiceProfileUpdates = true;
    m_allowScriptUpdates = true;
    m_allowHelpUpdates = true;
    m_allowResourceUpdates = true;
    m_allowLocalizationUpdates = true;
    m_authorizedServers.clear();
}

// Flags accumulate and values outside the enum's range are ignored. After Reset, option 2 leaves
// flags 0 and 2 set, and RestrictPrefCachingStr returns "false,Thumbprints".
void LocalQZPolicyInfo::RestrictPrefCaching(RestrictPrefCachingOption option)
{
    if (option < 0 || option >= RestrictPrefCaching_Count) {
        return;
    }
    if (option == RestrictPrefCaching_False) {
        m_cachingFlags.fill(false);
    }
    m_cachingFlags[option] = true;
}

std::string LocalQZPolicyInfo::RestrictPrefCachingStr() const
{
    std::string text;
    for (int option = 0; option < RestrictPrefCaching_Count; ++option) {
        if (m_cachingFlags[option]) {
            if (!text.empty()) {
                text += ",";
            }
            text += kRestrictPrefCachingTexts[option];
        }
    }
    return text;
}
