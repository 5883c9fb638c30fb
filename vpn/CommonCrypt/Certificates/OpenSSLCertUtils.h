#pragma once
// Static operations over OpenSSL certificate objects shared by every
// certificate class and store: names as text, DER, stacks and chains, usage
// extensions, digests and signature forms, key sizes, the public-key info
// behind pins, and certificate times. Stateless.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/Certificate.h"

class COpenSSLCertificate;

class COpenSSLCertUtils {
public:
    // The one name format of the system: RFC 2253 escaping, quotes, ", ".
    static constexpr unsigned long NameFlags = 0x2031F;

    // Names.
    static long GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text);
    static long GetX509NameString(unsigned int derLength, const unsigned char* der, std::string& text);
    static long GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& text, int& position);
    static long GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& texts);
    static long GetDistNameListByNID(const X509* cert, int nid, std::list<std::string>& texts);
    static long GetCNList(const X509* cert, std::list<std::string>& names);
    static long VerifyCertName(const X509* cert, const std::string& serverName);

    // DER and objects. Buffers handed out are new[] arrays the caller frees.
    static long GetDERFromX509(const X509* cert, unsigned int& length, unsigned char*& der);
    // Decodes into the caller's object, which stays the caller's to free
    // whether or not decoding succeeds.
    static long GetX509FromDER(unsigned int length, const unsigned char* der, X509* cert);
    static long GetX509(CCertificate* certificate, X509*& cert);
    // Creates the object, hands it out at once and opens it with the DER;
    // the caller deletes it whatever the result.
    static long GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der,
                                      COpenSSLCertificate*& cert);
    static long GetSubjectPublicKeyInfo(const X509* cert, std::vector<unsigned char>& spki);

    // Stacks and chains; stacks own the certificates in them.
    static long CreateX509Stack(STACK_OF(X509) * &stack);
    static long AddToX509Stack(std::list<std::vector<unsigned char>> ders, STACK_OF(X509) * stack);
    static void FreeX509Stack(STACK_OF(X509) * &stack);
    static long IsSelfSigned(X509* cert, bool& selfSigned);
    static X509* FindIssuer(STACK_OF(X509) * stack, X509* cert);
    static long GetCertChain(X509* cert, STACK_OF(X509) * pool, STACK_OF(X509) * chain);

    // Usage extensions.
    static long GetKUFromCert(const X509* cert, unsigned long& usage);
    static long VerifyKeyUsage(const X509* cert, std::string rule);
    static long GetEKUFromCert(const X509* cert, std::list<std::string>& oids);
    static long VerifyExtKeyUsage(const X509* cert, std::string rule, bool allRequired);
    static long GetOCSPExtensions(X509* cert, std::list<std::string>& urls);

    // Digests and signatures.
    static int HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType);
    static const EVP_MD* HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType);
    static long GetX509SIGFromHashInfo(unsigned int digestLength, const unsigned char* digest,
                                       eHashAlg algorithm, std::vector<unsigned char>& digestInfo);
    static long GetECDSASigFromRawSig(const std::vector<unsigned char>& raw, std::vector<unsigned char>& der);
    static long GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                      std::vector<unsigned char>& raw);
    static long GetDigest(const X509* cert, const EVP_MD*& digest);
    static long GetDigestNidFromSigAlgNid(int sigAlgNid, int& digestNid);
    static long VerifyDigest(const X509* cert, std::list<int> digestNids);
    static long GetModulusSize(const X509* cert, unsigned int& bytes);
    static long VerifyKeySize(const X509* cert, unsigned int minimumBits);

    // Dates.
    static long VerifyCertDate(const X509* cert);
    static int CompareTime(const ASN1_TIME* asn1Time, time_t* when);
    static int64_t ASN1_UTCTIME_get(const ASN1_TIME* asn1Time);
    static int64_t TimeGM(const struct tm* brokenDown);
    // The record comes back by value rather than in one shared static
    // record, so that two threads may convert at once.
    static struct tm GMTime(const time_t* seconds);

    // Re-issues a PKCS#12 file with a CSP-name attribute (the given text, as
    // ASCII) on its key, under the same password: certificates under three-key
    // triple DES, the key under the library's default encryption. Bundles
    // from older tools need the legacy provider, which it loads first
    // (COpensslUtility::LoadLegacyProvider).
    static long ChangeCSPName(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                              const std::string& cspName, std::vector<unsigned char>& out);
};
