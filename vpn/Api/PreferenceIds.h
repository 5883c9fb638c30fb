#pragma once
// Identifiers of the client preferences and of the values a preference file
// remembers on its own. Both travel in the agent's preference-update message
// as 4-byte numbers, hence the fixed 32-bit underlying types; the rest of
// the preference model is in PreferenceBase.h.

// The rows of the preference table, in table order. UnknownPreference stands
// for no preference: a name that matches none, or no parent.
enum PreferenceId : unsigned int
{
    ServiceDisable = 0,
    CertificateStoreOverride = 1,
    CertificateStore = 2,
    CertificateStoreMac = 3,
    CertificateStoreLinux = 4,
    ShowPreConnectMessage = 5,
    AutoConnectOnStart = 6,
    MinimizeOnConnect = 7,
    LocalLanAccess = 8,
    DisableCaptivePortalDetection = 9,
    AutoReconnect = 10,
    AutoReconnectBehavior = 11,
    SuspendOnConnectedStandby = 12,
    UseStartBeforeLogon = 13,
    AutoUpdate = 14,
    RSASecurIDIntegration = 15,
    WindowsLogonEnforcement = 16,
    WindowsVPNEstablishment = 17,
    LinuxLogonEnforcement = 18,
    LinuxVPNEstablishment = 19,
    ProxySettings = 20,
    AllowLocalProxyConnections = 21,
    PPPExclusion = 22,
    PPPExclusionServerIP = 23,
    AutomaticVPNPolicy = 24,
    TrustedNetworkPolicy = 25,
    UntrustedNetworkPolicy = 26,
    BypassConnectUponSessionTimeout = 27,
    TrustedDNSDomains = 28,
    TrustedDNSServers = 29,
    TrustedHttpsServerList = 30,
    AlwaysOn = 31,
    ConnectFailurePolicy = 32,
    AllowCaptivePortalRemediation = 33,
    CaptivePortalRemediationTimeout = 34,
    ApplyLastVPNLocalResourceRules = 35,
    AllowVPNDisconnect = 36,
    AllowedHosts = 37,
    EnableScripting = 38,
    TerminateScriptOnNextEvent = 39,
    EnablePostSBLOnConnectScript = 40,
    AutomaticCertSelection = 41,
    RetainVpnOnLogoff = 42,
    UserEnforcement = 43,
    DeviceLockRequired = 44,
    DeviceLockMaximumTimeoutMinutes = 45,
    DeviceLockMinimumPasswordLength = 46,
    DeviceLockPasswordComplexity = 47,
    EnableAutomaticServerSelection = 48,
    AutoServerSelectionImprovement = 49,
    AutoServerSelectionSuspendTime = 50,
    AuthenticationTimeout = 51,
    SafeWordSofTokenIntegration = 52,
    AllowIPsecOverSSL = 53,
    ClearSmartcardPin = 54,
    IPProtocolSupport = 55,
    CaptivePortalRemediationBrowserFailover = 56,
    AllowManualHostInput = 57,
    BlockUntrustedServers = 58,
    PublicProxyServerAddress = 59,
    CertificatePinning = 60,
    UnknownPreference = 61,
};

// Remembered values of a preference file. Only the headend-selection cache
// is handled.
enum AutoPreferenceId : unsigned int
{
    HeadendSelectionCache = 0
};
