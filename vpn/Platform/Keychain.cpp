/*
 * Keeps certificates, private keys and trust marks as files in directories that play the part of
 * keychains, and signs and evaluates chains over them with OpenSSL. Certificate files are named by
 * the digest of their DER and key files by the hash of the public key, so an identity is found by
 * going from a certificate to the key file its hash names. Lookups read the directories anew each
 * time. Search lists, the preference domain, callbacks and the choice of trust evaluator are
 * process-wide and guarded by one lock, which is released before keychain directories are read.
 */
#include "Platform/Keychain.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "Common/Utility/DirPtr.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/RegularFile.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/OpensslUtility.h"

namespace Platform {

namespace {

const char kCertificatesDir[] = "certificates";
const char kKeysDir[] = "keys";
const char kAnchorsDir[] = "anchors";
const char kDistrustedDir[] = "distrusted";
// Larger files are not certificates or keys of ours.
const size_t kMaxItemFileSize = 1 << 20;

// Gives two upper-case digits a byte, high nibble first: 0x0A becomes "0A". File names are built
// from this text, so changing its case or order would orphan stored items.
std::string HexText(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

// Accepts the bytes when one certificate fills them exactly: d2i_X509 moves the cursor past what
// it read, and a cursor short of the end means trailing bytes, which are refused. Without that
// check the same certificate with extra bytes would get another digest and so another file name.
// The error queue is cleared so that a failed parse does not surface in a later OpenSSL call.
X509Ptr ParseDer(const std::vector<unsigned char>& der)
{
    const unsigned char* cursor = der.data();
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (cert == nullptr || cursor != der.data() + der.size()) {
        ERR_clear_error();
        return X509Ptr();
    }
    return cert;
}

// The first i2d_X509 call measures, the second writes through a cursor that it advances, hence the
// copy of the pointer. An encoding failure gives an empty vector, which CreateWithData then turns
// into a null certificate.
std::vector<unsigned char> DerOf(X509* cert)
{
    std::vector<unsigned char> der;
    int length = i2d_X509(cert, nullptr);
    if (length <= 0) {
        return der;
    }
    der.resize(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509(cert, &cursor);
    return der;
}

CKeychainKey::Type KeyTypeOf(const EVP_PKEY* key)
{
    if (key == nullptr) {
        return CKeychainKey::kOther;
    }
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            return CKeychainKey::kRSA;
        case EVP_PKEY_EC:
            return CKeychainKey::kEC;
        default:
            return CKeychainKey::kOther;
    }
}

// Whole file, refusing links, oversized files and anything but a regular
// file (a FIFO under an item's name would stall the reader).
bool ReadItemFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    return ReadRegularFile(path, kMaxItemFileSize, bytes, RegularFileLinks::kRefuse) == RegularFileResult::kRead;
}

// Works like mkdir -p: the search for '/' starts one past the last one, so "/a/b" creates "/a" and
// then "/a/b". An existing name is accepted along the way, whatever it is; the final stat then
// confirms that the full path is a directory.
bool MakeDirectories(const std::string& path, mode_t mode)
{
    std::string partial;
    size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty()) {
            continue;
        }
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes the bytes under the name in the directory, all or nothing: a
// private temporary file is linked to its final name, so a reader never
// sees half a file and an existing item is never replaced.
OSStatus WriteItemFile(const std::string& directory, const std::string& name, const unsigned char* bytes,
                       size_t length, mode_t mode)
{
    if (!MakeDirectories(directory, 0700)) {
        return errSecIO;
    }
    const std::string finalPath = directory + "/" + name;
    // mkostemp fills in the X's in place, so it needs a writable, null-terminated buffer, and the
    // real name is read back from it. The leading dot hides a half-written file from
    // ListDirectory.
    std::string temporary = directory + "/.new-XXXXXX";
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return errSecIO;
    }
    temporary = pattern.data();
    bool written = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (written && done < length) {
        ssize_t put = write(fd, bytes + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    // close stands first in the expression so that it runs even after a failed write. Its own
    // failure counts too, because some file systems report write errors only there.
    written = close(fd) == 0 && written;
    OSStatus status = errSecSuccess;
    if (!written) {
        status = errSecIO;
    } else if (link(temporary.c_str(), finalPath.c_str()) != 0) {
        // link, unlike rename, fails when the name is taken. As names are digests or key hashes,
        // EEXIST means the item is already there, and the import functions treat that as success.
        status = errno == EEXIST ? errSecDuplicateItem : errSecIO;
    }
    unlink(temporary.c_str());
    return status;
}

// A missing directory reads as empty, which is how a keychain that was never written to looks.
// Names with a leading dot are skipped: "." and ".." as well as the temporary files of
// WriteItemFile.
std::vector<std::string> ListDirectory(const std::string& directory)
{
    std::vector<std::string> names;
    DirPtr handle(opendir(directory.c_str()));
    if (handle == nullptr) {
        return names;
    }
    while (const struct dirent* entry = readdir(handle.get())) {
        if (entry->d_name[0] != '.') {
            names.push_back(entry->d_name);
        }
    }
    // Directory order is the file system's; callers want a stable one.
    std::sort(names.begin(), names.end());
    return names;
}

// Files that cannot be read or parsed are skipped rather than failing the whole list. Results
// follow file name order, and each certificate carries the keychain it came from, which
// KeychainItemDelete and ItemCopyPublicKeyHash rely on.
std::vector<CertificateRef> ReadCertificates(const KeychainRef& keychain, const char* subdirectory)
{
    std::vector<CertificateRef> certificates;
    if (keychain == nullptr) {
        return certificates;
    }
    const std::string directory = keychain->GetPath() + "/" + subdirectory;
    for (const std::string& name : ListDirectory(directory)) {
        std::vector<unsigned char> der;
        if (!ReadItemFile(directory + "/" + name, der)) {
            continue;
        }
        CertificateRef certificate = CKeychainCertificate::CreateWithData(der.data(), der.size(), keychain);
        if (certificate != nullptr) {
            certificates.push_back(certificate);
        }
    }
    return certificates;
}

// Maps a public key hash to its key file. Storing, identity listing and lookup by label all go
// through here, so they agree on the name: a 20-byte SHA-1 hash gives 40 hex digits and ".pem".
// The keychain must not be null.
std::string KeyPath(const KeychainRef& keychain, const std::vector<unsigned char>& publicKeyHash)
{
    return keychain->GetPath() + "/" + kKeysDir + "/" + HexText(publicKeyHash.data(), publicKeyHash.size()) +
           ".pem";
}

// The identities of one keychain: certificates whose key file exists.
void AppendIdentities(const KeychainRef& keychain, std::vector<IdentityRef>& identities)
{
    for (const CertificateRef& certificate : ReadCertificates(keychain, kCertificatesDir)) {
        const std::string path = KeyPath(keychain, certificate->GetPublicKeyHash());
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // The key file is not opened here: the type is taken from the certificate's public key, so
        // listing identities does not read private key bytes.
        X509Ptr cert = ParseDer(certificate->CopyData());
        KeyRef key = std::make_shared<CKeychainKey>(path, KeyTypeOf(X509_get0_pubkey(cert.get())));
        identities.push_back(std::make_shared<CKeychainIdentity>(certificate, key));
    }
}

// Returns null for a missing, unreadable or unparsable key without telling these apart. The PEM
// text is wiped after parsing; the BIO only borrows that buffer, so it is released before the
// wipe.
EvpPkeyPtr ReadKey(const KeyRef& key)
{
    if (key == nullptr) {
        return EvpPkeyPtr();
    }
    std::vector<unsigned char> pem;
    if (!ReadItemFile(key->GetPath(), pem)) {
        return EvpPkeyPtr();
    }
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EvpPkeyPtr read(bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    bio.reset();
    SecureWipe(pem.data(), pem.size());
    ERR_clear_error();
    return read;
}

// Search lists and the preference domain: process-wide.
CManualLock s_stateLock;
std::map<int, std::vector<std::string>> s_searchLists;  // only the lists set explicitly
KeychainDomain s_preferenceDomain = kKeychainDomainUser;
std::set<KeychainCallback> s_callbacks;
// Null means the built-in OpenSSL evaluator. The pointer is not owned, so a test must keep its
// evaluator alive while it is set.
ITrustEvaluator* s_evaluator = nullptr;

// The account database wins over the HOME variable, which is the fallback for a user without an
// entry. An empty result means no home is known, and KeychainCopyDefault turns that into an error.
std::string HomeOfCurrentUser()
{
    const struct passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    const char* home = getenv("HOME");
    return home != nullptr ? home : "";
}

// What a domain searches until KeychainSetDomainSearchList is called for it. The dynamic domain
// takes the default case and starts empty; token keychains are added separately by
// AllSearchedKeychains.
std::vector<std::string> DefaultSearchList(KeychainDomain domain)
{
    switch (domain) {
        case kKeychainDomainUser:
            return {LoginKeychainPath(HomeOfCurrentUser())};
        case kKeychainDomainSystem:
            return {CStoragePath::Rooted("/Library/Keychains/System.keychain"),
                    CStoragePath::Rooted("/System/Library/Keychains/SystemRootCertificates.keychain")};
        default:
            return {};
    }
}

// The paths are copied under the lock and the handles are built after it is released. An
// explicitly set empty list is found in the map and stays empty, instead of falling back to the
// default.
std::vector<KeychainRef> SearchListOf(KeychainDomain domain)
{
    std::vector<std::string> paths;
    {
        CManualLockGuard guard(s_stateLock);
        auto found = s_searchLists.find(domain);
        paths = found != s_searchLists.end() ? found->second : DefaultSearchList(domain);
    }
    std::vector<KeychainRef> keychains;
    for (const std::string& path : paths) {
        keychains.push_back(std::make_shared<CKeychain>(path));
    }
    return keychains;
}

std::vector<KeychainRef> TokenKeychains()
{
    std::vector<KeychainRef> tokens;
    const std::string directory = TokenDirectory();
    for (const std::string& name : ListDirectory(directory)) {
        tokens.push_back(std::make_shared<CKeychain>(directory + name));
    }
    return tokens;
}

// Every keychain a key or certificate lookup searches.
std::vector<KeychainRef> AllSearchedKeychains()
{
    // The order matters to ItemCopyKeyByApplicationLabel, which takes the first match: user,
    // system, dynamic, then tokens.
    std::vector<KeychainRef> all;
    for (KeychainDomain domain : {kKeychainDomainUser, kKeychainDomainSystem, kKeychainDomainDynamic}) {
        std::vector<KeychainRef> list = SearchListOf(domain);
        all.insert(all.end(), list.begin(), list.end());
    }
    std::vector<KeychainRef> tokens = TokenKeychains();
    all.insert(all.end(), tokens.begin(), tokens.end());
    return all;
}

// OpenSSL's findings by symbolic name (the numbers moved between releases).
struct ErrorMapping {
    int error;
    uint32_t status;
    uint32_t evidence;
};
// An error missing from this table is reported by CollectFinding as kTrustStatusOther. Several
// OpenSSL errors share one status, as both self-signed cases become kTrustStatusInvalidAnchor, and
// can thus merge into one finding at the same depth.
const ErrorMapping kErrorMap[] = {
    {X509_V_ERR_CERT_HAS_EXPIRED, kTrustStatusCertExpired, kEvidenceExpired},
    {X509_V_ERR_CERT_NOT_YET_VALID, kTrustStatusCertNotValidYet, kEvidenceNotValidYet},
    {X509_V_ERR_CERT_REVOKED, kTrustStatusCertRevoked, 0},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, kTrustStatusInvalidAnchor, 0},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, kTrustStatusInvalidAnchor, 0},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, kTrustStatusNotTrusted, 0},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, kTrustStatusNotTrusted, 0},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, kTrustStatusNotTrusted, 0},
    {X509_V_ERR_CERT_UNTRUSTED, kTrustStatusNotTrusted, 0},
    {X509_V_ERR_INVALID_CA, kTrustStatusInvalidAuthority, 0},
    {X509_V_ERR_HOSTNAME_MISMATCH, kTrustStatusHostNameMismatch, 0},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, kTrustStatusHostNameMismatch, 0},
    {X509_V_ERR_INVALID_PURPOSE, kTrustStatusExtKeyUsage, 0},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, kTrustStatusKeyUsage, 0},
    {X509_V_ERR_EE_KEY_TOO_SMALL, kTrustStatusUnsupportedKeySize, 0},
    {X509_V_ERR_CA_KEY_TOO_SMALL, kTrustStatusUnsupportedKeySize, 0},
    {X509_V_ERR_CA_MD_TOO_WEAK, kTrustStatusSignatureAlgorithm, 0},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, kTrustStatusInvalidSignature, 0},
    {X509_V_ERR_UNABLE_TO_GET_CRL, kTrustStatusCrlNotFound, 0},
};

// One problem at one place in the chain. Depth 0 is the leaf, and the depth equals the index into
// the built chain, which is how Evaluate matches findings to evidence.
struct Finding {
    int depth;
    uint32_t status;
    uint32_t evidence;
};

// Verify callback. OpenSSL calls it for successful steps as well as for problems, so X509_V_OK is
// passed over. The findings vector arrives through the context's app data. Returning 1 tells
// OpenSSL to carry on as if the problem were accepted, so Evaluate draws its verdict from the
// vector and not from the return value of X509_verify_cert.
int CollectFinding(int, X509_STORE_CTX* context)
{
    auto* findings = static_cast<std::vector<Finding>*>(X509_STORE_CTX_get_app_data(context));
    const int error = X509_STORE_CTX_get_error(context);
    if (error == X509_V_OK || findings == nullptr) {
        return 1;
    }
    Finding finding{X509_STORE_CTX_get_error_depth(context), kTrustStatusOther, 0};
    for (const ErrorMapping& mapping : kErrorMap) {
        if (mapping.error == error) {
            finding.status = mapping.status;
            finding.evidence = mapping.evidence;
            break;
        }
    }
    // OpenSSL may report one finding more than once.
    for (const Finding& known : *findings) {
        if (known.depth == finding.depth && known.status == finding.status) {
            return 1;
        }
    }
    findings->push_back(finding);
    // Go on: the whole chain is built and every finding collected.
    return 1;
}

class COpenSSLTrustEvaluator : public ITrustEvaluator {
public:
    OSStatus Evaluate(const TrustRequest& request, TrustEvaluation& evaluation) override;
};

OSStatus COpenSSLTrustEvaluator::Evaluate(const TrustRequest& request, TrustEvaluation& evaluation)
{
    evaluation = TrustEvaluation();
    X509Ptr leaf = ParseDer(request.certificates.front()->CopyData());
    X509StackPtr untrusted(sk_X509_new_null());
    X509StackPtr anchors(sk_X509_new_null());
    if (leaf == nullptr || untrusted == nullptr || anchors == nullptr) {
        return errSecAllocate;
    }
    std::set<std::string> inputDigests;
    std::set<std::string> anchorDigests;
    std::set<std::string> distrustedDigests;
    auto push = [](STACK_OF(X509) * stack, const CertificateRef& certificate,
                   std::set<std::string>* digests) {
        X509Ptr cert = ParseDer(certificate->CopyData());
        if (cert == nullptr) {
            return;
        }
        if (digests != nullptr) {
            digests->insert(certificate->GetDigestText());
        }
        // A successful push hands the reference to the stack, so the smart pointer lets go; on
        // failure it still frees the certificate.
        if (sk_X509_push(stack, cert.get()) != 0) {
            cert.release();
        }
    };
    for (size_t i = 0; i < request.certificates.size(); ++i) {
        inputDigests.insert(request.certificates[i]->GetDigestText());
        if (i > 0) {
            push(untrusted.get(), request.certificates[i], nullptr);
        }
    }
    // Stored certificates may fill gaps as intermediates, but count as trusted only when they come
    // from an anchors directory.
    for (const KeychainRef& keychain : request.searchList) {
        for (const CertificateRef& certificate : ReadCertificates(keychain, kCertificatesDir)) {
            push(untrusted.get(), certificate, nullptr);
        }
        for (const CertificateRef& certificate : ReadCertificates(keychain, kAnchorsDir)) {
            push(anchors.get(), certificate, &anchorDigests);
        }
        for (const CertificateRef& certificate : ReadCertificates(keychain, kDistrustedDir)) {
            distrustedDigests.insert(certificate->GetDigestText());
        }
    }

    X509StorePtr store(X509_STORE_new());
    X509StoreCtxPtr ownedContext(X509_STORE_CTX_new());
    X509_STORE_CTX* context = ownedContext.get();
    std::vector<Finding> findings;
    X509StackPtr chain;
    bool ran = false;
    if (store != nullptr && context != nullptr &&
        X509_STORE_CTX_init(context, store.get(), leaf.get(), untrusted.get()) == 1) {
        // With a trusted stack set, issuers are looked up among these anchors and not in the
        // store, which stays empty. set0 borrows the stack, so anchors must outlive the context.
        X509_STORE_CTX_set0_trusted_stack(context, anchors.get());
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
        // Level 2 refuses what a TLS handshake refuses: MD5 and SHA-1
        // signatures, RSA keys under 2048 bits.
        X509_VERIFY_PARAM_set_auth_level(param, 2);
        if (request.policy.kind == kPolicySSL) {
            X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
            const std::string& name = request.policy.serverName;
            unsigned char address[16];
            // A server name that parses as an IPv4 or IPv6 address is checked against the
            // certificate's address entries, another name as a host name; an empty one sets no
            // name check. The 16 bytes hold either kind of address.
            const bool isAddress = inet_pton(AF_INET, name.c_str(), address) == 1 ||
                                   inet_pton(AF_INET6, name.c_str(), address) == 1;
            if (isAddress) {
                X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
            } else if (!name.empty()) {
                X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
            }
        }
        X509_STORE_CTX_set_app_data(context, &findings);
        X509_STORE_CTX_set_verify_cb(context, CollectFinding);
        X509_verify_cert(context);
        chain.reset(X509_STORE_CTX_get1_chain(context));
        ran = true;
    }
    // The context points at the findings: it goes before them.
    ownedContext.reset();
    store.reset();
    ERR_clear_error();
    if (!ran) {
        return errSecAllocate;
    }
    // When no chain could be built, the leaf alone stands as the chain, so that the evidence has
    // an entry. sk_X509_push takes over the leaf only on success, hence the release afterwards.
    if (chain == nullptr || sk_X509_num(chain.get()) == 0) {
        chain.reset(sk_X509_new_null());
        if (chain == nullptr || sk_X509_push(chain.get(), leaf.get()) == 0) {
            return errSecAllocate;
        }
        leaf.release();
    }

    bool distrusted = false;
    bool revoked = false;
    for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
        X509* member = sk_X509_value(chain.get(), i);
        std::vector<unsigned char> der = DerOf(member);
        CertificateRef reference = CKeychainCertificate::CreateWithData(der.data(), der.size());
        if (reference == nullptr) {
            return errSecDecode;
        }
        TrustEvidence evidence;
        const std::string digest = reference->GetDigestText();
        evidence.statusBits |= inputDigests.count(digest) != 0 ? kEvidenceInInputCerts : 0;
        evidence.statusBits |= anchorDigests.count(digest) != 0 ? kEvidenceInAnchors : 0;
        evidence.statusBits |= X509_check_issued(member, member) == X509_V_OK ? kEvidenceIsRoot : 0;
        // A member can have several findings. For an expired intermediate at depth 1, the evidence
        // at index 1 gets kTrustStatusCertExpired and the bit kEvidenceExpired.
        for (const Finding& finding : findings) {
            if (finding.depth == i) {
                evidence.statusBits |= finding.evidence;
                evidence.statusCodes.push_back(finding.status);
                revoked = revoked || finding.status == kTrustStatusCertRevoked;
            }
        }
        distrusted = distrusted || distrustedDigests.count(digest) != 0;
        evaluation.chain.push_back(reference);
        evaluation.evidence.push_back(evidence);
    }
    ERR_clear_error();

    if (distrusted) {
        evaluation.result = kTrustResultDeny;
        evaluation.resultCode = kTrustStatusDistrusted;
    } else if (findings.empty()) {
        evaluation.result = kTrustResultUnspecified;
    } else {
        // The finding nearest the leaf speaks for the whole evaluation.
        const Finding* first = &findings.front();
        // Strictly less, so among findings of equal depth the first reported one wins: with depths
        // 2, 0, 0 the second finding is taken.
        for (const Finding& finding : findings) {
            if (finding.depth < first->depth) {
                first = &finding;
            }
        }
        // Revocation outranks depth: one revoked member anywhere in the chain makes the failure
        // fatal and sets the code, whatever lies nearer the leaf.
        evaluation.result = revoked ? kTrustResultFatalTrustFailure : kTrustResultRecoverableTrustFailure;
        evaluation.resultCode = revoked ? kTrustStatusCertRevoked : first->status;
    }
    return errSecSuccess;
}

COpenSSLTrustEvaluator s_openSSLEvaluator;

// Common writer behind certificates, anchors and distrust marks, which differ only in
// subdirectory. The file is named by digest, so storing the same certificate again yields
// errSecDuplicateItem; stored is filled then too, because the importers treat a duplicate as
// present.
OSStatus StoreCertificate(const CertificateRef& certificate, const KeychainRef& keychain,
                          const char* directory, CertificateRef* stored)
{
    if (certificate == nullptr || keychain == nullptr) {
        return errSecParam;
    }
    const std::vector<unsigned char>& der = certificate->CopyData();
    OSStatus status = WriteItemFile(keychain->GetPath() + "/" + directory,
                                    certificate->GetDigestText() + ".der", der.data(), der.size(), 0644);
    if (stored != nullptr && (status == errSecSuccess || status == errSecDuplicateItem)) {
        *stored = CKeychainCertificate::CreateWithData(der.data(), der.size(), keychain);
    }
    return status;
}

}  // namespace

std::string CopyErrorMessageString(OSStatus status)
{
    switch (status) {
        case errSecSuccess:
            return "No error.";
        case errSecUnimplemented:
            return "Function or operation not implemented.";
        case errSecIO:
            return "I/O error.";
        case errSecParam:
            return "One or more parameters passed to a function were not valid.";
        case errSecAllocate:
            return "Failed to allocate memory.";
        case errSecAuthFailed:
            return "The user name or passphrase you entered is not correct.";
        case errSecNoSuchKeychain:
            return "The specified keychain could not be found.";
        case errSecDuplicateCallback:
            return "The specified callback function is already installed.";
        case errSecDuplicateItem:
            return "The specified item already exists in the keychain.";
        case errSecItemNotFound:
            return "The specified item could not be found in the keychain.";
        case errSecNotAvailable:
            return "No keychain is available.";
        case errSecUnknownFormat:
            return "The item you are trying to import has an unknown format.";
        case errSecDecode:
            return "Unable to decode the provided data.";
        default:
            break;
    }
    static const struct {
        uint32_t status;
        const char* text;
    } kTrustTexts[] = {
        {kTrustStatusCertExpired, "The certificate has expired."},
        {kTrustStatusCertNotValidYet, "The certificate is not yet valid."},
        {kTrustStatusCertRevoked, "The certificate has been revoked."},
        {kTrustStatusCertSuspended, "The certificate has been suspended."},
        {kTrustStatusInvalidAnchor, "The root certificate is not a trusted anchor."},
        {kTrustStatusInvalidAuthority, "An issuing certificate is not a valid authority."},
        {kTrustStatusNotTrusted, "The certificate chain does not end at a trusted anchor."},
        {kTrustStatusUnsupportedKeySize, "The key size is not supported."},
        {kTrustStatusHostNameMismatch, "The host name does not match the certificate."},
        {kTrustStatusKeyUsage, "The key usage does not allow this use."},
        {kTrustStatusExtKeyUsage, "The extended key usage does not allow this use."},
        {kTrustStatusSignatureAlgorithm, "The signature algorithm is too weak."},
        {kTrustStatusInvalidSignature, "The certificate's signature does not verify."},
        {kTrustStatusDistrusted, "The certificate is explicitly distrusted."},
    };
    for (const auto& entry : kTrustTexts) {
        if (static_cast<OSStatus>(entry.status) == status) {
            return entry.text;
        }
    }
    char text[48];
    // The longest text, "Unknown error -2147483648 (0x80000000).", is 39 characters, so the buffer
    // of 48 does not cut it.
    snprintf(text, sizeof(text), "Unknown error %d (0x%08x).", status, static_cast<uint32_t>(status));
    return text;
}

// Builds a certificate handle from DER, or returns null when the bytes are not exactly one
// certificate. It derives two SHA-1 values: the digest over the whole DER names the certificate's
// file, the hash over the public key bits names the key's file. Certificates with the same key,
// such as a renewed one, therefore share a key file. A null keychain marks a certificate that is
// not a stored item.
CertificateRef CKeychainCertificate::CreateWithData(const unsigned char* der, size_t length,
                                                    KeychainRef keychain)
{
    if (der == nullptr || length == 0) {
        return CertificateRef();
    }
    std::vector<unsigned char> bytes(der, der + length);
    X509Ptr cert = ParseDer(bytes);
    if (cert == nullptr) {
        return CertificateRef();
    }
    auto certificate = std::make_shared<CKeychainCertificate>();
    certificate->m_der = std::move(bytes);
    certificate->m_keychain = keychain;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(certificate->m_der.data(), certificate->m_der.size(), digest);
    certificate->m_digest = HexText(digest, sizeof(digest));
    const ASN1_BIT_STRING* publicKey = X509_get0_pubkey_bitstr(cert.get());
    if (publicKey != nullptr) {
        SHA1(ASN1_STRING_get0_data(publicKey), static_cast<size_t>(ASN1_STRING_length(publicKey)), digest);
        certificate->m_publicKeyHash.assign(digest, digest + sizeof(digest));
    }
    return certificate;
}

// Decides by key type alone, and for signing only. A kOther key supports nothing. The key file is
// not opened, so a true result does not promise that the key can still be read.
bool KeyIsAlgorithmSupported(const KeyRef& key, KeyOperation operation, KeyAlgorithm algorithm)
{
    if (key == nullptr || operation != kKeyOperationSign) {
        return false;
    }
    switch (algorithm) {
        case kKeyAlgorithmRSASignatureDigestPKCS1v15Raw:
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA1:
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA256:
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA384:
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA512:
            return key->GetType() == CKeychainKey::kRSA;
        case kKeyAlgorithmECDSASignatureDigestX962SHA256:
        case kKeyAlgorithmECDSASignatureDigestX962SHA384:
        case kKeyAlgorithmECDSASignatureDigestX962SHA512:
            return key->GetType() == CKeychainKey::kEC;
    }
    return false;
}

namespace {

// Signs the data with OpenSSL's raw key operation; md, when set, names the
// digest that the data is (and that RSA wraps in a DigestInfo).
OSStatus SignRaw(const KeyRef& key, const EVP_MD* md, const std::vector<unsigned char>& data,
                 std::vector<unsigned char>& signature)
{
    EvpPkeyPtr pkey = ReadKey(key);
    if (pkey == nullptr) {
        return errSecItemNotFound;
    }
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    bool ready = context != nullptr && EVP_PKEY_sign_init(context.get()) == 1;
    if (ready && KeyTypeOf(pkey.get()) == CKeychainKey::kRSA) {
        ready = EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1;
    }
    // Without md, RSA pads the data as it stands, so a caller who needs a DigestInfo must supply
    // it in the data. With SHA-256, OpenSSL puts it in front of the 32 bytes itself.
    if (ready && md != nullptr) {
        ready = EVP_PKEY_CTX_set_signature_md(context.get(), md) == 1;
    }
    // The first EVP_PKEY_sign call gives an upper bound for the size, the second the true length.
    // An ECDSA signature is DER and can come out shorter than the bound, so the vector is cut to
    // length at the end.
    size_t length = 0;
    ready = ready && EVP_PKEY_sign(context.get(), nullptr, &length, data.data(), data.size()) == 1;
    signature.assign(length, 0);
    ready = ready && EVP_PKEY_sign(context.get(), signature.data(), &length, data.data(), data.size()) == 1;
    ERR_clear_error();
    if (!ready) {
        signature.clear();
        return errSecParam;
    }
    signature.resize(length);
    return errSecSuccess;
}

}  // namespace

// Picks the digest that goes with the algorithm and signs a hash the caller has already made;
// nothing is hashed here. The support check comes first, so an EC algorithm with an RSA key stops
// before the key file is read.
OSStatus KeyCreateSignature(const KeyRef& key, KeyAlgorithm algorithm, const std::vector<unsigned char>& data,
                            std::vector<unsigned char>& signature)
{
    signature.clear();
    if (!KeyIsAlgorithmSupported(key, kKeyOperationSign, algorithm)) {
        return errSecParam;
    }
    const EVP_MD* md = nullptr;
    switch (algorithm) {
        case kKeyAlgorithmRSASignatureDigestPKCS1v15Raw:
            break;
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA1:
            md = EVP_sha1();
            break;
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA256:
        case kKeyAlgorithmECDSASignatureDigestX962SHA256:
            md = EVP_sha256();
            break;
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA384:
        case kKeyAlgorithmECDSASignatureDigestX962SHA384:
            md = EVP_sha384();
            break;
        case kKeyAlgorithmRSASignatureDigestPKCS1v15SHA512:
        case kKeyAlgorithmECDSASignatureDigestX962SHA512:
            md = EVP_sha512();
            break;
    }
    // The data must be exactly one digest long: 32 bytes for SHA-256, 48 for SHA-384. The raw RSA
    // form has no digest and skips this check.
    if (md != nullptr && data.size() != static_cast<size_t>(EVP_MD_get_size(md))) {
        return errSecParam;
    }
    return SignRaw(key, md, data, signature);
}

// Signs without naming a digest. The padding must suit the key type, PKCS1 for RSA and none for
// EC; another pairing, or a kOther key, is refused with errSecParam before the key file is read.
OSStatus SignTransformExecute(const KeyRef& key, TransformPadding padding,
                              const std::vector<unsigned char>& data, std::vector<unsigned char>& signature)
{
    signature.clear();
    if (key == nullptr) {
        return errSecParam;
    }
    const bool fits = (key->GetType() == CKeychainKey::kRSA && padding == kTransformPaddingPKCS1) ||
                      (key->GetType() == CKeychainKey::kEC && padding == kTransformPaddingNone);
    if (!fits) {
        return errSecParam;
    }
    return SignRaw(key, nullptr, data, signature);
}

OSStatus CKeychainIdentity::CopyCertificate(CertificateRef& certificate) const
{
    certificate = m_certificate;
    return certificate != nullptr ? errSecSuccess : errSecItemNotFound;
}

OSStatus CKeychainIdentity::CopyPrivateKey(KeyRef& key) const
{
    key = m_key;
    return key != nullptr ? errSecSuccess : errSecItemNotFound;
}

// The path is not checked here: one that does not exist succeeds, reads as empty later and is
// created by the first store.
OSStatus KeychainOpen(const std::string& path, KeychainRef& keychain)
{
    if (path.empty()) {
        return errSecParam;
    }
    keychain = std::make_shared<CKeychain>(path);
    return errSecSuccess;
}

OSStatus KeychainCopyDefault(KeychainRef& keychain)
{
    const std::string home = HomeOfCurrentUser();
    if (home.empty()) {
        return errSecNoSuchKeychain;
    }
    keychain = std::make_shared<CKeychain>(LoginKeychainPath(home));
    return errSecSuccess;
}

std::string LoginKeychainPath(const std::string& homeDirectory)
{
    return CStoragePath::Rooted(homeDirectory + "/Library/Keychains/login.keychain");
}

OSStatus KeychainCopyDomainSearchList(KeychainDomain domain, std::vector<KeychainRef>& keychains)
{
    if (domain < kKeychainDomainUser || domain > kKeychainDomainDynamic) {
        return errSecParam;
    }
    keychains = SearchListOf(domain);
    return errSecSuccess;
}

// The references are checked before the list is replaced, so a null among them leaves the old list
// in force. Only paths are kept, and SearchListOf makes new handles from them. An empty vector is
// a valid list that searches nothing.
OSStatus KeychainSetDomainSearchList(KeychainDomain domain, const std::vector<KeychainRef>& keychains)
{
    if (domain < kKeychainDomainUser || domain > kKeychainDomainDynamic) {
        return errSecParam;
    }
    std::vector<std::string> paths;
    for (const KeychainRef& keychain : keychains) {
        if (keychain == nullptr) {
            return errSecParam;
        }
        paths.push_back(keychain->GetPath());
    }
    CManualLockGuard guard(s_stateLock);
    s_searchLists[domain] = paths;
    return errSecSuccess;
}

OSStatus KeychainGetPreferenceDomain(KeychainDomain& domain)
{
    CManualLockGuard guard(s_stateLock);
    domain = s_preferenceDomain;
    return errSecSuccess;
}

OSStatus KeychainSetPreferenceDomain(KeychainDomain domain)
{
    if (domain < kKeychainDomainUser || domain > kKeychainDomainDynamic) {
        return errSecParam;
    }
    CManualLockGuard guard(s_stateLock);
    s_preferenceDomain = domain;
    return errSecSuccess;
}

// Clearing the map brings back the defaults, since SearchListOf computes them for a domain without
// an entry.
void ResetKeychainSearchListsForTesting()
{
    CManualLockGuard guard(s_stateLock);
    s_searchLists.clear();
    s_preferenceDomain = kKeychainDomainUser;
}

std::string TokenDirectory() { return CStoragePath::Rooted("/Library/Keychains/Tokens/"); }

OSStatus KeychainAddCallback(KeychainCallback callback, uint32_t, void*)
{
    if (callback == nullptr) {
        return errSecParam;
    }
    CManualLockGuard guard(s_stateLock);
    return s_callbacks.insert(callback).second ? errSecSuccess : errSecDuplicateCallback;
}

void ResetKeychainCallbacksForTesting()
{
    CManualLockGuard guard(s_stateLock);
    s_callbacks.clear();
}

// A null entry adds nothing, because ReadCertificates returns an empty list for it. An identity
// held in two of the keychains is returned twice, in search order.
OSStatus ItemCopyIdentities(const std::vector<KeychainRef>& searchList, std::vector<IdentityRef>& identities)
{
    identities.clear();
    for (const KeychainRef& keychain : searchList) {
        AppendIdentities(keychain, identities);
    }
    return identities.empty() ? errSecItemNotFound : errSecSuccess;
}

OSStatus ItemCopyTokenIdentities(std::vector<IdentityRef>& identities)
{
    return ItemCopyIdentities(TokenKeychains(), identities);
}

// Compares certificates by their DER bytes, so handles made separately for the same certificate
// match. Token keychains are not added here, unlike in AllSearchedKeychains, so an identity that
// lives only on a token gives false unless a search list names its keychain.
bool ItemIdentityInKeychains(const IdentityRef& identity)
{
    CertificateRef certificate;
    if (identity == nullptr || identity->CopyCertificate(certificate) != errSecSuccess) {
        return false;
    }
    std::vector<KeychainRef> keychains;
    for (KeychainDomain domain : {kKeychainDomainUser, kKeychainDomainSystem, kKeychainDomainDynamic}) {
        std::vector<KeychainRef> list = SearchListOf(domain);
        keychains.insert(keychains.end(), list.begin(), list.end());
    }
    std::vector<IdentityRef> found;
    ItemCopyIdentities(keychains, found);
    for (const IdentityRef& other : found) {
        CertificateRef otherCertificate;
        if (other->CopyCertificate(otherCertificate) == errSecSuccess &&
            otherCertificate->CopyData() == certificate->CopyData()) {
            return true;
        }
    }
    return false;
}

OSStatus ItemCopyCertificates(const KeychainRef& keychain, std::vector<CertificateRef>& certificates)
{
    if (keychain == nullptr) {
        return errSecParam;
    }
    certificates = ReadCertificates(keychain, kCertificatesDir);
    return certificates.empty() ? errSecItemNotFound : errSecSuccess;
}

// Answers only for certificates that are stored items. One read from a keychain carries that
// keychain and qualifies at once; one made from raw bytes is looked for by its digest file name in
// the searched keychains, tokens included.
OSStatus ItemCopyPublicKeyHash(const CertificateRef& certificate, std::vector<unsigned char>& hash)
{
    if (certificate == nullptr) {
        return errSecParam;
    }
    bool isItem = certificate->GetKeychain() != nullptr;
    for (const KeychainRef& keychain : isItem ? std::vector<KeychainRef>() : AllSearchedKeychains()) {
        struct stat info {};
        const std::string path =
            keychain->GetPath() + "/" + kCertificatesDir + "/" + certificate->GetDigestText() + ".der";
        if (lstat(path.c_str(), &info) == 0) {
            isItem = true;
            break;
        }
    }
    if (!isItem || certificate->GetPublicKeyHash().empty()) {
        return errSecItemNotFound;
    }
    hash = certificate->GetPublicKeyHash();
    return errSecSuccess;
}

// Reads and parses each candidate key file instead of only testing for it, so a damaged file in
// one keychain does not hide a good one in the next. The kOther handle serves just to carry the
// path; the one returned has the type found in the key.
OSStatus ItemCopyKeyByApplicationLabel(const std::vector<unsigned char>& hash, KeyRef& key)
{
    if (hash.empty()) {
        return errSecParam;
    }
    for (const KeychainRef& keychain : AllSearchedKeychains()) {
        const std::string path = KeyPath(keychain, hash);
        EvpPkeyPtr read = ReadKey(std::make_shared<CKeychainKey>(path, CKeychainKey::kOther));
        if (read != nullptr) {
            key = std::make_shared<CKeychainKey>(path, KeyTypeOf(read.get()));
            return errSecSuccess;
        }
    }
    return errSecItemNotFound;
}

OSStatus CertificateAddToKeychain(const CertificateRef& certificate, const KeychainRef& keychain)
{
    return StoreCertificate(certificate, keychain, kCertificatesDir, nullptr);
}

// An anchor is not also put among the certificates, so it serves trust evaluation without showing
// up in ItemCopyCertificates.
OSStatus CertificateAddTrustedAnchor(const CertificateRef& certificate, const KeychainRef& keychain)
{
    return StoreCertificate(certificate, keychain, kAnchorsDir, nullptr);
}

// The mark matches by digest, so it covers this exact certificate and not a reissued one with the
// same key.
OSStatus CertificateAddDistrusted(const CertificateRef& certificate, const KeychainRef& keychain)
{
    return StoreCertificate(certificate, keychain, kDistrustedDir, nullptr);
}

// Removes the file from the certificates directory only; the key file and an anchor or distrust
// mark stay. The certificate must carry a keychain, as one made from raw bytes has no place to
// delete from.
OSStatus KeychainItemDelete(const CertificateRef& certificate)
{
    if (certificate == nullptr || certificate->GetKeychain() == nullptr) {
        return errSecParam;
    }
    const std::string path = certificate->GetKeychain()->GetPath() + "/" + kCertificatesDir + "/" +
                             certificate->GetDigestText() + ".der";
    if (unlink(path.c_str()) != 0) {
        return errno == ENOENT ? errSecItemNotFound : errSecIO;
    }
    return errSecSuccess;
}

namespace {

// The private key as a PEM file beside the certificate, and the identity
// of the two in item.
OSStatus StorePrivateKey(EVP_PKEY* key, const CertificateRef& certificate, const KeychainRef& keychain,
                         ImportedItem& item)
{
    // Secure memory: the key text is cleared wherever the BIO puts it.
    BioPtr memory(BIO_new(BIO_s_secmem()));
    // With no cipher given, the PEM is written unencrypted, in line with ReadKey, which has no
    // passphrase to offer.
    if (memory == nullptr ||
        PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return errSecAllocate;
    }
    char* pem = nullptr;  // the BIO's own bytes
    // pem points into the BIO, so it is valid only until the reset below, and the wipe has to come
    // before that.
    long pemLength = BIO_get_mem_data(memory.get(), &pem);
    const std::string path = KeyPath(keychain, certificate->GetPublicKeyHash());
    const std::string directory = path.substr(0, path.rfind('/'));
    OSStatus status =
        WriteItemFile(directory, path.substr(path.rfind('/') + 1), reinterpret_cast<unsigned char*>(pem),
                      static_cast<size_t>(pemLength), 0600);
    SecureWipe(pem, static_cast<size_t>(pemLength));
    memory.reset();
    // A duplicate means that a key file for this public key hash is already there; it is kept, and
    // the identity refers to it.
    if (status != errSecSuccess && status != errSecDuplicateItem) {
        return status;
    }
    item.identity = std::make_shared<CKeychainIdentity>(certificate,
                                                        std::make_shared<CKeychainKey>(path, KeyTypeOf(key)));
    return errSecSuccess;
}

// Works in steps so that a wrong password and damaged data get different errors: decode, check the
// MAC, then parse. Stores the key, its certificate and then the extra certificates, and adds one
// item for each certificate; duplicates count as success. Files written before a later failure
// stay in the keychain, although KeychainItemImport empties the item list.
OSStatus ImportPKCS12(const std::vector<unsigned char>& data, const std::string& password,
                      const KeychainRef& keychain, std::vector<ImportedItem>& items)
{
    COpensslUtility::LoadLegacyProvider();
    const unsigned char* cursor = data.data();
    Pkcs12Ptr bundle(d2i_PKCS12(nullptr, &cursor, static_cast<long>(data.size())));
    if (bundle == nullptr) {
        ERR_clear_error();
        return errSecDecode;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCas = nullptr;
    // An empty password may have been taken as "no password" by the maker.
    const bool verified =
        PKCS12_mac_present(bundle.get()) == 0 ||
        PKCS12_verify_mac(bundle.get(), password.c_str(), static_cast<int>(password.size())) == 1 ||
        (password.empty() && PKCS12_verify_mac(bundle.get(), nullptr, 0) == 1);
    const bool parsed =
        verified && PKCS12_parse(bundle.get(), password.c_str(), &rawKey, &rawCert, &rawCas) == 1;
    bundle.reset();
    ERR_clear_error();
    // Ownership is taken before the checks below, so that each early return frees whatever
    // PKCS12_parse produced.
    EvpPkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    X509StackPtr cas(rawCas);
    if (!verified) {
        return errSecAuthFailed;
    }
    if (!parsed) {
        return errSecDecode;
    }
    // The match is tested only when both are there. Storing a mismatched pair would file the key
    // under another key's hash, since the file name comes from the certificate.
    if (key != nullptr && cert != nullptr && X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return errSecDecode;
    }
    if (cert != nullptr) {
        std::vector<unsigned char> der = DerOf(cert.get());
        CertificateRef certificate = CKeychainCertificate::CreateWithData(der.data(), der.size(), keychain);
        if (certificate == nullptr) {
            return errSecDecode;
        }
        ImportedItem item;
        if (key != nullptr) {
            // The key goes in first, so that the certificate never shows as
            // an identity without its key.
            OSStatus status = StorePrivateKey(key.get(), certificate, keychain, item);
            if (status != errSecSuccess && status != errSecDuplicateItem) {
                return status;
            }
        }
        OSStatus status = StoreCertificate(certificate, keychain, kCertificatesDir, &item.certificate);
        if (status != errSecSuccess && status != errSecDuplicateItem) {
            return status;
        }
        items.push_back(item);
    }
    // sk_X509_num gives -1 for a null stack, so a bundle without extra certificates skips the
    // loop.
    for (int i = 0; i < sk_X509_num(cas.get()); ++i) {
        std::vector<unsigned char> der = DerOf(sk_X509_value(cas.get(), i));
        CertificateRef certificate = CKeychainCertificate::CreateWithData(der.data(), der.size(), keychain);
        ImportedItem item;
        OSStatus status = StoreCertificate(certificate, keychain, kCertificatesDir, &item.certificate);
        if (status != errSecSuccess && status != errSecDuplicateItem) {
            return status;
        }
        items.push_back(item);
    }
    return errSecSuccess;
}

}  // namespace

// Entry point for both formats. The list is emptied at the start and again after a failed bundle,
// so a failure does not leave a partial list. X.509 data must be DER, as CreateWithData passes it
// to ParseDer unchanged. An already stored certificate is a success and still comes back as an
// item.
OSStatus KeychainItemImport(const std::vector<unsigned char>& data, ImportFormat format,
                            const std::string& password, const KeychainRef& keychain,
                            std::vector<ImportedItem>& items)
{
    items.clear();
    if (data.empty() || keychain == nullptr) {
        return errSecParam;
    }
    if (format == kImportFormatPKCS12) {
        OSStatus status = ImportPKCS12(data, password, keychain, items);
        if (status != errSecSuccess) {
            items.clear();
        }
        return status;
    }
    if (format != kImportFormatX509Cert) {
        return errSecUnknownFormat;
    }
    CertificateRef certificate = CKeychainCertificate::CreateWithData(data.data(), data.size(), keychain);
    if (certificate == nullptr) {
        return errSecDecode;
    }
    ImportedItem item;
    OSStatus status = StoreCertificate(certificate, keychain, kCertificatesDir, &item.certificate);
    if (status != errSecSuccess && status != errSecDuplicateItem) {
        return status;
    }
    items.push_back(item);
    return errSecSuccess;
}

// Collects the distrust marks of the system keychains first, so that a mark in one also removes an
// anchor held in another. Finding no anchors is still a success, with an empty list.
OSStatus TrustCopyAnchorCertificates(std::vector<CertificateRef>& anchors)
{
    anchors.clear();
    const std::vector<KeychainRef> system = SearchListOf(kKeychainDomainSystem);
    std::set<std::string> distrusted;
    for (const KeychainRef& keychain : system) {
        for (const CertificateRef& certificate : ReadCertificates(keychain, kDistrustedDir)) {
            distrusted.insert(certificate->GetDigestText());
        }
    }
    for (const KeychainRef& keychain : system) {
        for (const CertificateRef& certificate : ReadCertificates(keychain, kAnchorsDir)) {
            if (distrusted.count(certificate->GetDigestText()) == 0) {
                anchors.push_back(certificate);
            }
        }
    }
    return errSecSuccess;
}

// A null pointer brings back the OpenSSL evaluator. An evaluation already running keeps the one it
// picked.
void SetTrustEvaluatorForTesting(ITrustEvaluator* evaluator)
{
    CManualLockGuard guard(s_stateLock);
    s_evaluator = evaluator;
}

// Takes the certificate to verify first, then helpers for the chain. An empty list or a null
// member is refused here because COpenSSLTrustEvaluator uses them without checking again. On
// failure trust is left as it was.
OSStatus CTrust::CreateWithCertificates(const std::vector<CertificateRef>& certificates,
                                        const TrustPolicy& policy, std::unique_ptr<CTrust>& trust)
{
    if (certificates.empty()) {
        return errSecParam;
    }
    for (const CertificateRef& certificate : certificates) {
        if (certificate == nullptr) {
            return errSecParam;
        }
    }
    trust.reset(new CTrust());
    trust->m_request.certificates = certificates;
    trust->m_request.policy = policy;
    return errSecSuccess;
}

// Takes the search list anew at each call, from the preference domain of that moment, so a changed
// setting counts from the next evaluation. Just that one domain is searched: under
// kKeychainDomainUser the system anchors play no part unless the user list names their keychain.
// The result is cleared before the evaluator runs, and result is written only when it succeeds.
OSStatus CTrust::Evaluate(TrustResultType& result)
{
    KeychainDomain domain = kKeychainDomainUser;
    KeychainGetPreferenceDomain(domain);
    m_request.searchList = SearchListOf(domain);
    ITrustEvaluator* evaluator = nullptr;
    {
        // The lock covers just the choice of evaluator and is not held while the evaluator runs.
        CManualLockGuard guard(s_stateLock);
        evaluator = s_evaluator != nullptr ? s_evaluator : &s_openSSLEvaluator;
    }
    m_evaluation = TrustEvaluation();
    OSStatus status = evaluator->Evaluate(m_request, m_evaluation);
    if (status != errSecSuccess) {
        return status;
    }
    m_evaluated = true;
    result = m_evaluation.result;
    return errSecSuccess;
}

// Gives errSecNotAvailable until an evaluation has succeeded. resultCodeStatus lets an evaluator
// withhold the code alone; code is left untouched then.
OSStatus CTrust::GetCssmResultCode(uint32_t& code) const
{
    if (!m_evaluated) {
        return errSecNotAvailable;
    }
    if (m_evaluation.resultCodeStatus != errSecSuccess) {
        return m_evaluation.resultCodeStatus;
    }
    code = m_evaluation.resultCode;
    return errSecSuccess;
}

// The outputs come from the stored evaluation and are left alone when an error is returned. The
// OpenSSL evaluator fills both lists in step, so evidence[i] describes chain[i].
OSStatus CTrust::GetResult(TrustResultType& result, std::vector<CertificateRef>& chain,
                           std::vector<TrustEvidence>& evidence) const
{
    if (!m_evaluated) {
        return errSecNotAvailable;
    }
    if (m_evaluation.chainStatus != errSecSuccess) {
        return m_evaluation.chainStatus;
    }
    result = m_evaluation.result;
    chain = m_evaluation.chain;
    evidence = m_evaluation.evidence;
    return errSecSuccess;
}

}  // namespace Platform
