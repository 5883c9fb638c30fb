#pragma once
// The "ClientInitialization" section of one VPN profile: its preferences
// with their attribute flags, backup servers, certificate pins, certificate
// match and enrollment settings and trusted HTTPS servers. Elements that are
// no preference keep their text in the inherited name/value map.
//
// No lock: filled on the thread that reads the profile and only read
// afterwards, except the profile manager's default settings, which it merges
// into under its own lock.

#include <list>
#include <memory>
#include <string>

#include "Api/PreferenceBase.h"
#include "Api/PreferenceIds.h"
#include "Common/Xml/NVAttributes.h"

class CertificateEnrollment;
class CertificateMatch;
class PreferenceInfo;
class SecureTNDServerList;

class HostInitSettings : public NVAttributes {
public:
    static const std::string CertMatch;
    static const std::string CertEnrollment;
    static const std::string SecureTND;
    static const std::string BackupServerList;
    static const std::string CertificatePinList;
    static const std::string AutomaticVpnPolicy;
    static const std::string sm_MobilePolicy;
    static const std::string sm_MobilePolicyMaximumTimeoutMinutes;
    static const std::string sm_MobilePolicyMinimumPasswordLength;
    static const std::string sm_MobilePolicyPasswordComplexity;
    static const std::string TrueString;
    static const std::string FalseString;

    HostInitSettings();
    virtual ~HostInitSettings();
    HostInitSettings(const HostInitSettings&) = delete;
    HostInitSettings& operator=(const HostInitSettings&) = delete;

    // Back to the constructed state for a new series of merges; the
    // name/value pairs stay.
    void Reset();

    // Profile events from the profile reader and the merge.
    void setActiveElement(const std::string& name);
    void setActiveElement(PreferenceId id);
    void setActiveElementValue(const std::string& value);
    void setActiveElementValue(bool value);
    // Keeps a literal text from binding to the bool form.
    void setActiveElementValue(const char* value) { setActiveElementValue(std::string(value)); }
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    void addBackupServer(const std::string& server) { m_backupServers.push_back(server); }
    // The "BackupServerList" entries, in document order.
    const std::list<std::string>& getBackupServerList() const { return m_backupServers; }

    // True when the preference is held and its value is exactly "true".
    bool isEnabled(PreferenceId id) const;
    bool isEnabled(PreferenceId id, PreferenceAttribute attribute) const;
    bool compareValue(PreferenceId id, const std::string& value) const;
    // False only when neither trusted DNS servers nor domains are set.
    bool isTNDRulesConfigured() const;
    bool isEnabledSecureTND() const { return m_trustedServers != nullptr; }

    // Folds one profile's settings into these merged ones by the fixed
    // rules of each combined preference; every other preference keeps its
    // value. The other settings are only read.
    void mergeWith(const HostInitSettings& other);

    // A decimal text as a number; anything else, or a negative number, is
    // logged and gives 0.
    static unsigned int tstringToInt(const std::string& text);
    // Precedence of a trusted-network policy: lower wins.
    static unsigned int getTNDPRL(const std::string& policy);

private:
    void releaseResources();
    // The held preference, or null; a preference valid here but missing is
    // logged (name given or not).
    Preference* findPreference(PreferenceId id) const;
    std::string preferenceValue(PreferenceId id) const;
    void setUserControllable(Preference* preference, bool requested);
    // Writes as a profile element would, so the value and attribute rules
    // apply to the merge too.
    void mergeValue(PreferenceId id, const std::string& value);
    void mergeAttribute(PreferenceId id, PreferenceAttribute attribute, bool value);
    // mergeWith's steps.
    void mergeAutomaticVPNPolicy(const HostInitSettings& other);
    void mergeAlwaysOn(const HostInitSettings& other);
    void mergeCertificateStore(const HostInitSettings& other);
    void mergeTrustedNetwork(const HostInitSettings& other);

    std::string m_activeElementName;

public:
    // Made by the first "CertificateMatch" element.
    std::unique_ptr<CertificateMatch> m_certificateMatch;

private:
    bool m_inCertificateMatch = false;

public:
    // Merge state: some merged profile did not disable the service.
    bool m_serviceEnabledSeen = false;
    // Made by the first "CertificateEnrollment" element.
    std::unique_ptr<CertificateEnrollment> m_certificateEnrollment;

private:
    bool m_inCertificateEnrollment = false;

public:
    // Made by the first "TrustedHttpsServerList" element.
    std::unique_ptr<SecureTNDServerList> m_trustedServers;

private:
    bool m_inTrustedServers = false;

public:
    std::list<std::string> m_backupServers;
    std::list<std::string> m_certificatePins;

private:
    bool m_inMobilePolicy = false;
    bool m_deviceLockDone = false;

public:
    // Every preference of this platform.
    std::unique_ptr<PreferenceInfo> m_preferences;

private:
    PreferenceId m_activePreference = UnknownPreference;
    // Where the next top-level preference of the profile goes in the
    // container's order.
    unsigned int m_nextPosition = 0;
};
