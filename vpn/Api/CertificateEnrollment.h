#pragma once
// A profile's certificate-enrollment settings ("CertificateEnrollment"): the
// expiry threshold, the automatic-enrollment host, the CA's URL and
// thumbprint, the challenge-password prompt and, inside "CertificateSCEP",
// the subject and key settings of the certificate to request. The agent runs
// the enrollment itself; this only holds the profile's side. No lock: filled
// and read by the thread that owns the profile settings.

#include <cstdint>
#include <list>
#include <map>
#include <string>

class CertificateEnrollment {
public:
    static const std::string ExpiryThreshold;
    static const std::string AutomaticHost;
    static const std::string CAURL;
    static const std::string PromptForChallengePW;
    static const std::string CAThumbprint;
    static const std::string CertImportStore;
    static const std::string CertImportStoreLinux;
    static const std::string CertSCEP;
    static const std::string CADomain;
    static const std::string KeySize;
    static const std::string DisplayGetCertButton;
    static const std::string CertAccessControl;

    CertificateEnrollment();

    // Profile events forwarded while "CertificateEnrollment" is open.
    void setActiveElement(const std::string& name);
    void setEndElement(const std::string& name);
    void setAttribute(const std::string& name, const std::string& value);
    void setActiveElementValue(const std::string& value);

    std::string GetAutomaticSCEPHost() const { return m_automaticHost; }
    std::string GetCAURL() const { return m_caUrl; }
    bool GetPromptForChallengePW() const { return m_promptForChallengePW; }
    std::string GetCAThumbprint() const { return m_caThumbprint; }
    std::string GetCADomain() const { return m_caDomain; }
    // "attribute=value" entries of the requested subject, in profile order.
    const std::list<std::string>& GetDNAttrList() const { return m_subjectAttributes; }
    int32_t GetKeySize() const { return m_keySize; }
    bool GetDisplayGetCertButton() const { return m_displayGetCertButton; }
    bool GetCertAccessControl() const { return m_certAccessControl; }
    int32_t GetExpirationThreshold() const { return m_expirationThreshold; }
    bool HasSCEPData() const { return m_hasSCEPData; }
    // The store an enrolled certificate goes into; no profile element sets it.
    std::string GetCertImportStore() const { return m_importStore; }

private:
    std::string m_currentElement;
    std::map<std::string, std::string> m_subjectAttributeNames;
    bool m_insideSCEP = false;
    bool m_hasSCEPData = false;
    int32_t m_expirationThreshold = 0;
    std::string m_automaticHost;
    std::string m_caUrl;
    bool m_promptForChallengePW = false;
    std::string m_caThumbprint;
    std::string m_caDomain;
    std::list<std::string> m_subjectAttributes;
    int32_t m_keySize = 1024;
    bool m_displayGetCertButton = false;
    std::string m_importStore;
    bool m_certAccessControl = false;
};
