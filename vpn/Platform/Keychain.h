#pragma once
// Stands in for the macOS Security framework's keychain services: keychains,
// their per-domain search lists, certificate, key and identity items, item
// import and deletion, trust evaluation under the SSL and basic X.509
// policies, and signing with a private key.
//
// Provides: a keychain is a directory (made mode 0700) holding
// "certificates/" (DER files), "keys/" (PEM private keys, mode 0600, named
// by the hex SHA-1 of their public key), "anchors/" (trusted root
// certificates) and "distrusted/" (certificates nobody may trust). Every
// path goes through CStoragePath::Rooted, so a test that sets the root
// prefix gets a private set of keychains:
//   user domain     the login keychain, <home>/Library/Keychains/login.keychain
//   system domain   /Library/Keychains/System.keychain and
//                   /System/Library/Keychains/SystemRootCertificates.keychain
//   dynamic domain  empty unless set; smart-card tokens are the directories
//                   under /Library/Keychains/Tokens/, searched by the token
//                   identity query.
// An identity is a certificate whose public key has a key file in the same
// keychain. Import takes PKCS#12 bundles and DER certificates; an item that
// is already there is handed back as imported (the add of a single
// certificate reports it as a duplicate instead). Trust evaluation runs
// OpenSSL's chain verification at security level 2 with the anchors, the
// distrusted set and the certificates of the keychains of the current
// preference domain's search list, and maps OpenSSL's findings onto the
// trust result, the result status code and the per-certificate evidence
// (status bits and status codes) that callers read. The evaluator sits
// behind ITrustEvaluator so that tests can script those outcomes.
//
// Leaves out: encryption of keys at rest and access-control lists (a key is
// protected by its file mode only), passwords and locking of keychains,
// keychain-change notifications (callbacks are recorded but never called),
// item attributes other than the public-key hash, revocation checking (no
// CRL or OCSP fetch; the revocation status codes are defined but only a
// scripted evaluator reports them), per-user search lists (the lists and the
// preference domain are process-wide and not saved), and the legacy
// certificate library modules.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

typedef int32_t OSStatus;

constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecUnimplemented = -4;
constexpr OSStatus errSecIO = -36;
constexpr OSStatus errSecParam = -50;
constexpr OSStatus errSecAllocate = -108;
constexpr OSStatus errSecAuthFailed = -25293;
constexpr OSStatus errSecNoSuchKeychain = -25294;
constexpr OSStatus errSecDuplicateCallback = -25297;
constexpr OSStatus errSecDuplicateItem = -25299;
constexpr OSStatus errSecItemNotFound = -25300;
constexpr OSStatus errSecNotAvailable = -25291;
constexpr OSStatus errSecUnknownFormat = -25257;
constexpr OSStatus errSecDecode = -26275;

// The platform's text for a status, for log lines.
std::string CopyErrorMessageString(OSStatus status);

enum KeychainDomain : int32_t
{
    kKeychainDomainUser = 0,
    kKeychainDomainSystem = 1,
    kKeychainDomainCommon = 2,
    kKeychainDomainDynamic = 3,
};

class CKeychain;
class CKeychainCertificate;
class CKeychainKey;
class CKeychainIdentity;
typedef std::shared_ptr<const CKeychain> KeychainRef;
typedef std::shared_ptr<const CKeychainCertificate> CertificateRef;
typedef std::shared_ptr<const CKeychainKey> KeyRef;
typedef std::shared_ptr<const CKeychainIdentity> IdentityRef;

// One keychain, named by its directory. Opening never touches the disk; the
// directory is made by the first item added.
class CKeychain {
public:
    explicit CKeychain(const std::string& path) : m_path(path) {}
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
};

// A certificate: its DER bytes, and the keychain it is stored in (null for
// one made from bytes).
class CKeychainCertificate {
public:
    // Null when the bytes are not exactly one DER certificate.
    static CertificateRef CreateWithData(const unsigned char* der, size_t length,
                                         KeychainRef keychain = KeychainRef());
    const std::vector<unsigned char>& CopyData() const { return m_der; }
    const KeychainRef& GetKeychain() const { return m_keychain; }
    // Hex SHA-1 of the DER bytes: the item's file name.
    const std::string& GetDigestText() const { return m_digest; }
    // SHA-1 of the public key's bit string (the public-key-hash attribute).
    const std::vector<unsigned char>& GetPublicKeyHash() const { return m_publicKeyHash; }

private:
    std::vector<unsigned char> m_der;
    KeychainRef m_keychain;
    std::string m_digest;
    std::vector<unsigned char> m_publicKeyHash;
};

enum KeyAlgorithm
{
    kKeyAlgorithmRSASignatureDigestPKCS1v15Raw,
    kKeyAlgorithmRSASignatureDigestPKCS1v15SHA1,
    kKeyAlgorithmRSASignatureDigestPKCS1v15SHA256,
    kKeyAlgorithmRSASignatureDigestPKCS1v15SHA384,
    kKeyAlgorithmRSASignatureDigestPKCS1v15SHA512,
    kKeyAlgorithmECDSASignatureDigestX962SHA256,
    kKeyAlgorithmECDSASignatureDigestX962SHA384,
    kKeyAlgorithmECDSASignatureDigestX962SHA512,
};

enum KeyOperation
{
    kKeyOperationSign,
};

// A private key kept in a keychain's key file; read afresh for every use.
class CKeychainKey {
public:
    enum Type
    {
        kRSA,
        kEC,
        kOther,
    };
    CKeychainKey(const std::string& path, Type type) : m_path(path), m_type(type) {}
    Type GetType() const { return m_type; }
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
    Type m_type;
};

bool KeyIsAlgorithmSupported(const KeyRef& key, KeyOperation operation, KeyAlgorithm algorithm);
// RSA: a PKCS #1 v1.5 signature over the data (the Raw form takes a DER
// DigestInfo, the SHA forms a digest of that size). EC: the DER ECDSA
// signature of the digest, which must have the algorithm's length.
OSStatus KeyCreateSignature(const KeyRef& key, KeyAlgorithm algorithm, const std::vector<unsigned char>& data,
                            std::vector<unsigned char>& signature);

// The older signing transform: RSA with PKCS #1 padding over the data as
// given, EC without padding (the data is the digest).
enum TransformPadding
{
    kTransformPaddingPKCS1,
    kTransformPaddingNone,
};
OSStatus SignTransformExecute(const KeyRef& key, TransformPadding padding,
                              const std::vector<unsigned char>& data, std::vector<unsigned char>& signature);

class CKeychainIdentity {
public:
    CKeychainIdentity(CertificateRef certificate, KeyRef key) : m_certificate(certificate), m_key(key) {}
    OSStatus CopyCertificate(CertificateRef& certificate) const;
    OSStatus CopyPrivateKey(KeyRef& key) const;

private:
    CertificateRef m_certificate;
    KeyRef m_key;
};

// Keychains and search lists.
OSStatus KeychainOpen(const std::string& path, KeychainRef& keychain);
// The current user's login keychain.
OSStatus KeychainCopyDefault(KeychainRef& keychain);
// "<home>/Library/Keychains/login.keychain" for a home directory, rooted.
std::string LoginKeychainPath(const std::string& homeDirectory);
OSStatus KeychainCopyDomainSearchList(KeychainDomain domain, std::vector<KeychainRef>& keychains);
OSStatus KeychainSetDomainSearchList(KeychainDomain domain, const std::vector<KeychainRef>& keychains);
OSStatus KeychainGetPreferenceDomain(KeychainDomain& domain);
OSStatus KeychainSetPreferenceDomain(KeychainDomain domain);
// Test seam: the default search lists and the user preference domain again.
void ResetKeychainSearchListsForTesting();
// The directory whose subdirectories are smart-card tokens, rooted.
std::string TokenDirectory();

// Keychain-event callbacks: recorded once each (a second registration of the
// same function gives errSecDuplicateCallback) and never called.
typedef OSStatus (*KeychainCallback)(uint32_t event, void* info, void* context);
OSStatus KeychainAddCallback(KeychainCallback callback, uint32_t eventMask, void* context);
// Test seam: no callback recorded, as at start.
void ResetKeychainCallbacksForTesting();

// Item queries. errSecItemNotFound when nothing matches.
OSStatus ItemCopyIdentities(const std::vector<KeychainRef>& searchList, std::vector<IdentityRef>& identities);
// Identities of every smart-card token.
OSStatus ItemCopyTokenIdentities(std::vector<IdentityRef>& identities);
// True when a keychain of the user, system or dynamic search list holds an
// identity with the same certificate.
bool ItemIdentityInKeychains(const IdentityRef& identity);
OSStatus ItemCopyCertificates(const KeychainRef& keychain, std::vector<CertificateRef>& certificates);
// The public-key hash of a certificate that is a keychain item (one made
// from bytes is found by its bytes in the search lists).
OSStatus ItemCopyPublicKeyHash(const CertificateRef& certificate, std::vector<unsigned char>& hash);
// The private key with that public-key hash in any searched keychain or token.
OSStatus ItemCopyKeyByApplicationLabel(const std::vector<unsigned char>& hash, KeyRef& key);

// Adding, importing and deleting.
OSStatus CertificateAddToKeychain(const CertificateRef& certificate, const KeychainRef& keychain);
OSStatus CertificateAddTrustedAnchor(const CertificateRef& certificate, const KeychainRef& keychain);
OSStatus CertificateAddDistrusted(const CertificateRef& certificate, const KeychainRef& keychain);
// Removes the certificate item from its keychain (its key stays).
OSStatus KeychainItemDelete(const CertificateRef& certificate);

enum ImportFormat : uint32_t
{
    kImportFormatX509Cert = 9,
    kImportFormatPKCS12 = 12,
};
// One imported item: an identity, or a bare certificate.
struct ImportedItem {
    IdentityRef identity;
    CertificateRef certificate;
};
// A PKCS #12 bundle (its certificate with its key becomes an identity, the
// other certificates plain items) or one DER certificate. A wrong password
// gives errSecAuthFailed, unreadable bytes errSecDecode.
OSStatus KeychainItemImport(const std::vector<unsigned char>& data, ImportFormat format,
                            const std::string& password, const KeychainRef& keychain,
                            std::vector<ImportedItem>& items);

// Trust.
enum TrustResultType : uint32_t
{
    kTrustResultInvalid = 0,
    kTrustResultProceed = 1,
    kTrustResultConfirm = 2,
    kTrustResultDeny = 3,
    kTrustResultUnspecified = 4,
    kTrustResultRecoverableTrustFailure = 5,
    kTrustResultFatalTrustFailure = 6,
    kTrustResultOtherError = 7,
};

// Status codes of the trust policy.
constexpr uint32_t kTrustStatusCertExpired = 0x8001210A;
constexpr uint32_t kTrustStatusCertNotValidYet = 0x8001210B;
constexpr uint32_t kTrustStatusCertRevoked = 0x8001210C;
constexpr uint32_t kTrustStatusCertSuspended = 0x8001210D;
constexpr uint32_t kTrustStatusInvalidAnchor = 0x80012112;
constexpr uint32_t kTrustStatusInvalidAuthority = 0x80012116;
constexpr uint32_t kTrustStatusNotTrusted = 0x8001212A;
constexpr uint32_t kTrustStatusUnsupportedKeySize = 0x80010918;
constexpr uint32_t kTrustStatusHostNameMismatch = 0x80012400;
constexpr uint32_t kTrustStatusKeyUsage = 0x80012406;
constexpr uint32_t kTrustStatusExtKeyUsage = 0x80012407;
constexpr uint32_t kTrustStatusCrlNotFound = 0x8001240B;
constexpr uint32_t kTrustStatusNoNetwork = 0x8001240D;
constexpr uint32_t kTrustStatusSignatureAlgorithm = 0x80012103;
constexpr uint32_t kTrustStatusInvalidSignature = 0x80012104;
constexpr uint32_t kTrustStatusDistrusted = 0x8001243A;
constexpr uint32_t kTrustStatusOther = 0x80012101;

// Evidence status bits of one chain member.
constexpr uint32_t kEvidenceExpired = 0x1;
constexpr uint32_t kEvidenceNotValidYet = 0x2;
constexpr uint32_t kEvidenceInInputCerts = 0x4;
constexpr uint32_t kEvidenceInAnchors = 0x8;
constexpr uint32_t kEvidenceIsRoot = 0x10;

struct TrustEvidence {
    uint32_t statusBits = 0;
    std::vector<uint32_t> statusCodes;
};

enum PolicyKind
{
    kPolicySSL,
    kPolicyBasicX509,
};

struct TrustPolicy {
    PolicyKind kind = kPolicyBasicX509;
    // SSL only: the name the leaf must carry; empty checks no name.
    std::string serverName;
};

// What an evaluation is asked: the leaf first, then candidates for the
// chain, and the keychains whose anchors, distrusted certificates and
// certificates take part.
struct TrustRequest {
    std::vector<CertificateRef> certificates;
    TrustPolicy policy;
    std::vector<KeychainRef> searchList;
};

// What it answers. A nonzero resultCodeStatus or chainStatus makes the
// matching call of CTrust fail with that status.
struct TrustEvaluation {
    TrustResultType result = kTrustResultInvalid;
    OSStatus resultCodeStatus = errSecSuccess;
    uint32_t resultCode = 0;
    OSStatus chainStatus = errSecSuccess;
    std::vector<CertificateRef> chain;  // leaf first
    std::vector<TrustEvidence> evidence;  // one per chain member
};

class ITrustEvaluator {
public:
    virtual ~ITrustEvaluator() = default;
    virtual OSStatus Evaluate(const TrustRequest& request, TrustEvaluation& evaluation) = 0;
};

// The system anchors: the trusted anchors of the system domain's keychains,
// less any certificate one of them distrusts. What a code signature is
// judged against; an empty list (not an error) when there are none.
OSStatus TrustCopyAnchorCertificates(std::vector<CertificateRef>& anchors);

// Test seam: the evaluator every trust uses from now on; null restores the
// OpenSSL one. The caller keeps ownership and keeps it alive while set.
void SetTrustEvaluatorForTesting(ITrustEvaluator* evaluator);

// One trust evaluation of a certificate array under a policy.
class CTrust {
public:
    // errSecParam for an empty array or a null member.
    static OSStatus CreateWithCertificates(const std::vector<CertificateRef>& certificates,
                                           const TrustPolicy& policy, std::unique_ptr<CTrust>& trust);
    // Runs the evaluation with the current preference domain's search list.
    OSStatus Evaluate(TrustResultType& result);
    // errSecNotAvailable before Evaluate.
    OSStatus GetCssmResultCode(uint32_t& code) const;
    OSStatus GetResult(TrustResultType& result, std::vector<CertificateRef>& chain,
                       std::vector<TrustEvidence>& evidence) const;

private:
    CTrust() = default;

    TrustRequest m_request;
    bool m_evaluated = false;
    TrustEvaluation m_evaluation;
};

}  // namespace Platform
