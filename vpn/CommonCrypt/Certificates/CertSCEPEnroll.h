#pragma once
// The client side of one SCEP certificate enrollment over the SCEP library:
// builds the subject distinguished name of the request attribute by
// attribute, runs the enrollment as a state machine that does no input or
// output of its own (GetRequestData gives the next GET's path and query,
// ProcessResponse takes the CA's answer), and exports the new key and the
// issued certificate as PKCS#12. One thread at a time.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

class CCertSCEPEnroller {
public:
    // Enrollment states.
    enum : unsigned int
    {
        STATE_GETCACERT_SENT = 1,
        STATE_CA_KNOWN = 2,
        STATE_REQUEST_SENT = 3,
        STATE_POLL_DUE = 4,
        STATE_ISSUED = 5,
        STATE_START = 6,
    };

    // Key-usage flags of SetKeyUsage.
    enum : int
    {
        KEY_USAGE_DIGITAL_SIGNATURE = 0x1,
        KEY_USAGE_CRITICAL = 0x2,
        KEY_USAGE_KEY_ENCIPHERMENT = 0x4,
        KEY_USAGE_NON_REPUDIATION = 0x8,
        KEY_USAGE_DATA_ENCIPHERMENT = 0x10,
    };

    CCertSCEPEnroller();
    ~CCertSCEPEnroller();
    CCertSCEPEnroller(const CCertSCEPEnroller&) = delete;
    CCertSCEPEnroller& operator=(const CCertSCEPEnroller&) = delete;

    // Distinguished name.
    void ClearDistName();
    long AddDistNameAttribute(std::string& nameValue);
    long AddDistNameAttribute(std::string& name, std::string& value);
    long AddDistNameAttributes(std::string& list);
    long GetDistNameDER(std::vector<unsigned char>& der);
    long SetDistNameDER(std::vector<unsigned char>& der);

    // Enrollment.
    long Initialize(std::string& url);
    void SetChallengePW(std::string& password);
    void SetCADomain(std::string& domain);
    // Upper-case hexadecimal SHA-256 or SHA-1 fingerprint of the CA
    // certificate, without separators.
    void SetCAFingerprint(std::string& fingerprint);
    void SetAccessControl(bool flag);
    void SetSubjectAltName(const std::string& altName);
    void SetPendingRetryDelay(unsigned int delay);
    // Sizes below 2048 bits are raised to 2048.
    void SetKeySize(int bits);
    void SetGetCACertCheckExemption(bool exempt);
    void SetKeyUsage(int flags);
    long SetProxy(std::string& host, unsigned short port, std::string& user, std::string& password);
    long getCACerts();
    long GetCAFingerprint(std::string& fingerprint);
    long GetRequestData(std::string& request);
    long ProcessResponse(unsigned char* body, unsigned int length, std::string& header, int& retryDelay);
    long GetPKCS12(const std::string& password, std::vector<unsigned char>& der);

    unsigned int GetState() const { return m_state; }

private:
    long validateSubjectAltName(const std::string& altName);
    long validateCAThumbPrint();
    long generatePrivateKey(scep_request_t* request);
    long generatePKCS10(scep_request_t* request);
    long convertHTTPtoRequest(const std::string& requestText, std::string& path);
    long convertResponsetoHTTP(const unsigned char* body, unsigned int length, const std::string& header,
                               std::vector<unsigned char>& raw);

    struct AttrToNID {
        const char* name;
        int nid;
    };
    static const AttrToNID sm_AttrToNIDTable[];
    static const unsigned int sm_nAttrToNID;
    static const char* const sm_ValidSubjectAltNameSchemes[];

    std::string m_caURL;
    std::string m_caDomain;
    std::string m_caFingerprint;
    std::string m_challengePassword;  // wiped when replaced and at destruction
    std::string m_subjectAltName;
    std::string m_keyUsage;
    std::string m_accessControl;
    unsigned int m_keySize;
    unsigned int m_pendingRetryDelay;
    unsigned int m_state;
    // Each library object goes with the library's own free function.
    ScepPeerPtr m_peer;
    ScepCertBundlePtr m_caBundle;
    X509NamePtr m_subjectName;
    EvpPkeyPtr m_keyPair;
    P10RequestPtr m_pkcs10;
    // After the key and the PKCS#10 it refers to, so it goes before them.
    ScepRequestPtr m_request;
    X509* m_enrolledCert;  // a reference into m_request's reply
    unsigned int m_hashAlg;
    unsigned int m_encAlg;
    bool m_getCACertCheckExemption;
};
