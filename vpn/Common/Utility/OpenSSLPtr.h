#pragma once
// Owning pointers to OpenSSL objects, one name per type, each releasing its
// object with the type's own free function.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "Common/Utility/FreeWith.h"

using Asn1BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, FreeWith<ASN1_BIT_STRING_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, FreeWith<ASN1_INTEGER_free>>;
using Asn1OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, FreeWith<ASN1_OCTET_STRING_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, FreeWith<ASN1_TIME_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
// The first BIO of a chain (a filter and what it was pushed onto): it goes
// with the BIOs behind it.
using BioChainPtr = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using ConfPtr = std::unique_ptr<CONF, FreeWith<NCONF_free>>;
using CrlDistPointsPtr = std::unique_ptr<CRL_DIST_POINTS, FreeWith<CRL_DIST_POINTS_free>>;
using EcKeyMethodPtr = std::unique_ptr<EC_KEY_METHOD, FreeWith<EC_KEY_METHOD_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, FreeWith<EC_KEY_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, FreeWith<ECDSA_SIG_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using ExtendedKeyUsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, FreeWith<EXTENDED_KEY_USAGE_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, FreeWith<GENERAL_NAMES_free>>;
using OsslLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, FreeWith<OSSL_LIB_CTX_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, FreeWith<PKCS12_free>>;
using Pkcs7IssuerAndSerialPtr =
    std::unique_ptr<PKCS7_ISSUER_AND_SERIAL, FreeWith<PKCS7_ISSUER_AND_SERIAL_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreeWith<PKCS7_free>>;
using RsaMethodPtr = std::unique_ptr<RSA_METHOD, FreeWith<RSA_meth_free>>;
using RsaPtr = std::unique_ptr<RSA, FreeWith<RSA_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, FreeWith<X509_NAME_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, FreeWith<X509_SIG_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;

// A stack of certificates that owns them: they go with it.
inline void FreeX509StackAndCertificates(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), FreeWith<FreeX509StackAndCertificates>>;

// A stack of certificates that belong to others: only the stack goes.
inline void FreeX509StackOnly(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using X509RefStackPtr = std::unique_ptr<STACK_OF(X509), FreeWith<FreeX509StackOnly>>;

// A stack of attributes that owns them.
inline void FreeX509AttributeStack(STACK_OF(X509_ATTRIBUTE) * stack)
{
    sk_X509_ATTRIBUTE_pop_free(stack, X509_ATTRIBUTE_free);
}
using X509AttributeStackPtr = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), FreeWith<FreeX509AttributeStack>>;

// A stack of extensions that owns them.
inline void FreeX509ExtensionStack(STACK_OF(X509_EXTENSION) * stack)
{
    sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
}
using X509ExtensionStackPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), FreeWith<FreeX509ExtensionStack>>;

// A stack of PEM entries that owns them and what each still holds.
inline void FreeX509InfoStack(STACK_OF(X509_INFO) * stack) { sk_X509_INFO_pop_free(stack, X509_INFO_free); }
using X509InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), FreeWith<FreeX509InfoStack>>;

// A list of texts a certificate lookup handed out (X509_get1_ocsp, X509_get1_email).
using X509StringStackPtr = std::unique_ptr<STACK_OF(OPENSSL_STRING), FreeWith<X509_email_free>>;

// Bytes OpenSSL allocated for the caller: an i2d encoding, a UTF-8 copy.
inline void FreeOpensslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
using OpensslBytesPtr = std::unique_ptr<unsigned char, FreeWith<FreeOpensslBytes>>;
// A text OpenSSL allocated for the caller (X509_NAME_oneline, BN_bn2hex).
inline void FreeOpensslText(char* text) { OPENSSL_free(text); }
using OpensslTextPtr = std::unique_ptr<char, FreeWith<FreeOpensslText>>;
