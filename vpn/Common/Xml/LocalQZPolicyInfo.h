#pragma once
// The values of the machine's local policy file, the administrator's
// hardening of the client: what the rest of the system asks about FIPS
// mode, web deployment, certificate trust, preference caching, tunnel
// protocols, certificate stores and updates. Handed out as copies; a copy
// is an independent value usable on any thread.

#include <array>
#include <list>
#include <string>

// Index of a preference-caching flag. Consumers test the flags as one bit
// set in which option n weighs 1 << n.
enum RestrictPrefCachingOption
{
    RestrictPrefCaching_False = 0,
    RestrictPrefCaching_Credentials = 1,
    RestrictPrefCaching_Thumbprints = 2,
    RestrictPrefCaching_CredentialsAndThumbprints = 3,
    RestrictPrefCaching_AutomaticServerSelection = 4,
    RestrictPrefCaching_All = 5,
    RestrictPrefCaching_Count = 6
};

enum RestrictTunnelProtocolOption
{
    RestrictTunnelProtocol_None = 0,
    RestrictTunnelProtocol_TLS = 1,
    RestrictTunnelProtocol_IPsec = 2
};

// The text of each caching option, as the policy file writes it.
extern const char* const kRestrictPrefCachingTexts[RestrictPrefCaching_Count];

// Certificate-store bits of each exclusion.
constexpr unsigned int kExcludeFirefoxNSSCertStoreBits = 0x8;
constexpr unsigned int kExcludePemFileCertStoreBits = 0xC00;
constexpr unsigned int kExcludeMacNativeCertStoreBits = 0x2104;
constexpr unsigned int kExcludeWinNativeCertStoreBits = 0xC3;

class LocalQZPolicyInfo {
public:
    typedef std::array<bool, RestrictPrefCaching_Count> CachingFlags;

    // The defaults: no file.
    LocalQZPolicyInfo();
    virtual ~LocalQZPolicyInfo() = default;
    LocalQZPolicyInfo(const LocalQZPolicyInfo& other) = default;
    virtual LocalQZPolicyInfo& operator=(const LocalQZPolicyInfo& other) = default;

    // Empty version, every switch off, only caching flag 0, no tunnel
    // restriction, no excluded store, every update allowed, no server.
    void Reset();

    const std::string& GetQZVersion() const { return m_version; }
    void QZVersion(const std::string& version) { m_version = version; }

    bool UseFIPSMode() const { return m_fipsMode; }
    void UseFIPSMode(bool on) { m_fipsMode = on; }
    bool BypassDownloader() const { return m_bypassDownloader; }
    void BypassDownloader(bool on) { m_bypassDownloader = on; }
    bool RestrictScriptWebDeploy() const { return m_restrictScriptWebDeploy; }
    void RestrictScriptWebDeploy(bool on) { m_restrictScriptWebDeploy = on; }
    bool RestrictHelpWebDeploy() const { return m_restrictHelpWebDeploy; }
    void RestrictHelpWebDeploy(bool on) { m_restrictHelpWebDeploy = on; }
    bool RestrictResourceWebDeploy() const { return m_restrictResourceWebDeploy; }
    void RestrictResourceWebDeploy(bool on) { m_restrictResourceWebDeploy = on; }
    bool RestrictLocalizationWebDeploy() const { return m_restrictLocalizationWebDeploy; }
    void RestrictLocalizationWebDeploy(bool on) { m_restrictLocalizationWebDeploy = on; }
    bool RestrictWebLaunchMode() const { return m_restrictWebLaunch; }
    void RestrictWebLaunchMode(bool on) { m_restrictWebLaunch = on; }
    // True when StrictCertificateTrust or RestrictServerCertStore is set;
    // the setter sets StrictCertificateTrust only.
    bool StrictCertTrustMode() const { return m_strictCertificateTrust || m_restrictServerCertStore; }
    void StrictCertTrustMode(bool on) { m_strictCertificateTrust = on; }
    bool IsCRLCheckEnabled() const { return m_enableCRLCheck; }
    void EnableCRLCheck(bool on) { m_enableCRLCheck = on; }
    bool IsOCSPRevocationEnabled() const { return m_ocspRevocation; }
    void EnableOCSPRevocation(bool on) { m_ocspRevocation = on; }

    CachingFlags RestrictPrefCaching() const { return m_cachingFlags; }
    // Option 0 clears every flag first; then the option's flag is set.
    void RestrictPrefCaching(RestrictPrefCachingOption option);
    // The texts of the set flags in option order, joined by ",".
    std::string RestrictPrefCachingStr() const;

    RestrictTunnelProtocolOption RestrictTunnelProtocols() const { return m_tunnelProtocols; }
    void RestrictTunnelProtocols(RestrictTunnelProtocolOption option) { m_tunnelProtocols = option; }

    unsigned int ExcludeCertStores() const { return m_excludedStores; }
    // ORs the bits into the mask; never clears.
    void ExcludeCertStores(unsigned int bits) { m_excludedStores |= bits; }
    bool ExcludeFirefoxNSSCertStores() const
    {
        return (m_excludedStores & kExcludeFirefoxNSSCertStoreBits) != 0;
    }
    bool ExcludePemFileCertStores() const { return (m_excludedStores & kExcludePemFileCertStoreBits) != 0; }
    bool ExcludeMacNativeCertStores() const
    {
        return (m_excludedStores & kExcludeMacNativeCertStoreBits) != 0;
    }
    bool ExcludeWinNativeCertStores() const
    {
        return (m_excludedStores & kExcludeWinNativeCertStoreBits) != 0;
    }

    bool IsRestrictServerCertStore() const { return m_restrictServerCertStore; }
    void SetRestrictServerCertStore(bool on) { m_restrictServerCertStore = on; }

    // Update permissions: true means allowed from any server.
    bool IsSoftwareUpdateAllowed() const { return m_allowSoftwareUpdates; }
    void SetSoftwareUpdateLock(bool allowed) { m_allowSoftwareUpdates = allowed; }
    bool IsComplianceModuleSoftwareUpdateAllowed() const { return m_allowComplianceModuleUpdates; }
    void SetComplianceModuleSoftwareUpdateLock(bool allowed) { m_allowComplianceModuleUpdates = allowed; }
    bool IsVPNProfileUpdateAllowed() const { return m_allowVPNProfileUpdates; }
    void SetVPNProfileUpdateLock(bool allowed) { m_allowVPNProfileUpdates = allowed; }
    bool IsMgmtVPNProfileUpdateAllowed() const { return m_allowMgmtVPNProfileUpdates; }
    void SetMgmtVPNProfileUpdateLock(bool allowed) { m_allowMgmtVPNProfileUpdates = allowed; }
    bool IsZPEProfileUpdateAllowed() const { return m_allowZPEProfileUpdates; }
    void SetZPEProfileUpdateLock(bool allowed) { m_allowZPEProfileUpdates = allowed; }
    bool IsServiceProfileUpdateAllowed() const { return m_allowServiceProfileUpdates; }
    void SetServiceProfileUpdateLock(bool allowed) { m_allowServiceProfileUpdates = allowed; }
    bool IsScriptUpdateAllowed() const { return m_allowScriptUpdates; }
    void SetScriptUpdateLock(bool allowed) { m_allowScriptUpdates = allowed; }
    bool IsHelpUpdateAllowed() const { return m_allowHelpUpdates; }
    void SetHelpUpdateLock(bool allowed) { m_allowHelpUpdates = allowed; }
    bool IsResourceUpdateAllowed() const { return m_allowResourceUpdates; }
    void SetResourceUpdateLock(bool allowed) { m_allowResourceUpdates = allowed; }
    bool IsLocalizationUpdateAllowed() const { return m_allowLocalizationUpdates; }
    void SetLocalizationUpdateLock(bool allowed) { m_allowLocalizationUpdates = allowed; }

    const std::list<std::string>& GetAuthorizedServerList() const { return m_authorizedServers; }
    void AddToAuthorizedServerList(const std::string& server) { m_authorizedServers.push_back(server); }

private:
    std::string m_version;
    bool m_fipsMode;
    bool m_bypassDownloader;
    bool m_restrictScriptWebDeploy;
    bool m_restrictHelpWebDeploy;
    bool m_restrictResourceWebDeploy;
    bool m_restrictLocalizationWebDeploy;
    bool m_restrictWebLaunch;
    bool m_strictCertificateTrust;
    bool m_enableCRLCheck;
    bool m_ocspRevocation;
    CachingFlags m_cachingFlags;
    RestrictTunnelProtocolOption m_tunnelProtocols;
    unsigned int m_excludedStores;
    bool m_restrictServerCertStore;
    bool m_allowSoftwareUpdates;
    bool m_allowComplianceModuleUpdates;
    bool m_allowVPNProfileUpdates;
    bool m_allowMgmtVPNProfileUpdates;
    bool m_allowZPEProfileUpdates;
    bool m_allowServiceProfileUpdates;
    bool m_allowScriptUpdates;
    bool m_allowHelpUpdates;
    bool m_allowResourceUpdates;
    bool m_allowLocalizationUpdates;
    std::list<std::string> m_authorizedServers;
};
