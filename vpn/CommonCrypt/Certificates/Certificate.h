#pragma once
// What every certificate of the system looks like to the rest of the
// program: the abstract CCertificate, the few operations the base implements
// itself (text fingerprints, hashing before signing, detail lines, store-type
// texts, the certificate-info block) and the enumerations and records that
// stores and callers share.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/SubjectAltName.h"

class CCertificateInfoTlv;
class CCertDistName;
struct CERT_ENTRY;

// The purpose a certificate is judged for.
enum eCertContextID
{
    CERT_CONTEXT_ANY = 0,
    CERT_CONTEXT_TLS_SERVER = 1,
    CERT_CONTEXT_IPSEC = 2,
    CERT_CONTEXT_CODE_SIGNING = 3,
};

// Digest of fingerprints, thumbprints and signatures.
enum eHashAlg
{
    HASH_ALG_MD5_SHA1 = 1,
    HASH_ALG_SIGN_MD5 = 2,  // only for HashAndSignData
    HASH_ALG_SIGN_SHA1 = 3,  // only for HashAndSignData
    HASH_ALG_MD5 = 4,
    HASH_ALG_SHA1 = 5,
    HASH_ALG_SHA256 = 6,
    HASH_ALG_SHA384 = 7,
    HASH_ALG_SHA512 = 8,
};

enum eCertType
{
    CERT_TYPE_END_ENTITY = 0,
    CERT_TYPE_CA = 1,
    CERT_TYPE_ROOT = 2,
    CERT_TYPE_SERVER = 3,
    CERT_TYPE_NOT_DETERMINED = 4,
};

enum eCertKeyType
{
    CERT_KEY_RSA = 0,
    CERT_KEY_EC = 1,
    CERT_KEY_UNKNOWN = 2,
};

// One bit per store, so that a set of stores is a mask.
enum eCertStoreType
{
    CERT_STORE_MS_USER = 0x1,
    CERT_STORE_MS_MACHINE = 0x2,
    CERT_STORE_KEYCHAIN_USER = 0x4,
    CERT_STORE_FIREFOX = 0x8,
    CERT_STORE_OPENSSL = 0x10,
    CERT_STORE_OPENSSL_P12 = 0x20,
    CERT_STORE_MS_SMARTCARD_USER = 0x40,
    CERT_STORE_MS_SMARTCARD_MACHINE = 0x80,
    CERT_STORE_KEYCHAIN_SMARTCARD = 0x100,
    CERT_STORE_KEYCHAIN_NONSTANDARD = 0x200,
    CERT_STORE_PEM_FILE_USER = 0x400,
    CERT_STORE_PEM_FILE_MACHINE = 0x800,
    CERT_STORE_THIRD_PARTY = 0x1000,
    CERT_STORE_KEYCHAIN_SYSTEM = 0x2000,
    CERT_STORE_WINDOWS_PHONE = 0x4000,
};

// Every store: the mask that restricts nothing.
constexpr uint32_t kAllCertStores = 0xFFFFFFFF;

struct CERT_HASH {
    uint32_t Algorithm = 0;  // an eHashAlg
    uint32_t Length = 0;  // digest bytes used
    unsigned char Bytes[64] = {};

    bool operator==(const CERT_HASH& other) const;
    bool operator!=(const CERT_HASH& other) const { return !(*this == other); }
};

// Everything read about a certificate at once. Made by GetProperties, owned
// by the caller until handed back to the same certificate's FreeProperties.
struct CERT_PROPERTIES {
    std::string SubjectDN;
    std::string CommonName;
    std::string Email;
    std::string Domain;
    std::string Department;
    std::string Company;
    std::string StateProvince;
    std::string Country;
    std::string IPAddr;  // the common name, when it is a dotted IPv4 address
    std::string IssuerDN;
    uint64_t ValidFrom = 0;  // seconds since 1970-01-01 UTC
    uint64_t ValidTo = 0;
    std::string ValidFromText;
    std::string ValidToText;
    std::string Serial;  // upper-case hex
    std::string MD5Fingerprint;  // empty while FIPS mode or the strict flag is on
    std::string SHA1Fingerprint;
    std::vector<unsigned char> Signature;
    uint32_t KeySize = 0;
    uint32_t KeyUsage = 0;
    uint32_t CertType = CERT_TYPE_NOT_DETERMINED;
    uint32_t KeyType = CERT_KEY_UNKNOWN;
    std::list<std::string> DNSNames;
    std::list<std::string> EmailNames;
    std::list<std::string> IPAddresses;
    std::list<std::string> CRLDistPoints;

    CERT_PROPERTIES() = default;
    CERT_PROPERTIES(const CERT_PROPERTIES&) = delete;
    CERT_PROPERTIES& operator=(const CERT_PROPERTIES&) = delete;
};

// Detail-line selection bits of GetDetailStrings and ToString.
enum eCertDetailFlags : uint32_t
{
    CERT_DETAIL_SUBJECT = 0x1,
    CERT_DETAIL_SUBJECT_FIELDS = 0x2,
    CERT_DETAIL_ISSUER = 0x4,
    CERT_DETAIL_VALIDITY = 0x8,
    CERT_DETAIL_SERIAL = 0x10,
    CERT_DETAIL_MD5 = 0x20,
    CERT_DETAIL_SHA1 = 0x40,
    CERT_DETAIL_DNS_NAMES = 0x80,
    CERT_DETAIL_IP_ADDRESSES = 0x100,
    CERT_DETAIL_EMAIL_NAMES = 0x200,
    CERT_DETAIL_CDP = 0x400,
    CERT_DETAIL_STORE = 0x800,
};

class CCertificate {
public:
    virtual ~CCertificate();

    virtual long Open(unsigned int derLength, const unsigned char* der) = 0;
    virtual long DeleteFromStore() = 0;
    virtual long SetPassword(const std::string& password) = 0;
    virtual long Verify(eCertContextID context, bool flag, const std::string& serverName,
                        uint32_t& confirmReasons) = 0;
    virtual long AddVerificationCert(unsigned int derLength, const unsigned char* der) = 0;
    // Size queries: a null or short buffer gives INSUFFICIENT_BUFFER and the
    // length needed. The Alloc forms hand out a new[] array the caller frees.
    virtual long GetCertDER(unsigned int& length, unsigned char* buffer) = 0;
    virtual long GetCertDERAlloc(unsigned int& length, unsigned char*& buffer) = 0;
    virtual long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) = 0;
    virtual long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) = 0;
    virtual long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) = 0;
    virtual long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) = 0;
    // properties must be null on entry.
    virtual long GetProperties(CERT_PROPERTIES*& properties) = 0;
    // Releases the record and sets the pointer to null.
    virtual long FreeProperties(CERT_PROPERTIES*& properties) = 0;
    // A new entry the caller deletes.
    virtual long GetEntry(CERT_ENTRY*& entry) = 0;
    virtual long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) = 0;
    virtual eCertStoreType GetStoreType() = 0;
    virtual long GetCertType(eCertType& type) = 0;
    virtual long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                          unsigned int& signatureLength, eHashAlg algorithm) = 0;
    virtual long HashAndSignData(const unsigned char* data, unsigned int dataLength, unsigned char* signature,
                                 unsigned int& signatureLength, eHashAlg algorithm);
    virtual long VerifySignature(const unsigned char* data, unsigned int dataLength,
                                 const unsigned char* signature, unsigned int signatureLength) = 0;
    virtual long VerifyKeyUsage(const std::string& rule) = 0;
    virtual long VerifyExtKeyUsage(const std::string& rule) = 0;
    virtual long VerifyDistName(const std::string& rule) = 0;
    virtual long VerifySignDate(uint64_t time) = 0;
    virtual long DetermineFromSmartcard();
    virtual long FromSmartcard(bool& fromSmartcard);
    virtual std::string GetStoreTypeText();
    virtual long GetCertificateInfo(CCertificateInfoTlv& info);
    virtual long GetEKUFromCert(std::list<std::string>& oids) const = 0;
    virtual long GetKUFromCert(unsigned long& usage) const = 0;
    virtual long GetSubjectAltName(CSubjectAltName& names) const = 0;
    virtual long GetCNList(std::list<std::string>& names) const = 0;
    virtual std::string ToString(uint32_t flags);
    virtual std::list<std::string> GetDetailStrings(uint32_t flags);
    virtual long IsFIPSCompliant(uint32_t& reasons) const = 0;
    virtual long GetSigalgList(std::vector<int>& sigalgs) = 0;

    // Upper-case hex of the digest, two characters a byte. Derived classes
    // that override the CERT_HASH form bring this one in with a using line.
    long GetFingerprint(std::string& hex, eHashAlg algorithm);
    // New holders the caller destroys; the out pointer is untouched when the
    // DER cannot be had, null when the holder cannot be built.
    long GetSubjDistName(CCertDistName*& name);
    long GetIssuerDistName(CCertDistName*& name);
    void SetCertificatePinList(const std::list<std::string>& pins);

    static const char* StoreTypeText(uint32_t storeType);

protected:
    // Only derived certificates are made and deleted through this class.
    CCertificate();

    // Pins (upper-case hex SHA-512 of a DER SubjectPublicKeyInfo) handed
    // down before verification.
    std::list<std::string> m_pinList;

private:
    long makeDistName(long callResult, unsigned int length, unsigned char* der, CCertDistName*& name);
};

// The certificate's DER in an array the caller owns, for the many callers that
// only read it; a failure is logged here and its code returned.
long TakeCertDER(CCertificate& cert, unsigned int& length, std::unique_ptr<unsigned char[]>& der);
