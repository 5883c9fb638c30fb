/*
 * Serves certificates from PEM files under a machine-wide or a per-user directory, read anew on
 * each enumeration, chain build or verification. The constructor settles the directory once from
 * the store mask; enumerateCert then walks its subdirectories, putting parsed CA bundles on an
 * OpenSSL stack and other certificates into a list of objects the caller must free. GetCertChain
 * and VerifyServerCertificate both combine those CA files with the extra certificates that
 * AddVerificationCertificate collected in memory, so these must be added before either call. No
 * lock is taken here: that shared list and the pin list rely on the caller's locking.
 */
#include "CommonCrypt/Certificates/FileCertStore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/DirPtr.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/RegularFile.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "include/ResultCodes.h"

namespace {

// A certificate or CA bundle file is text of a few certificates; larger
// files are not read.
const size_t kMaxPemFileBytes = 4 * 1024 * 1024;

// A read-only memory BIO over the whole regular file, read into bytes (which
// must outlive the BIO); null when the file cannot be read. The file is read
// whole first: OpenSSL's own file BIO would block on a FIFO planted under a
// certificate's name.
BioPtr pemFileBio(const std::string& path, std::vector<unsigned char>& bytes)
{
    if (ReadRegularFile(path, kMaxPemFileBytes, bytes) != RegularFileResult::kRead) {
        return nullptr;
    }
    // The size limit passed to the read is far below the int range, so the cast keeps the length.
    // The BIO does not copy the bytes, it only points into them.
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (bio == nullptr) {
        // An empty file may leave a null data pointer, which OpenSSL refuses with a queued error;
        // clearing it keeps a later OpenSSL call from seeing a stale failure.
        ERR_clear_error();
    }
    return bio;
}

// Slashes at both ends matter: a base path is joined in front and a subdirectory name behind
// without any separator added.
const char kCertificatesDir[] = "/.velmora/certificates/";
const char kMachineBase[] = "/opt";

// Subdirectory per certificate type. A type without an entry here is refused by enumerateCert as a
// bad parameter.
const std::map<eCertType, std::string> s_certTypePathMap = {
    {CERT_TYPE_END_ENTITY, "client/"},
    {CERT_TYPE_CA, "ca/"},
    {CERT_TYPE_SERVER, "server/"},
};

// "pem" or "crt" after the last '.', in any case.
bool isCertFileName(const std::string& name)
{
    // Only the last dot counts: "ca.old.PEM" passes, "ca.pem.bak" and a plain "pem" do not. A name
    // that passes therefore ends in a dot and three letters, which enumerateCert relies on when it
    // cuts the extension off.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    // Going through unsigned char is needed because tolower is undefined for negative values,
    // which bytes above 127 can give where char is signed.
    for (char& ch : extension) {
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    return extension == "pem" || extension == "crt";
}

}  // namespace

// A constructor can't return a code, so failure is reported through result; the object exists even
// then, but without a store directory, and the creator has to check result before using it.
CFileCertStore::CFileCertStore(long& result, const std::string& userName, uint32_t storeMask)
    : CCertStore(storeMask), m_userName(userName)
{
    result = determineStoreLocation();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CFileCertStore::determineStoreLocation", result);
    }
}

CFileCertStore::~CFileCertStore() = default;

long CFileCertStore::determineStoreLocation()
{
    // The whole mask is compared, not a single bit, so a mask carrying another bit as well matches
    // neither branch and ends in the provider error.
    if (m_storeTypes == CERT_STORE_PEM_FILE_MACHINE) {
        m_storeDir = CStoragePath::Rooted(std::string(kMachineBase) + kCertificatesDir);
        return 0;
    }
    if (m_storeTypes != CERT_STORE_PEM_FILE_USER) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const struct passwd* entry = getpwnam(m_userName.c_str());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        // Without a passwd entry or home directory the user name itself becomes the top directory:
        // "bob" gives "/bob/.velmora/certificates/".
        m_storeDir = CStoragePath::Rooted("/" + m_userName + kCertificatesDir);
    } else {
        m_storeDir = CStoragePath::Rooted(std::string(entry->pw_dir) + kCertificatesDir);
    }
    return 0;
}

long CFileCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certs)
{
    if (type == CERT_TYPE_NOT_DETERMINED) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509StackPtr stack(sk_X509_new_null());
    if (stack == nullptr) {
        APPLOG_RETURN_CODE('E', "sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    long result = enumerateCert(certs, stack.get(), type);
    // Finding no certificate is an ordinary outcome for a file store, so it is returned to the
    // caller but not logged as an error.
    if (result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND) {
        APPLOG_RETURN_CODE('E', "CFileCertStore::enumerateCert", result);
    }
    return result;
}

// Appends to certs and stack without clearing them. The result starts as "not found" and turns to
// 0 with the first usable file in any directory; later unreadable files don't turn it back. The
// pointers put into certs belong to the caller.
long CFileCertStore::enumerateCert(std::list<CCertificate*>& certs, STACK_OF(X509) * stack, eCertType type)
{
    auto subdir = s_certTypePathMap.find(type);
    if (subdir == s_certTypePathMap.end()) {
        APPLOG_DEBUG('E', "Invalid cert type.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::vector<std::string> dirs = {m_storeDir + subdir->second};
    // A user's CA set also holds the machine's CA files.
    if (type == CERT_TYPE_CA && m_storeTypes == CERT_STORE_PEM_FILE_USER) {
        dirs.push_back(CStoragePath::Rooted(std::string(kMachineBase) + kCertificatesDir) + "ca/");
    }
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const std::string& dir : dirs) {
        DirPtr handle(opendir(dir.c_str()));
        // A directory that can't be opened, for instance because it was never created, counts as
        // empty, so the next one is still searched.
        if (handle == nullptr) {
            continue;
        }
        while (const struct dirent* entry = readdir(handle.get())) {
            const std::string name = entry->d_name;
            if (name.empty() || !isCertFileName(name)) {
                continue;
            }
            const std::string path = dir + name;
            // CA files may be bundles, so each is first read whole onto the stack. Only when that
            // fails does a CA file fall through to the single-certificate path below and land in
            // certs.
            if (type == CERT_TYPE_CA && x509StackFromPEMFile(path, stack) == 0) {
                result = 0;
                continue;
            }
            std::string keyPath;
            if (type == CERT_TYPE_END_ENTITY) {
                // Both accepted extensions take four characters with the dot, so "alice.crt" in
                // the client directory looks for "private/alice.key" beneath it.
                keyPath = dir + "private/" + name.substr(0, name.size() - 4) + ".key";
                struct stat info {};
                if (stat(keyPath.c_str(), &info) != 0) {
                    APPLOG_DEBUG('W', "missing private key for client cert file: %s (%d)", path.c_str(),
                                 errno);
                    // A client certificate is listed only together with its key file. Only the
                    // presence of the key is checked here, not its content.
                    continue;
                }
            }
            CFileCertificate* cert = nullptr;
            if (certObjFromPEMFile(path, keyPath, m_storeTypes, cert) == 0) {
                certs.push_back(cert);
                result = 0;
            }
        }
        // The result carries over between directories: once the user's CA directory has given
        // something, an empty machine directory causes no warning.
        if (result != 0) {
            APPLOG_DEBUG('W', "Could not acquire any X509 certificates in the %s directory.", dir.c_str());
        }
    }
    return result;
}

long CFileCertStore::x509StackFromPEMFile(const std::string& path, STACK_OF(X509) * stack)
{
    // Declared before the BIO so that it is destroyed after it, since the BIO reads straight from
    // this buffer.
    std::vector<unsigned char> bytes;
    BioPtr file = pemFileBio(path, bytes);
    if (file == nullptr) {
        APPLOG_DEBUG('E', "BIO_new_file could not read file: %s. Please check file permissions.",
                     path.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    X509InfoStackPtr infos(PEM_X509_INFO_read_bio(file.get(), nullptr, nullptr, nullptr));
    file.reset();
    if (infos == nullptr) {
        ERR_clear_error();
        APPLOG_DEBUG('E', "PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.",
                     path.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        // Entries may hold a key or a revocation list instead of a certificate and are passed
        // over. The push returns the new count, or 0 on failure, in which case the entry keeps its
        // certificate and frees it with the rest.
        if (info->x509 != nullptr && sk_X509_push(stack, info->x509) != 0) {
            // The stack owns it now.
            info->x509 = nullptr;
        }
    }
    return 0;
}

// Makes one object from the first certificate in the file; any that follow are ignored. An empty
// keyPath is passed on for types that have no key file.
long CFileCertStore::certObjFromPEMFile(const std::string& certPath, const std::string& keyPath,
                                        uint32_t storeType, CFileCertificate*& cert)
{
    std::vector<unsigned char> bytes;
    BioPtr file = pemFileBio(certPath, bytes);
    if (file == nullptr) {
        APPLOG_DEBUG('E', "fopen Could not read file: %s. Please check file permissions.", certPath.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    X509Ptr x509(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    file.reset();
    if (x509 == nullptr) {
        ERR_clear_error();
        APPLOG_DEBUG('E', "PEM_read_X509 Could not convert file: %s to a X509 certificate", certPath.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    long result = 0;
    // The certificate object takes its own reference.
    auto made = std::make_unique<CFileCertificate>(result, storeType, x509.get(), certPath, keyPath);
    x509.reset();
    // On failure the unique pointer still owns the half-made object and destroys it on return, so
    // the caller gets a null pointer and nothing to free.
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "Error creating CFileCertificate object.", result);
        cert = nullptr;
        return result;
    }
    cert = made.release();  // the caller owns the certificate
    return result;
}

// Wraps the given DER bytes in a certificate object marked with this store's type. The directory
// is not consulted, so success does not mean that the store holds the certificate.
long CFileCertStore::OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert)
{
    if (der == nullptr || derLength == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    auto opened = std::make_unique<CFileCertificate>(result, m_storeTypes);
    result = opened->Open(derLength, der);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CFileCertificate::Open", result);
        return result;
    }
    cert = opened.release();  // the caller owns the certificate
    return 0;
}

long CFileCertStore::GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain)
{
    // The list must arrive empty because a failure further down frees everything in it, which
    // would include certificates the caller had put there.
    if (cert == nullptr || !chain.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509StackPtr trusted(sk_X509_new_null());
    X509StackPtr built(sk_X509_new_null());
    if (trusted == nullptr || built == nullptr) {
        APPLOG_RETURN_CODE('E', "sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    std::list<CCertificate*> unused;
    long result = enumerateCert(unused, trusted.get(), CERT_TYPE_CA);
    // Only a warning: the certificates added in memory may still be enough to build the chain.
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CFileCertStore::enumerateCert", result);
    }
    // CA files that failed to load as a bundle may have left objects here, and a list of raw
    // pointers does not free them by itself.
    FreeCertList(unused);
    for (const std::vector<unsigned char>& der : m_verificationCerts) {
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it works on a copy and
        // the stored certificate stays untouched.
        const unsigned char* cursor = der.data();
        X509Ptr x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        if (x509 == nullptr) {
            ERR_clear_error();
            APPLOG_DEBUG('W', "GetX509FromDER");
            continue;
        }
        if (sk_X509_push(trusted.get(), x509.get()) != 0) {
            x509.release();  // the stack holds it now
        }
    }
    unsigned int length = 0;
    std::unique_ptr<unsigned char[]> der;
    result = TakeCertDER(*cert, length, der);
    if (result != 0) {
        return result;
    }
    const unsigned char* cursor = der.get();
    X509Ptr leaf(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    der.reset();
    if (leaf == nullptr) {
        ERR_clear_error();
        APPLOG_RETURN_CODE('E', "d2i_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    result = COpenSSLCertUtils::GetCertChain(leaf.get(), trusted.get(), built.get());
    leaf.reset();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetCertChain", result);
        return result;
    }
    for (int i = 0; i < sk_X509_num(built.get()); ++i) {
        auto link = std::make_unique<CFileCertificate>(result, m_storeTypes, sk_X509_value(built.get(), i));
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CFileCertificate", result);
            // The links made so far are freed too, so the caller receives either the full chain or
            // none of it.
            FreeCertList(chain);
            return result;
        }
        chain.push_back(link.release());  // the caller's list owns it
    }
    return 0;
}

long CFileCertStore::AddVerificationCertificate(unsigned int derLength, const unsigned char* der)
{
    if (der == nullptr || derLength == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Copied, so the caller may free its buffer after the call. The bytes are not parsed here;
    // GetCertChain skips entries that turn out not to be a certificate.
    std::vector<unsigned char> copy(der, der + derLength);
    for (const std::vector<unsigned char>& stored : m_verificationCerts) {
        if (stored == copy) {
            // Adding the same bytes again counts as success and keeps a single copy.
            return 0;
        }
    }
    m_verificationCerts.push_back(std::move(copy));
    return 0;
}

// Checks one server certificate against the CA files, the added certificates and the pins. The
// revocation mode and the last flag are ignored. Failures a user may confirm are returned like
// others, but left unlogged.
long CFileCertStore::VerifyServerCertificate(unsigned int derLength, const unsigned char* der,
                                             eCertContextID context, const std::string& serverName,
                                             uint32_t& confirmReasons, eCertVerifyRevocationType, bool)
{
    if (der == nullptr || derLength == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    // Runs once; the loop exists so that a break on failure still passes through the adjustment of
    // the reason bits at the end.
    do {
        long created = 0;
        // Built anew for each call, so the added certificates, the trusted set and the pins must
        // all be handed over before Verify runs.
        CFileCertificate cert(created, m_storeTypes);
        result = cert.Open(derLength, der);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CFileCertificate::Open", result);
            break;
        }
        for (const std::vector<unsigned char>& stored : m_verificationCerts) {
            long added = cert.AddVerificationCert(static_cast<unsigned int>(stored.size()), stored.data());
            if (added != 0) {
                APPLOG_RETURN_CODE('W', "CFileCertificate::AddVerificationCert", added);
            }
        }
        X509StackPtr trusted(sk_X509_new_null());
        if (trusted == nullptr) {
            result = CERTSTORE_ERROR_PROVIDER_ERROR;
            APPLOG_RETURN_CODE('E', "sk_X509_new_null", result);
            break;
        }
        std::list<CCertificate*> unused;
        long found = enumerateCert(unused, trusted.get(), CERT_TYPE_CA);
        if (found != 0 && found != CERTSTORE_ERROR_CERT_NOT_FOUND) {
            APPLOG_RETURN_CODE('W', "CFileCertStore::enumerateCert", found);
        }
        FreeCertList(unused);
        // The stack is counted rather than trusting the result code, because a PEM file without
        // any certificate in it also loads with result 0.
        if (sk_X509_num(trusted.get()) > 0) {
            long set = cert.SetTrusted(trusted.get());
            if (set != 0) {
                APPLOG_RETURN_CODE('W', "CFileCertificate::SetTrusted", set);
            }
        }
        cert.SetCertificatePinList(m_pinList);
        result = cert.Verify(context, false, serverName, confirmReasons);
        if (result != 0 && !CFileCertificate::IsUserConfirmable(result)) {
            APPLOG_RETURN_CODE('E', "CFileCertificate::Verify", result);
        }
    } while (false);
    // A finer FIPS finding always carries the general one.
    if ((confirmReasons & (CONFIRM_REASON_SIGNATURE_ALGORITHM | CONFIRM_REASON_KEY_TOO_SHORT)) != 0) {
        confirmReasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
    }
    return result;
}

// Later chain builds and verifications then rest on the CA files alone until certificates are
// added again.
long CFileCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    return 0;
}

// File stores take no imports: both import forms refuse at once and leave the caller's certificate
// pointer as it was.
long CFileCertStore::ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                                  CCertificate*&)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CFileCertStore::ImportCertificate(const std::vector<unsigned char>&, const std::string&, eCertType,
                                       CCertificate**)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CFileCertStore::FindCertInStore(const std::vector<unsigned char>&, eCertType) { return 0; }

bool CFileCertStore::ExternalVerificationNeeded() { return true; }
