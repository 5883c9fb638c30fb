// The client-certificate half of CCertHelper that needs no store: ordering a
// list of client certificates and exposing one to OpenSSL for TLS client
// authentication.

#include "CommonCrypt/Certificates/CertHelper.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

// Sort classes, best first. Certificates whose properties cannot be read go
// last, so that every pair of certificates compares one way or the other.
enum eSortClass
{
    SORT_CLASS_EC = 0,
    SORT_CLASS_RSA = 1,
    SORT_CLASS_OTHER_KEY = 2,
    SORT_CLASS_UNREADABLE = 3,
};

// (class, larger key first, later expiry first) as one ascending key.
using SortKey = std::tuple<int, int64_t, int64_t>;

SortKey sortKeyOf(CCertificate* cert)
{
    CERT_PROPERTIES* properties = nullptr;
    long result = cert != nullptr ? cert->GetProperties(properties) : CERTSTORE_ERROR_BAD_PARAMETER;
    SortKey key(SORT_CLASS_UNREADABLE, 0, 0);
    if (result == 0 && properties != nullptr) {
        int sortClass = SORT_CLASS_OTHER_KEY;
        if (properties->KeyType == CERT_KEY_EC) {
            sortClass = SORT_CLASS_EC;
        } else if (properties->KeyType == CERT_KEY_RSA) {
            sortClass = SORT_CLASS_RSA;
        }
        key = SortKey(sortClass, -static_cast<int64_t>(properties->KeySize),
                      -static_cast<int64_t>(std::min<uint64_t>(properties->ValidTo, INT64_MAX)));
    }
    // A failed read may still have handed out a record.
    if (properties != nullptr) {
        cert->FreeProperties(properties);
    }
    return key;
}

// A new EC key with the certificate's public half and the caller's methods
// (and signing context), in a new EVP_PKEY.
long MapEcKey(const EVP_PKEY* certKey, EC_KEY* ecKeyTemplate, int exDataIndex, EVP_PKEY** pkey)
{
    EcKeyPtr ecKey(EC_KEY_new());
    if (ecKey == nullptr) {
        APPLOG_DEBUG('E', "EC_KEY_new failed");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    const EC_KEY* publicKey = EVP_PKEY_get0_EC_KEY(certKey);
    if (publicKey == nullptr || EC_KEY_copy(ecKey.get(), publicKey) == nullptr) {
        APPLOG_DEBUG('E', "EC_KEY_copy %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    if (EC_KEY_set_method(ecKey.get(), EC_KEY_get_method(ecKeyTemplate)) != 1) {
        APPLOG_DEBUG('E', "EC_KEY_set_method %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // The caller's signing callback finds its context here.
    if (exDataIndex != -1 &&
        EC_KEY_set_ex_data(ecKey.get(), exDataIndex, EC_KEY_get_ex_data(ecKeyTemplate, exDataIndex)) != 1) {
        APPLOG_DEBUG('E', "EC_KEY_set_ex_data %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    *pkey = EVP_PKEY_new();
    if (*pkey == nullptr) {
        APPLOG_DEBUG('E', "EVP_PKEY_new failed");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    if (EVP_PKEY_set1_EC_KEY(*pkey, ecKey.get()) != 1) {
        APPLOG_DEBUG('E', "EVP_PKEY_set1_EC_KEY %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// A new RSA key with the certificate's public half and the caller's
// methods, in a new EVP_PKEY.
long MapRsaKey(const EVP_PKEY* certKey, const RSA_METHOD* rsaMethod, EVP_PKEY** pkey)
{
    RsaPtr rsaKey(RSA_new());
    if (rsaKey == nullptr) {
        APPLOG_DEBUG('E', "RSA_new failed");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    // The private key lives outside OpenSSL.
    RSA_set_flags(rsaKey.get(), RSA_FLAG_EXT_PKEY | RSA_FLAG_NON_FIPS_ALLOW);
    const RSA* publicKey = EVP_PKEY_get0_RSA(certKey);
    const BIGNUM* modulus = nullptr;
    const BIGNUM* exponent = nullptr;
    if (publicKey != nullptr) {
        RSA_get0_key(publicKey, &modulus, &exponent, nullptr);
    }
    BignumPtr n(modulus != nullptr ? BN_dup(modulus) : nullptr);
    BignumPtr e(exponent != nullptr ? BN_dup(exponent) : nullptr);
    if (n == nullptr || e == nullptr || RSA_set0_key(rsaKey.get(), n.get(), e.get(), nullptr) != 1) {
        APPLOG_DEBUG('E', "RSA_set0_key %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // Owned by the key now.
    n.release();
    e.release();
    if (RSA_set_method(rsaKey.get(), rsaMethod) != 1) {
        APPLOG_DEBUG('E', "RSA_set_method %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    *pkey = EVP_PKEY_new();
    if (*pkey == nullptr) {
        APPLOG_DEBUG('E', "EVP_PKEY_new failed");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    if (EVP_PKEY_set1_RSA(*pkey, rsaKey.get()) != 1) {
        APPLOG_DEBUG('E', "EVP_PKEY_set1_RSA %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

}  // namespace

bool CCertHelper::certPred(CCertificate* a, CCertificate* b)
{
    // A lexicographic order on one key per certificate, so a strict weak
    // order as std::sort needs. Unknown key types and unreadable certificates
    // get places of their own rather than comparing equal to everything,
    // which would make the result depend on the starting order.
    return sortKeyOf(a) < sortKeyOf(b);
}

void CCertHelper::SortCertList(std::list<CCertificate*>& certs)
{
    if (certs.size() < 2) {
        return;
    }
    std::vector<CCertificate*> sorted(certs.begin(), certs.end());
    std::sort(sorted.begin(), sorted.end(), certPred);
    certs.assign(sorted.begin(), sorted.end());
}

long CCertHelper::MapCertToOpenSSL(CCertificate* cert, const RSA_METHOD* rsaMethod, EC_KEY* ecKeyTemplate,
                                   int exDataIndex, X509** x509, EVP_PKEY** pkey)
{
    if (cert == nullptr || rsaMethod == nullptr || ecKeyTemplate == nullptr || x509 == nullptr ||
        pkey == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }

    CERT_PROPERTIES* properties = nullptr;
    long result = cert->GetProperties(properties);
    const uint32_t keyType =
        properties != nullptr ? properties->KeyType : static_cast<uint32_t>(CERT_KEY_UNKNOWN);
    if (properties != nullptr) {
        cert->FreeProperties(properties);
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "GetProperties", result);
        return result;
    }

    unsigned int derLength = 0;
    unsigned char* rawDer = nullptr;
    result = cert->GetCertDERAlloc(derLength, rawDer);
    std::unique_ptr<unsigned char[]> der(rawDer);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "GetDER", result);
        return result;
    }
    const unsigned char* cursor = der.get();
    *x509 = d2i_X509(nullptr, &cursor, static_cast<long>(derLength));
    if (*x509 == nullptr) {
        APPLOG_DEBUG('E', "d2i_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }

    // The key handed out is a new EVP_PKEY: the certificate's own public key
    // is left as it was, so checking a signature against the certificate
    // never reaches the caller's private-key methods.
    const EVP_PKEY* certKey = X509_get0_pubkey(*x509);
    if (certKey == nullptr) {
        APPLOG_DEBUG('E', "X509_get_pubkey %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }

    // In both branches the private-key method is set on the new key before
    // the key goes into the EVP_PKEY: OpenSSL 3 decides at assignment whether
    // a key is its own (and may then work on a provider copy that has no
    // private half) or a foreign one whose methods it must call.
    if (keyType == CERT_KEY_EC) {
        return MapEcKey(certKey, ecKeyTemplate, exDataIndex, pkey);
    }
    if (keyType == CERT_KEY_RSA) {
        return MapRsaKey(certKey, rsaMethod, pkey);
    }

    APPLOG_DEBUG('E', "Invalid key type");
    return CERTSTORE_ERROR_PROVIDER_ERROR;
}
