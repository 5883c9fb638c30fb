#pragma once
// The abstract certificate store: client-certificate selection by filter and
// by the TLS server's acceptable issuers, opening by filter, hash or
// thumbprint, certificate pins, and the confirm-reason bits (why a server
// certificate is not simply trusted) with their texts and result codes.
// Takes no lock; the collective store holds its own around calls here.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "CommonCrypt/Certificates/CertNameList.h"
#include "CommonCrypt/Certificates/Certificate.h"

// A certificate's identity, and at the same time the client-certificate
// filter: GetEntry fills the first four fields, a filter the rule fields.
struct CERT_ENTRY {
    uint32_t StoreType = 0;
    CERT_HASH Hash;  // SHA-1 over the serial number's bytes
    char SubjectDN[520] = {};
    char CommonName[130] = {};
    char DistNameRule[512] = {};
    char KeyUsage[512] = {};
    char ExtKeyUsage[512] = {};
    uint8_t MatchOnlyCertsWithEKU = 0;
    uint8_t MatchOnlyCertsWithKU = 0;
};

// Revocation checking asked of a server verification.
enum eCertVerifyRevocationType
{
    CERT_REVOCATION_NONE = 0,
    CERT_REVOCATION_SYSTEM = 1,
    CERT_REVOCATION_STRICT = 2,
};

// Confirm-reason bits.
enum eConfirmReason : uint32_t
{
    CONFIRM_REASON_UNCLASSIFIED = 0x1,
    CONFIRM_REASON_NAME_MISMATCH = 0x2,
    CONFIRM_REASON_EXPIRED = 0x4,
    CONFIRM_REASON_NOT_YET_VALID = 0x8,
    CONFIRM_REASON_UNTRUSTED_SOURCE = 0x10,
    CONFIRM_REASON_WRONG_PURPOSE = 0x20,
    CONFIRM_REASON_REVOKED = 0x40,
    CONFIRM_REASON_MALFORMED = 0x80,
    CONFIRM_REASON_NOT_FIPS_COMPLIANT = 0x100,
    CONFIRM_REASON_INVALID_DATE = 0x200,
    CONFIRM_REASON_EXPLICITLY_DISTRUSTED = 0x400,
    CONFIRM_REASON_NO_REVOCATION_INFO = 0x800,
    CONFIRM_REASON_SIGNATURE_ALGORITHM = 0x1000,
    CONFIRM_REASON_KEY_TOO_SHORT = 0x2000,
    CONFIRM_REASON_SIGNATURE_FAILED = 0x4000,
    CONFIRM_REASON_INVALID_NAME = 0x8000,
    CONFIRM_REASON_INVALID_POLICY = 0x10000,
    CONFIRM_REASON_PIN_MISMATCH = 0x20000,
    CONFIRM_REASON_OCSP_TIMEOUT = 0x40000,
    CONFIRM_REASON_OCSP_SIGNER_NOT_FOUND = 0x80000,
    CONFIRM_REASON_OCSP_UNTRUSTED_RESPONSE = 0x100000,
    CONFIRM_REASON_OCSP_BAD_URL = 0x200000,
    CONFIRM_REASON_OCSP_REQUEST_FAILED = 0x400000,
    CONFIRM_REASON_OCSP_CLIENT_ERROR = 0x800000,
};

// Reasons a user may be asked to accept, and reasons no answer can mend:
// revoked, malformed, not FIPS compliant, distrusted, the signature, name
// and policy failures and a pin mismatch.
constexpr uint32_t kAskableConfirmReasons = 0xFC083F;
constexpr uint32_t kFatalConfirmReasons = 0x3F5C0;

class CCertStore {
public:
    virtual ~CCertStore();

    // Lists handed out belong to the caller (FreeCertList).
    virtual long Enumerate(eCertType type, std::list<CCertificate*>& certs) = 0;
    virtual long OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert) = 0;
    virtual long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain) = 0;
    virtual long AddVerificationCertificate(unsigned int derLength, const unsigned char* der) = 0;
    virtual long VerifyServerCertificate(unsigned int derLength, const unsigned char* der,
                                         eCertContextID context, const std::string& serverName,
                                         uint32_t& confirmReasons, eCertVerifyRevocationType revocation,
                                         bool flag) = 0;
    virtual long ClearVerificationCertificates() = 0;
    virtual long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                              const std::string& name, CCertificate*& cert) = 0;
    virtual long ImportCertificate(const std::vector<unsigned char>& der, const std::string& name,
                                   eCertType type, CCertificate** cert) = 0;
    virtual long FindCertInStore(const std::vector<unsigned char>& der, eCertType type) = 0;
    virtual bool ExternalVerificationNeeded() = 0;
    virtual long GetSystemCertRevocationFlag(bool& flag);

    // Appends the matching end-entity certificates: fully matching ones
    // first, ones kept despite a missing optional extension after them.
    long GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                         std::list<CCertificate*>& certs);
    long OpenCertificate(const CERT_ENTRY* filter, CCertificate*& cert);
    long OpenCertificate(const CERT_HASH* hash, CCertificate*& cert);
    long OpenCertificate(const std::string& thumbprint, CCertificate*& cert, eHashAlg algorithm);
    // Deletes every certificate and empties the list; the count it had.
    size_t FreeCertList(std::list<CCertificate*>& certs) const;
    void SetCertificatePinList(const std::list<std::string>& pins);
    // The store-type bits the store serves.
    uint32_t GetStoreTypes() const { return m_storeTypes; }

    // Bit to English text, for the 18 bits that have one.
    static const std::map<uint32_t, std::string>& createCertErrorStringMap();
    static uint32_t GetConfirmReasonFromStatusCode(long code);
    static long GetStatusCodeFromConfirmReasons(uint32_t reasons);
    // Failed server checks the user may still act on (confirm or refuse).
    static bool IsUserActionableCode(long code);
    static std::list<std::string> GetConfirmReasonStrings(uint32_t reasons, bool translate);
    static std::list<std::string> GetFIPSReasonStrings(uint32_t reasons);
    static void LogConfirmReasonStrings(uint32_t reasons, bool translate);

protected:
    explicit CCertStore(uint32_t storeTypes);

    static bool compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& entry);
    // Same algorithm, same length and the same bytes within that length.
    static bool compareCertHash(const CERT_HASH& first, const CERT_HASH& second);
    long certFromIssuerList(CCertificate* cert, const CCertNameList* issuers);

    // A certificate of the store's own class (TCert, made as
    // TCert(result, storeType)) with this store's type, opened on the DER of
    // a certificate from anywhere; the caller owns it. Null on failure.
    template <class TCert>
    long ConvertToCertSubClass(CCertificate* cert, TCert*& converted);

    uint32_t m_storeTypes;
    std::list<std::string> m_pinList;
};

template <class TCert>
long CCertStore::ConvertToCertSubClass(CCertificate* cert, TCert*& converted)
{
    converted = nullptr;
    unsigned int length = 0;
    std::unique_ptr<unsigned char[]> der;
    long result = TakeCertDER(*cert, length, der);
    if (result != 0) {
        return result;
    }
    auto opened = std::make_unique<TCert>(result, m_storeTypes);
    if (result == 0) {
        result = opened->Open(length, der.get());
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::Open", result);
        return result;
    }
    converted = opened.release();  // the caller owns the copy
    return 0;
}
