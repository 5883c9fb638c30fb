/*
 * Parses a PKCS#12 bundle with OpenSSL, cracks it into DER pieces and builds a new bundle from
 * such pieces. Create makes a holder whose constructor parses the bytes and stores the password
 * through the base class. The password is not tried at that point; VerifyPassword and
 * GetPKCS12Cracked do that later. For the base class's StripRoot, GetPKCS12Cracked separates roots
 * from other CA certificates and the longer OpenPKCS12 packs what is left. m_pPKCS12 and the
 * stored password belong together, so a successful OpenPKCS12 replaces both.
 */
#include "CommonCrypt/Certificates/CertPKCS12OpenSSL.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/SecureWipe.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "CommonCrypt/DataCrypt.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

// DER of an OpenSSL object into a vector of exactly its size.
template <typename T, typename Encoder>
bool Encode(T* object, Encoder encode, const char* name, std::vector<unsigned char>& der)
{
    // OpenSSL's i2d functions return the length when given no buffer, then write on a second call.
    // An object that reports 1200 bytes gets a 1200-byte vector, and the second call must return
    // 1200 as well.
    int size = encode(object, nullptr);
    if (size < 1) {
        APPLOG_DEBUG('E', "%s returned %d: %s", name, size, COpensslUtility::GetLastOpenSSLError().c_str());
        return false;
    }
    der.resize(static_cast<size_t>(size));
    // The encoder moves the pointer it is given past the bytes written, so it gets a copy rather
    // than the vector's own start.
    unsigned char* cursor = der.data();
    if (encode(object, &cursor) != size) {
        APPLOG_DEBUG('E', "%s copy failed: %s", name, COpensslUtility::GetLastOpenSSLError().c_str());
        // The buffer may hold part of a private key, since GetPKCS12Cracked encodes the key
        // through here too.
        SecureWipe(der.data(), der.size());
        der.clear();
        return false;
    }
    return true;
}

}  // namespace

CCertPKCS12OpenSSL::CCertPKCS12OpenSSL(long& result, const std::vector<unsigned char>& pkcs12,
                                       const Password& password)
    : CCertPKCS12Base(result, &CDataCrypt::CreateDataCrypt)
{
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12Base::CCertPKCS12Base", result);
        return;
    }
    COpensslUtility::InitOpenSSL(false);
    // Needed before the bundle is decrypted: OpenSSL 3 keeps old ciphers such as RC2, common in
    // older PKCS#12 files, in its legacy provider.
    COpensslUtility::LoadLegacyProvider();
    // A virtual call inside a constructor resolves to this class's own version, so a further
    // override would not be reached.
    result = OpenPKCS12(password, pkcs12);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12OpenSSL::OpenPKCS12", result);
    }
}

CCertPKCS12OpenSSL::~CCertPKCS12OpenSSL() = default;

// Any holder passed in is released first, so the argument must be null or a live object the caller
// gives up. After a failure it is null, and the caller has nothing to release.
long CCertPKCS12OpenSSL::Create(CCertPKCS12OpenSSL*& holder, const std::vector<unsigned char>& pkcs12,
                                const Password& password)
{
    if (holder != nullptr) {
        holder->Release();
        holder = nullptr;
    }
    long result = 0;
    holder = new CCertPKCS12OpenSSL(result, pkcs12, password);
    if (result != 0) {
        holder->Release();
        holder = nullptr;
        APPLOG_RETURN_CODE('E', "CCertPKCS12OpenSSL::CCertPKCS12OpenSSL", result);
    }
    return result;
}

// Succeeds with a wrong password as well, because only the outer structure is decoded here.
// VerifyPassword gives the answer on the password.
long CCertPKCS12OpenSSL::OpenPKCS12(const Password& password, const std::vector<unsigned char>& pkcs12)
{
    if (pkcs12.empty()) {
        APPLOG_DEBUG('E', "PKCS12 is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    BioPtr bio(BIO_new_mem_buf(pkcs12.data(), static_cast<int>(pkcs12.size())));
    if (bio == nullptr) {
        APPLOG_DEBUG('E', "BIO is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    Pkcs12Ptr bundle(d2i_PKCS12_bio(bio.get(), nullptr));
    bio.reset();
    if (bundle == nullptr) {
        APPLOG_DEBUG('E', "d2i_PKCS12_bio %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    // Replaced only after a successful parse, so malformed input leaves the earlier bundle and its
    // password in place.
    m_pPKCS12 = std::move(bundle);
    long result = SetPassword(password);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12Base::SetPassword", result);
    }
    return result;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const Password& password, const std::vector<unsigned char>& certDer,
                                    const std::vector<unsigned char>& keyDer,
                                    const std::list<std::vector<unsigned char>>& caCerts,
                                    const std::list<std::vector<unsigned char>>& moreCaCerts)
{
    // Unlike the parsing overload, this drops the old bundle before any check. After a failure up
    // to and including PKCS12_create there is no bundle, and GetPKCS12Der returns
    // CERTPKCS12_ERROR_NOT_INITIALIZED.
    m_pPKCS12.reset();
    if (certDer.empty()) {
        APPLOG_DEBUG('E', "Leaf cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (keyDer.empty()) {
        APPLOG_DEBUG('E', "Leaf cert private key DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // The d2i functions advance the pointer they are given, so it is set afresh for the
    // certificate below.
    const unsigned char* cursor = keyDer.data();
    EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(keyDer.size())));
    if (key == nullptr) {
        APPLOG_DEBUG('E', "Private key is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    cursor = certDer.data();
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(certDer.size())));
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "Leaf cert is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    STACK_OF(X509)* created = nullptr;
    long result = COpenSSLCertUtils::CreateX509Stack(created);
    // Released as FreeX509Stack releases it: the certificates with the stack.
    X509StackPtr cas(created);
    // Each step runs only if the one before succeeded, so one check below covers creating the
    // stack and filling it from both lists.
    if (result == 0) {
        result = COpenSSLCertUtils::AddToX509Stack(caCerts, cas.get());
    }
    if (result == 0) {
        result = COpenSSLCertUtils::AddToX509Stack(moreCaCerts, cas.get());
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::AddToX509Stack", result);
    } else {
        // Certificates under three-key triple DES rather than the 40-bit RC2
        // of old defaults; the key under the library's default.
        m_pPKCS12.reset(PKCS12_create(password.c_str(), nullptr, key.get(), cert.get(), cas.get(), 0,
                                      NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0));
        if (m_pPKCS12 == nullptr) {
            APPLOG_DEBUG('E', "PKCS12_create %s", COpensslUtility::GetLastOpenSSLError().c_str());
            result = CERTPKCS12_ERROR_OPENSSL_LIB;
        } else {
            // Stored only once the bundle exists, so that later parsing uses the password it was
            // built with.
            result = SetPassword(password);
            if (result != 0) {
                APPLOG_RETURN_CODE('E', "CCertPKCS12Base::SetPassword", result);
            }
        }
    }
    return result;
}

long CCertPKCS12OpenSSL::GetPKCS12Der(std::vector<unsigned char>& der)
{
    der.clear();
    if (m_pPKCS12 == nullptr) {
        APPLOG_DEBUG('E', "PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    int size = i2d_PKCS12(m_pPKCS12.get(), nullptr);
    if (size < 1) {
        APPLOG_DEBUG('E', "i2d_PKCS12 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    der.resize(static_cast<size_t>(size));
    unsigned char* cursor = der.data();
    if (i2d_PKCS12(m_pPKCS12.get(), &cursor) != size) {
        der.clear();
        APPLOG_DEBUG('E', "i2d_PKCS12 copy failed: %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Splits the bundle into leaf, key and two CA lists, all in DER. The outputs are cleared first,
// but a failure part way leaves what was already filled, possibly the clear key, so the caller
// must wipe keyDer on errors too.
long CCertPKCS12OpenSSL::GetPKCS12Cracked(std::vector<unsigned char>& certDer,
                                          std::vector<unsigned char>& keyDer,
                                          std::list<std::vector<unsigned char>>& caCerts,
                                          std::list<std::vector<unsigned char>>& rootCerts)
{
    certDer.clear();
    keyDer.clear();
    caCerts.clear();
    rootCerts.clear();
    Password password;
    long result = GetPassword(password);
    if (result != 0) {
        return result;
    }
    if (m_pPKCS12 == nullptr) {
        APPLOG_DEBUG('E', "PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCert = nullptr;
    STACK_OF(X509)* parsedCas = nullptr;
    int parsed = PKCS12_parse(m_pPKCS12.get(), password.c_str(), &parsedKey, &parsedCert, &parsedCas);
    // Ownership is taken before the result is checked, so whatever the parse handed out is freed
    // on every return.
    EvpPkeyPtr key(parsedKey);
    X509Ptr cert(parsedCert);
    X509StackPtr cas(parsedCas);
    // PKCS12_parse can succeed on a bundle that lacks a key or a leaf certificate; both are
    // required here, so that counts as a failure.
    if (parsed != 1 || key == nullptr || cert == nullptr) {
        APPLOG_DEBUG('E', "PKCS12_parse %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    result = 0;
    if (!Encode(key.get(), i2d_PrivateKey, "i2d_PrivateKey", keyDer) ||
        !Encode(cert.get(), i2d_X509, "i2d_X509", certDer)) {
        result = CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    // The stack may be null when the bundle has no further certificates, which is fine and leaves
    // both lists empty. With one intermediate and one self-signed root, the first goes to caCerts
    // and the second to rootCerts.
    for (int i = 0; result == 0 && cas != nullptr && i < sk_X509_num(cas.get()); ++i) {
        std::vector<unsigned char> der;
        if (!Encode(sk_X509_value(cas.get(), i), i2d_X509, "i2d_X509", der)) {
            result = CERTPKCS12_ERROR_OPENSSL_LIB;
            break;
        }
        bool isRoot = false;
        result = IsRootCert(der, isRoot);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertPKCS12Base::IsRootCert", result);
            break;
        }
        (isRoot ? rootCerts : caCerts).push_back(der);
    }
    return result;
}

// A wrong password is not an error: the return value is 0 and matches is false. Non-zero means the
// check could not be made.
long CCertPKCS12OpenSSL::VerifyPassword(bool& matches)
{
    matches = false;
    if (m_pPKCS12 == nullptr) {
        APPLOG_DEBUG('E', "PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    Password password;
    long result = GetPassword(password);
    if (result != 0) {
        return result;
    }
    // An empty password may have been taken as "no password" by the maker.
    matches = PKCS12_mac_present(m_pPKCS12.get()) == 0 ||
              PKCS12_verify_mac(m_pPKCS12.get(), password.c_str(), static_cast<int>(password.length())) == 1 ||
              (password.length() == 0 && PKCS12_verify_mac(m_pPKCS12.get(), nullptr, 0) == 1);
    // Failed attempts leave entries in OpenSSL's per-thread error queue, which a later, unrelated
    // failure would otherwise log as its own.
    ERR_clear_error();
    return 0;
}

// Deletes whatever cert points to before making a new one, so it must come in null or owned, as
// IsRootCert does with null.
long CCertPKCS12OpenSSL::CreateCertificate(CCertificate*& cert)
{
    ReleaseCertificate(cert);
    long result = 0;
    cert = new COpenSSLCertificate(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::COpenSSLCertificate", result);
        ReleaseCertificate(cert);
    }
    return result;
}

// Deleting null does nothing, so this may be called with no certificate, and clearing the caller's
// pointer makes a repeated release harmless.
long CCertPKCS12OpenSSL::ReleaseCertificate(CCertificate*& cert)
{
    delete cert;
    cert = nullptr;
    return 0;
}
