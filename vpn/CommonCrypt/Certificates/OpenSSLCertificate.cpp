/*
 * Wraps one decoded X.509 certificate and answers questions about it from that single OpenSSL
 * object. A constructor or Open puts the certificate in m_pX509, and the queries then read it,
 * mostly through the stateless helpers in COpenSSLCertUtils. Key type and size come from
 * GetKeyInfo, which decides how signatures are checked and which usage rules apply, and which has
 * to succeed before a property record can be filled. Entries and date checks are built on that
 * record. Results are CERTIFICATE_ERROR codes with 0 for success, and pointers fetched by get0
 * calls are borrowed from the certificate, so they are not freed here.
 */
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/StringUtils.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "CommonCrypt/Certificates/VerifyDistName.h"
#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

// The digests a signature may name: SHA-256, SHA-384 and SHA-512 only. No
// peer's format signs with a weaker digest, and a signature may not pick its
// own (MD5 and SHA-1 collide).
bool AcceptedSignatureDigest(int nid) { return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512; }

// Prints through a memory BIO and copies the bytes out before BioPtr frees them. The BIO's data
// carries no terminating NUL, so the copy goes by the reported size. A null time or a failed print
// gives an empty string rather than an error.
std::string PrintTime(const ASN1_TIME* time)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr) {
        return std::string();
    }
    std::string text;
    if (time != nullptr && ASN1_TIME_print(bio.get(), time) == 1) {
        char* data = nullptr;  // the BIO's own bytes
        long size = BIO_get_mem_data(bio.get(), &data);
        if (data != nullptr && size > 0) {
            text.assign(data, static_cast<size_t>(size));
        }
    }
    return text;
}

}  // namespace

// Leaves the object without a certificate: until an Open succeeds, the queries that check m_pX509
// return an error. The result is always 0 here.
COpenSSLCertificate::COpenSSLCertificate(long& result) : m_storeType(CERT_STORE_OPENSSL)
{
    COpensslUtility::InitOpenSSL(true);
    result = 0;
}

// Works on its own copy, so the caller keeps and frees the certificate it passed in. A constructor
// cannot return a code, so the caller must read result before using the object; on failure m_pX509
// stays null.
COpenSSLCertificate::COpenSSLCertificate(const X509* cert, long& result) : m_storeType(CERT_STORE_OPENSSL)
{
    if (cert == nullptr) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    m_pX509.reset(X509_dup(cert));
    if (m_pX509 == nullptr) {
        APPLOG_DEBUG('E', "Failed to duplicate X509 certificate.");
        result = CERTIFICATE_ERROR_PROVIDER_ERROR;
        return;
    }
    result = 0;
}

COpenSSLCertificate::~COpenSSLCertificate() = default;

bool COpenSSLCertificate::InFipsMode() { return CFipsVerifier::InFipsMode(); }

bool COpenSSLCertificate::InStrictMode() { return CFipsVerifier::IsStrict(); }

// Replaces whatever certificate was held. A null pointer is refused before anything changes, but a
// failed decode has already dropped the old certificate and leaves the object empty.
long COpenSSLCertificate::Open(unsigned int derLength, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // d2i_X509 moves the pointer it is given past the bytes it reads, so it gets a copy and der
    // keeps its value.
    const unsigned char* cursor = der;
    m_pX509.reset(d2i_X509(nullptr, &cursor, static_cast<long>(derLength)));
    if (m_pX509 == nullptr) {
        APPLOG_DEBUG('E', "d2i_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Takes a private copy as the constructor does, so the argument may be freed straight afterwards.
// A failed copy leaves the object empty, not holding the earlier certificate.
long COpenSSLCertificate::Open(const X509* cert)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    m_pX509.reset(X509_dup(cert));
    if (m_pX509 == nullptr) {
        APPLOG_DEBUG('E', "Failed to duplicate X509 certificate.");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long COpenSSLCertificate::DeleteFromStore() { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }

// Accepts and ignores the password: this class holds only a decoded certificate, with no key to
// unlock. Success lets callers that set a password on any kind of certificate carry on.
long COpenSSLCertificate::SetPassword(const std::string&) { return 0; }

// Reports that this class does not do it, and leaves the output argument untouched.
long COpenSSLCertificate::Verify(eCertContextID, bool, const std::string&, uint32_t&)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::AddVerificationCert(unsigned int, const unsigned char*)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// Hands out a new[] array that the caller must release with delete[]. GetCertDER is the variant
// that fills a buffer the caller already has.
long COpenSSLCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    long result = COpenSSLCertUtils::GetDERFromX509(m_pX509.get(), length, buffer);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetDERFromX509", result);
    }
    return result;
}

// Encodes the issuer or the subject name in two passes: i2d_X509_NAME with a null target only
// measures, and the second call writes. An empty name is still valid DER, the two bytes 30 00, so
// it succeeds with length 2. The length is set only on success.
long COpenSSLCertificate::nameDERAlloc(bool issuer, unsigned int& length, unsigned char*& buffer)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const X509_NAME* name =
        issuer ? X509_get_issuer_name(m_pX509.get()) : X509_get_subject_name(m_pX509.get());
    if (name == nullptr) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int size = i2d_X509_NAME(name, nullptr);
    if (size <= 0) {
        buffer = nullptr;
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]());
    // i2d_X509_NAME advances the pointer it writes through, so a separate cursor is passed and the
    // array's start stays with the unique_ptr.
    unsigned char* cursor = bytes.get();
    // The second pass must write exactly what the first one measured, because the array was sized
    // from that number.
    if (i2d_X509_NAME(name, &cursor) != size) {
        buffer = nullptr;
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    buffer = bytes.release();  // the caller frees the array
    length = static_cast<unsigned int>(size);
    return 0;
}

long COpenSSLCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    return nameDERAlloc(false, length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    return nameDERAlloc(true, length, buffer);
}

// Turns the allocating getters into the fill-my-buffer form. A caller passes a null buffer, gets
// CERTIFICATE_ERROR_INSUFFICIENT_BUFFER with, say, 900 in length, then calls again with 900 bytes
// and gets 0. The encoding is made afresh on both calls.
long COpenSSLCertificate::callDERFunction(eOSSLDERAllocFN source, unsigned int& length, unsigned char* buffer)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int size = 0;
    // Starts as null so that a getter that fails without allocating leaves nothing to delete. The
    // array is taken into ownership before the result is looked at, which also covers a failure
    // after allocation.
    unsigned char* made = nullptr;
    long result = 0;
    switch (source) {
        case DER_CERTIFICATE:
            result = GetCertDERAlloc(size, made);
            break;
        case DER_SUBJECT_NAME:
            result = GetSubjDistNameDERAlloc(size, made);
            break;
        case DER_ISSUER_NAME:
            result = GetIssuerDistNameDERAlloc(size, made);
            break;
        default:
            return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::unique_ptr<unsigned char[]> bytes(made);  // each Alloc hands its array over
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::callDERFunction", result);
        return result;
    }
    // A buffer that is too short is treated like no buffer at all: nothing is written to it and
    // length tells the size needed.
    if (buffer == nullptr || length < size) {
        // The first half of a size query: the caller asks again with room.
        length = size;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(buffer, bytes.get(), size);
    // A larger buffer is fine; length comes back as the bytes really used, not the room offered.
    length = size;
    return 0;
}

long COpenSSLCertificate::GetCertDER(unsigned int& length, unsigned char* buffer)
{
    return callDERFunction(DER_CERTIFICATE, length, buffer);
}

long COpenSSLCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer)
{
    return callDERFunction(DER_SUBJECT_NAME, length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer)
{
    return callDERFunction(DER_ISSUER_NAME, length, buffer);
}

// Accepts RSA and EC keys only and clears the outputs first, so a failure leaves them as unknown
// and zero. GetProperties, and with it GetEntry and VerifySignDate, fails for a certificate whose
// key is refused here.
long COpenSSLCertificate::GetKeyInfo(eCertKeyType& keyType, unsigned int& keyBits,
                                     unsigned int& signatureSize) const
{
    keyType = CERT_KEY_UNKNOWN;
    keyBits = 0;
    signatureSize = 0;
    if (m_pX509 == nullptr) {
        APPLOG_DEBUG('E', "X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The key belongs to the certificate and lives as long as it does, so it must not be freed.
    EVP_PKEY* key = X509_get0_pubkey(m_pX509.get());
    if (key == nullptr) {
        APPLOG_DEBUG('E', "X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // An RSA key restricted to PSS has an id of its own, so it is refused here along with other
    // types such as Ed25519.
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // RSA: the modulus bits and bytes; EC: the group order's bits and the
    // largest DER signature.
    const int bits = EVP_PKEY_get_bits(key);
    // For RSA this is the modulus length in bytes. For EC it is an upper bound: a P-256 signature
    // in DER takes at most 72 bytes and is often shorter.
    const int size = EVP_PKEY_get_size(key);
    if (bits <= 0 || size <= 0) {
        APPLOG_DEBUG('E', type == EVP_PKEY_EC ? "EC group order is NULL" : "RSA key structure is NULL");
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    keyType = type == EVP_PKEY_RSA ? CERT_KEY_RSA : CERT_KEY_EC;
    // RSA sizes are rounded up to whole bytes, so a 2047-bit modulus has 256 bytes and counts as
    // 2048 bits. EC sizes must stay exact, because verifySignature_ECDSA picks its digest by
    // comparing with 256, 384 and 521.
    keyBits = type == EVP_PKEY_RSA ? static_cast<unsigned int>(size) * 8 : static_cast<unsigned int>(bits);
    signatureSize = static_cast<unsigned int>(size);
    return 0;
}

// Differs from GetSubjectAltName in checking for a loaded certificate and in not clearing names
// first.
long COpenSSLCertificate::GetAltNameExtensions(CSubjectAltName& names) const
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The one parser of alternative names, so IPv6 entries read as IPv6
    // text here too rather than as their first four bytes.
    return CSubjectAltNameParser<x509_st>::ParseContext(names, m_pX509.get());
}

// Appends the HTTP and LDAP addresses from the CRL distribution points extension to the record, in
// certificate order. Entries already in the list are kept and duplicates are not removed.
long COpenSSLCertificate::processCRLDistributionPoint(const X509* cert, CERT_PROPERTIES* properties)
{
    if (cert == nullptr || properties == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CrlDistPointsPtr points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    // A certificate without the extension gives null here, which is not an error: the list is just
    // left as it was.
    if (points == nullptr) {
        return 0;
    }
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        // Type 0 marks the full-name form. The other form stores a relative name in the same
        // union, so reading fullname without this test would misread its pointer.
        if (point == nullptr || point->distpoint == nullptr || point->distpoint->type != 0) {
            continue;
        }
        const GENERAL_NAMES* fullName = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(fullName); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(fullName, j);
            // GENERAL_NAME is a union as well: the type has to be GEN_URI before the URI member
            // may be read.
            if (name == nullptr || name->type != GEN_URI || name->d.uniformResourceIdentifier == nullptr) {
                continue;
            }
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            const unsigned char* data = ASN1_STRING_get0_data(uri);
            if (data == nullptr) {
                continue;
            }
            std::string text(reinterpret_cast<const char*>(data),
                             static_cast<size_t>(ASN1_STRING_length(uri)));
            // The string is built by length and then cut at its first NUL. Without a NUL, find
            // returns npos and substr keeps the whole text.
            text = text.substr(0, text.find('\0'));
            const std::string lower = CStringUtils::toLower(text);
            // An LDAP URL without a host names no server to ask.
            bool accepted =
                lower.find("http") != std::string::npos ||
                (lower.find("ldap") != std::string::npos && lower.find("ldap:///") == std::string::npos);
            if (accepted) {
                properties->CRLDistPoints.push_back(text);
            }
        }
    }
    return 0;
}

// The pointer must be null on entry, which stops a caller from overwriting a record it has not
// released yet. A record obtained here goes back through FreeProperties.
long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& properties)
{
    if (properties != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Handed to the caller only when filled: a failure part-way leaves the
    // caller's pointer null and frees what was made.
    std::unique_ptr<CERT_PROPERTIES> made(new CERT_PROPERTIES);
    long result = fillProperties(*made);
    if (result == 0) {
        properties = made.release();
    }
    return result;
}

// Runs the fill steps in order and stops at the first failure. The key comes first, so an
// unsupported key type ends the work before any name is read.
long COpenSSLCertificate::fillProperties(CERT_PROPERTIES& p)
{
    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    unsigned int keyBits = 0;
    unsigned int signatureSize = 0;
    long result = GetKeyInfo(keyType, keyBits, signatureSize);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetKeyInfo", result);
        return result;
    }
    p.KeyType = keyType;
    p.KeySize = keyBits;

    bool noIssuer = false;
    result = fillNameProperties(p, noIssuer);
    // With an empty issuer name this returns 0 early. The record then holds just the key type, key
    // size and subject name, and its other fields keep their initial values.
    if (result != 0 || noIssuer) {
        return result;
    }
    result = fillContentProperties(p);
    if (result != 0) {
        return result;
    }
    return fillUsageProperties(p);
}

// The subject's and issuer's names and the subject's attributes; noIssuer
// (and nothing more filled) for a certificate whose issuer name is empty.
long COpenSSLCertificate::fillNameProperties(CERT_PROPERTIES& p, bool& noIssuer)
{
    // The subject is written before the issuer is examined, so SubjectDN is present even when the
    // empty issuer ends the filling.
    long result = COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(m_pX509.get()),
                                                       COpenSSLCertUtils::NameFlags, p.SubjectDN);
    if (result != 0) {
        return result;
    }
    const X509_NAME* issuer = X509_get_issuer_name(m_pX509.get());
    if (X509_NAME_entry_count(issuer) <= 0) {
        APPLOG_DEBUG('W', "COpenSSLCertificate::X509_NAME_entry_count");
        noIssuer = true;
        return 0;
    }
    result = COpenSSLCertUtils::GetX509NameString(issuer, COpenSSLCertUtils::NameFlags, p.IssuerDN);
    if (result != 0) {
        return result;
    }

    // Pairs each OpenSSL attribute id with the field that receives it, so that one loop handles
    // them alike. A further attribute needs only a new row.
    const struct {
        int nid;
        std::string* field;
    } attributes[] = {
        {NID_commonName, &p.CommonName},    {NID_pkcs9_emailAddress, &p.Email},
        {NID_domainComponent, &p.Domain},   {NID_organizationalUnitName, &p.Department},
        {NID_organizationName, &p.Company}, {NID_stateOrProvinceName, &p.StateProvince},
        {NID_countryName, &p.Country},
    };
    const X509_NAME* subject = X509_get_subject_name(m_pX509.get());
    for (const auto& attribute : attributes) {
        // OpenSSL name searches take -1 to mean from the first entry. It is set again for each
        // attribute because the call takes it by reference and may change it.
        int position = -1;
        result =
            COpenSSLCertUtils::GetDistNameStringByNID(subject, attribute.nid, *attribute.field, position);
        // A subject rarely has all of these attributes. One that is missing leaves its field as it
        // was, and only other errors stop the fill.
        if (result != 0 && result != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetDistNameStringByNID", result);
            return result;
        }
    }
    return 0;
}

// The alternative names, distribution points, dates, serial and signature.
long COpenSSLCertificate::fillContentProperties(CERT_PROPERTIES& p)
{
    CSubjectAltName altNames;
    long result = GetAltNameExtensions(altNames);
    if (result != 0) {
        return result;
    }
    // splice moves the list nodes without copying the strings and leaves altNames empty, so
    // altNames must not be read after these three lines.
    p.DNSNames.splice(p.DNSNames.end(), altNames.m_dnsNames);
    p.EmailNames.splice(p.EmailNames.end(), altNames.m_emailAddresses);
    p.IPAddresses.splice(p.IPAddresses.end(), altNames.m_ipAddresses);

    result = processCRLDistributionPoint(m_pX509.get(), &p);
    if (result != 0) {
        return result;
    }

    if (!p.CommonName.empty() && inet_addr(p.CommonName.c_str()) != INADDR_NONE) {
        p.IPAddr = p.CommonName;
    }

    // The numeric dates are what VerifySignDate compares. The printed ones may be empty if
    // printing fails, and that does not fail the fill.
    p.ValidFrom =
        static_cast<uint64_t>(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(m_pX509.get())));
    p.ValidTo = static_cast<uint64_t>(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(m_pX509.get())));
    p.ValidFromText = PrintTime(X509_get0_notBefore(m_pX509.get()));
    p.ValidToText = PrintTime(X509_get0_notAfter(m_pX509.get()));

    BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(m_pX509.get()), nullptr));
    if (serial == nullptr) {
        APPLOG_DEBUG('E', "ASN1_INTEGER_to_BN");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // BN_bn2hex writes uppercase hexadecimal in whole bytes, so serial 10 reads "0A" and 255 reads
    // "FF". It allocates the text with OpenSSL's allocator, which is why a dedicated pointer type
    // holds it. If it returns null, Serial stays empty and filling goes on.
    OpensslTextPtr hex(BN_bn2hex(serial.get()));
    serial.reset();
    if (hex != nullptr) {
        p.Serial = hex.get();
    }

    // These are the bytes of the issuer's signature on the certificate. The bit string is borrowed
    // from the certificate, so the bytes are copied for the record to outlive it.
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, m_pX509.get());
    if (signature != nullptr && ASN1_STRING_get0_data(signature) != nullptr) {
        const unsigned char* bytes = ASN1_STRING_get0_data(signature);
        p.Signature.assign(bytes, bytes + ASN1_STRING_length(signature));
    }
    return 0;
}

// The key usage, certificate type and fingerprints.
long COpenSSLCertificate::fillUsageProperties(CERT_PROPERTIES& p)
{
    unsigned long usage = 0;
    long result = COpenSSLCertUtils::GetKUFromCert(m_pX509.get(), usage);
    if (result != 0 && result != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetKUFromCert", result);
        return result;
    }
    // Zero stands for no key usage extension, so a reader of the record cannot tell that apart
    // from an extension with no bits set.
    p.KeyUsage = result == 0 ? static_cast<uint32_t>(usage) : 0;

    eCertType certType = CERT_TYPE_NOT_DETERMINED;
    result = GetCertType(certType);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetCertType", result);
        return result;
    }
    p.CertType = certType;

    // GetFingerprint refuses MD5 in either of these modes, and that refusal would fail the whole
    // record. Skipping the call leaves MD5Fingerprint at its initial value instead.
    if (!InFipsMode() && !InStrictMode()) {
        result = GetFingerprint(p.MD5Fingerprint, HASH_ALG_MD5);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertificate::GetFingerprint", result);
            return result;
        }
    }
    result = GetFingerprint(p.SHA1Fingerprint, HASH_ALG_SHA1);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetFingerprint", result);
    }
    return result;
}

// Takes the pointer by reference and nulls it, so it can go straight back into GetProperties,
// which demands a null one. A second call on the same pointer gets an error and does not delete
// twice.
long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& properties)
{
    if (properties == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    properties->Signature.clear();
    delete properties;
    properties = nullptr;
    return 0;
}

// Builds a short summary from a temporary property record. The caller owns the entry it receives,
// and on failure entry is not changed.
long COpenSSLCertificate::GetEntry(CERT_ENTRY*& entry)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    CERT_PROPERTIES* properties = nullptr;
    long result = GetProperties(properties);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetProperties", result);
        // GetProperties leaves the pointer null when it fails, so this is only a precaution in
        // case that changes.
        if (properties != nullptr) {
            FreeProperties(properties);
        }
        return result;
    }
    CERT_ENTRY* made = new CERT_ENTRY;
    made->StoreType = GetStoreType();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_pX509.get());
    made->Hash.Algorithm = HASH_ALG_SHA1;
    made->Hash.Length = SHA_DIGEST_LENGTH;
    // The hash covers the serial number's content bytes, not the certificate, so it is not the
    // same value as SHA1Fingerprint.
    SHA1(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)), made->Hash.Bytes);
    // Names are cut to one byte less than the field. strncpy adds no NUL when it cuts, so a cut
    // name is terminated only if CERT_ENTRY starts out zeroed; keep that in mind when changing its
    // definition.
    strncpy(made->SubjectDN, properties->SubjectDN.c_str(), sizeof(made->SubjectDN) - 1);
    strncpy(made->CommonName, properties->CommonName.c_str(), sizeof(made->CommonName) - 1);
    FreeProperties(properties);
    entry = made;
    return 0;
}

// Hashes the certificate's DER encoding. MD5 is refused in FIPS and strict mode, so callers must
// test the modes first if a refusal matters to them, as fillUsageProperties does.
long COpenSSLCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (algorithm == HASH_ALG_MD5 && (InFipsMode() || InStrictMode())) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A fingerprint does not depend on the certificate's key, so a fixed key type is passed to
    // satisfy the lookup.
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_RSA);
    if (md == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Starting from a fresh record keeps bytes of an earlier, longer digest from lingering after a
    // shorter one: SHA-1 fills just 20 bytes and MD5 16.
    hash = CERT_HASH();
    hash.Algorithm = algorithm;
    hash.Length = static_cast<uint32_t>(EVP_MD_size(md));
    unsigned int length = 0;
    if (X509_digest(m_pX509.get(), md, hash.Bytes, &length) != 1) {
        APPLOG_DEBUG('E', "X509_digest");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

eCertStoreType COpenSSLCertificate::GetStoreType() { return static_cast<eCertStoreType>(m_storeType); }

// Tests self-signing first, because a root would usually pass the CA test too and be reported as
// an intermediate. It follows that a self-signed server certificate is reported as a root.
// X509_check_ca has several nonzero answers for different kinds of CA evidence, and each of them
// counts.
long COpenSSLCertificate::GetCertType(eCertType& type)
{
    type = CERT_TYPE_NOT_DETERMINED;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    bool selfSigned = false;
    long result = COpenSSLCertUtils::IsSelfSigned(m_pX509.get(), selfSigned);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::IsSelfSigned", result);
        return result;
    }
    if (selfSigned) {
        type = CERT_TYPE_ROOT;
    } else if (X509_check_ca(m_pX509.get()) != 0) {
        type = CERT_TYPE_CA;
    } else {
        type = CERT_TYPE_END_ENTITY;
    }
    return 0;
}

long COpenSSLCertificate::SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&,
                                   eHashAlg)
{
    // The object never holds a private key.
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// A mismatch is logged as a warning, not an error, since a certificate failing a rule is an
// ordinary outcome when candidates are being filtered.
long COpenSSLCertificate::VerifyKeyUsage(const std::string& rule)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long result = COpenSSLCertUtils::VerifyKeyUsage(m_pX509.get(), rule);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "COpenSSLCertUtils::VerifyKeyUsage", result);
    }
    return result;
}

// Passing true asks for all the purposes in the rule to be present. VerifyUsagePolicy passes false
// for IPsec, where one of the listed purposes is enough.
long COpenSSLCertificate::VerifyExtKeyUsage(const std::string& rule)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long result = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509.get(), rule, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "COpenSSLCertUtils::VerifyExtKeyUsage", result);
    }
    return result;
}

long COpenSSLCertificate::VerifyDistName(const std::string& rule)
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return CVerifyDistName::Verify(rule.c_str(), m_pX509.get());
}

// Clears the list so that results from an earlier call do not mix in.
// CERTIFICATE_ERROR_NO_SUCH_ENTRY is returned but not logged, because a certificate without the
// extension is normal; callers must tell it apart from a real failure.
long COpenSSLCertificate::GetEKUFromCert(std::list<std::string>& oids) const
{
    oids.clear();
    long result = COpenSSLCertUtils::GetEKUFromCert(m_pX509.get(), oids);
    if (result != 0 && result != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetEKUFromCert", result);
    }
    return result;
}

// Sets usage to 0 before asking, so it has a defined value on failure too. As with GetEKUFromCert,
// an absent extension is returned as a code of its own without an error in the log.
long COpenSSLCertificate::GetKUFromCert(unsigned long& usage) const
{
    usage = 0;
    long result = COpenSSLCertUtils::GetKUFromCert(m_pX509.get(), usage);
    if (result != 0 && result != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetKUFromCert", result);
    }
    return result;
}

// Clears names first, so the object can be reused from one certificate to the next. An object with
// no certificate loaded passes null to the parser.
long COpenSSLCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    names.Clear();
    return CSubjectAltNameParser<x509_st>::ParseContext(names, m_pX509.get());
}

// Replaces the list's contents. A subject without a common name is reported by code, not logged.
long COpenSSLCertificate::GetCNList(std::list<std::string>& names) const
{
    names.clear();
    long result = COpenSSLCertUtils::GetCNList(m_pX509.get(), names);
    if (result != 0 && result != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetCNList", result);
    }
    return result;
}

long COpenSSLCertificate::GetSigalgList(std::vector<int>&) { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }

// Takes the message itself, not its digest, and chooses the scheme from the certificate's key. An
// RSA signature names its own digest, while for EC the key size fixes it, which is why only that
// branch needs keyBits.
long COpenSSLCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength,
                                          const unsigned char* signature, unsigned int signatureLength)
{
    if (data == nullptr || signature == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    unsigned int keyBits = 0;
    unsigned int signatureSize = 0;
    long result = GetKeyInfo(keyType, keyBits, signatureSize);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetKeyInfo", result);
        return result;
    }
    if (keyType == CERT_KEY_RSA) {
        return verifySignature_RSA(data, dataLength, signature, signatureLength);
    }
    if (keyType == CERT_KEY_EC) {
        return verifySignature_ECDSA(data, dataLength, signature, signatureLength, keyBits);
    }
    APPLOG_DEBUG('E', "Invalid key type for signature");
    return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
}

// Recovers the signed block with the public key, learns the digest from it, hashes the data with
// that digest and compares the result with a rebuilt block. The codes tell the stages apart: a bad
// length, padding or digest gives CERTIFICATE_ERROR_INVALID_SIGNATURE, a block that is not a
// DigestInfo gives CERTIFICATE_ERROR_UNEXPECTED, and altered data gives
// CERTIFICATE_ERROR_SIGN_VERIFY_FAILED.
long COpenSSLCertificate::verifySignature_RSA(const unsigned char* data, unsigned int dataLength,
                                              const unsigned char* signature, unsigned int signatureLength)
{
    EVP_PKEY* key = X509_get0_pubkey(m_pX509.get());
    if (key == nullptr) {
        APPLOG_DEBUG('E', "Could not retrieve key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const int modulusBytes = EVP_PKEY_get_size(key);
    // An RSA signature is exactly as long as the modulus, 256 bytes for a 2048-bit key. Shorter or
    // longer input is refused before any key operation.
    if (modulusBytes <= 0 || signatureLength != static_cast<unsigned int>(modulusBytes)) {
        APPLOG_DEBUG('E', "Invalid signature length");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (ctx == nullptr) {
        APPLOG_DEBUG('E', "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    std::vector<unsigned char> block(static_cast<size_t>(modulusBytes));
    size_t blockLength = block.size();
    // Each step runs only if the one before it returned 1, so a single test afterwards covers all
    // three. No digest is set on the context on purpose: with one set, OpenSSL would hand back the
    // bare digest and not the whole DigestInfo that is compared below.
    int recovered = EVP_PKEY_verify_recover_init(ctx.get());
    if (recovered == 1) {
        recovered = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    }
    if (recovered == 1) {
        recovered =
            EVP_PKEY_verify_recover(ctx.get(), block.data(), &blockLength, signature, signatureLength);
    }
    ctx.reset();
    if (recovered != 1 || blockLength < 1) {
        APPLOG_DEBUG('E', "RSA_public_decrypt %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // The buffer had room for the full modulus. Trimmed, it holds only the recovered block, 51
    // bytes for SHA-256: 19 bytes of header and a 32-byte digest. The final comparison depends on
    // this exact length.
    block.resize(blockLength);

    const unsigned char* cursor = block.data();
    // Parsed only to find out which digest the signer used. The decoder accepts bytes after the
    // structure, and the comparison with the rebuilt block is what rejects them.
    X509SigPtr digestInfo(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(block.size())));
    if (digestInfo == nullptr) {
        APPLOG_DEBUG('E', "d2i_X509_SIG %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* signedDigest = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &signedDigest);
    const ASN1_OBJECT* object = nullptr;
    int parameterType = V_ASN1_UNDEF;
    X509_ALGOR_get0(&object, &parameterType, nullptr, algorithm);
    // The numeric id is taken before digestInfo is released. algorithm, signedDigest and object
    // all point into that structure and must not be used after the reset.
    const int digestNid = OBJ_obj2nid(object);
    digestInfo.reset();
    // The digest's parameters must be an explicit NULL. A block that leaves them out gives
    // V_ASN1_UNDEF and is refused.
    if (parameterType != V_ASN1_NULL) {
        APPLOG_DEBUG('E', "Invalid parameter for signature algorithm");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // The verifier fixes the digests it accepts instead of trusting the one
    // the signature names.
    if (!AcceptedSignatureDigest(digestNid)) {
        APPLOG_DEBUG('E', "Could not retrieve digest algorithm");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(digestNid));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (md == nullptr || EVP_Digest(data, dataLength, digest, &digestLength, md, nullptr) != 1) {
        APPLOG_DEBUG('E', "EVP_DigestFinal_ex %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // The whole recovered block must be the DigestInfo we would build, so no
    // trailing bytes or odd encodings ride along with a matching digest.
    const eHashAlg alg = digestNid == NID_sha256   ? HASH_ALG_SHA256
                         : digestNid == NID_sha384 ? HASH_ALG_SHA384
                                                   : HASH_ALG_SHA512;
    std::vector<unsigned char> expected;
    // Vector comparison checks length as well as content, so one extra or missing byte fails like
    // a wrong digest. A failure to build the expected block also counts as a failed verification.
    if (COpenSSLCertUtils::GetX509SIGFromHashInfo(digestLength, digest, alg, expected) != 0 ||
        expected != block) {
        APPLOG_DEBUG('W', "Signature verification failed");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// Expects the signature in raw form, unlike VerifyBufferSignature, which passes its signature to
// OpenSSL unchanged.
long COpenSSLCertificate::verifySignature_ECDSA(const unsigned char* data, unsigned int dataLength,
                                                const unsigned char* signature, unsigned int signatureLength,
                                                unsigned int keyBits)
{
    EVP_PKEY* key = X509_get0_pubkey(m_pX509.get());
    if (key == nullptr) {
        APPLOG_DEBUG('E', "Could not retreive public key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The digest follows from the key size, so the signature has no say in it. Other sizes, such
    // as 224 bits, have no digest assigned and are refused.
    const EVP_MD* md = keyBits == 256   ? EVP_sha256()
                       : keyBits == 384 ? EVP_sha384()
                       : keyBits == 521 ? EVP_sha512()
                                        : nullptr;
    if (md == nullptr) {
        APPLOG_DEBUG('E', "Invalid or unsupported key length");
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    std::vector<unsigned char> raw(signature, signature + signatureLength);
    std::vector<unsigned char> der;
    // OpenSSL verifies ECDSA signatures in DER form, so the raw one is converted first. A
    // signature that cannot be converted returns the helper's code, not a verification failure.
    long result = COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetECDSASigFromRawSig", result);
        return result;
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (ctx == nullptr) {
        APPLOG_DEBUG('E', "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    int verified = EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key);
    if (verified == 1) {
        verified = EVP_DigestVerify(ctx.get(), der.data(), der.size(), data, dataLength);
    }
    ctx.reset();
    // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and may return a negative value for
    // an error. Comparing with 1 matters: a plain nonzero test would take an error for success.
    if (verified != 1) {
        APPLOG_DEBUG('W', "EVP_VerifyFinal %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// Verifies with SHA-256 whatever the key type or size. The signature goes to OpenSSL as it is, so
// an EC one must already be DER, and an RSA one is read with the default PKCS#1 v1.5 padding.
// Unlike VerifySignature, it refuses empty data.
long COpenSSLCertificate::VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                                const unsigned char* signature, unsigned int signatureLength)
{
    if (data == nullptr || signature == nullptr || dataLength == 0 || signatureLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A missing certificate and an unreadable key end in the same error, so the two cases share
    // one test.
    EVP_PKEY* key = m_pX509 != nullptr ? X509_get0_pubkey(m_pX509.get()) : nullptr;
    if (key == nullptr) {
        APPLOG_DEBUG('E', "X509_get_pubkey");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (ctx == nullptr) {
        APPLOG_DEBUG('E', "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    int verified = EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    if (verified == 1) {
        // The signature comes before the data in this call, the reverse of this method's own
        // parameters.
        verified = EVP_DigestVerify(ctx.get(), signature, signatureLength, data, dataLength);
    }
    ctx.reset();
    if (verified != 1) {
        APPLOG_DEBUG('W', "EVP_VerifyFinal err (%d)", verified);
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// Both ends of the validity period count as valid: with ValidFrom 1000 and ValidTo 2000, the times
// 1000 and 2000 pass and 2001 fails. It builds the full property record to get the dates, so a
// failure that has nothing to do with them, such as an unsupported key, is returned too.
long COpenSSLCertificate::VerifySignDate(uint64_t time)
{
    CERT_PROPERTIES* properties = nullptr;
    long result = GetProperties(properties);
    if (result != 0) {
        if (properties != nullptr) {
            FreeProperties(properties);
        }
        return result;
    }
    result = properties->ValidFrom <= time && properties->ValidTo >= time
                 ? 0
                 : CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    FreeProperties(properties);
    return result;
}

// Applies rules to three contexts and lets the others through with 0, even when no certificate is
// loaded. Server contexts tolerate missing usage extensions but refuse ones that do not fit; code
// signing insists on the purpose being present.
long COpenSSLCertificate::VerifyUsagePolicy(eCertContextID context)
{
    if (context != CERT_CONTEXT_TLS_SERVER && context != CERT_CONTEXT_IPSEC &&
        context != CERT_CONTEXT_CODE_SIGNING) {
        return 0;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    if (context == CERT_CONTEXT_CODE_SIGNING) {
        // A signer must be meant for code signing; a certificate without the
        // purpose, or without any purposes, is not.
        if (COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509.get(), "codeSign", true) != 0) {
            APPLOG_DEBUG('W', "Code-signing certificate lacks the code-signing extended key usage");
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
        return 0;
    }

    unsigned long usage = 0;
    long result = COpenSSLCertUtils::GetKUFromCert(m_pX509.get(), usage);
    // A certificate without key usage, or with no bits set, states no restriction, so it goes on
    // to the extended usage check.
    if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY || (result == 0 && usage == 0)) {
        APPLOG_DEBUG('I', "No key usage extension (KU) in server certificate");
    } else if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetKUFromCert", result);
        return result;
    } else {
        eCertKeyType keyType = CERT_KEY_UNKNOWN;
        unsigned int keyBits = 0;
        unsigned int signatureSize = 0;
        result = GetKeyInfo(keyType, keyBits, signatureSize);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetKeyInfo", result);
            return result;
        }
        if (keyType == CERT_KEY_RSA) {
            // An RSA certificate needs 0x80 and at least one of 0x20 and 0x08. So 0xA0 and 0x88
            // pass, while 0x80 alone and 0x20 alone fail.
            if ((usage & 0x80) == 0 || (usage & (0x20 | 0x08)) == 0) {
                APPLOG_DEBUG('W', "Unacceptable key usage extension (KU=0x%lx) in RSA server certificate",
                             usage);
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else if (keyType == CERT_KEY_EC) {
            // An EC certificate needs only 0x80, so a usage of 0x80 that fails for RSA passes
            // here.
            if ((usage & 0x80) == 0) {
                APPLOG_DEBUG('W', "Unacceptable key usage extension (KU=0x%lx) in ECDSA server certificate",
                             usage);
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else {
            // GetKeyInfo succeeds only for the two types handled above, so this branch refuses any
            // type added there later until it gets its own rule.
            APPLOG_DEBUG('W', "Unable to determine server certificate key type - %d",
                         static_cast<int>(keyType));
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
    }

    const bool tls = context == CERT_CONTEXT_TLS_SERVER;
    // TLS asks for serverAuth with the all-required flag set. IPsec clears the flag, so either
    // serverAuth or ikeIntermediate will do.
    result = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509.get(),
                                                  tls ? "serverAuth" : "serverAuth,ikeIntermediate", tls);
    if (result == 0) {
        return 0;
    }
    // A purpose mismatch is turned into the general policy error, so callers need to handle just
    // one code for an unsuitable certificate.
    if (result == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED) {
        return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    }
    // For servers a missing extension is acceptable, whereas the code-signing branch treats the
    // same result as a refusal.
    if (result == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        APPLOG_DEBUG('I', "No enhanced key usage extension (EKU) in server certificate");
        return 0;
    }
    APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::VerifyExtKeyUsage", result);
    return result;
}

// Compares a hash of the certificate's public key info with a list of accepted ones. Hashing the
// key info and not the certificate means that a renewed certificate with the same key still
// matches. On a mismatch pin holds the computed value and commonNames the subject's names, so the
// caller can report both.
long COpenSSLCertificate::VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pin,
                                                     std::string& commonNames)
{
    if (pins.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        APPLOG_DEBUG('E', "X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::list<std::string> names;
    long result = GetCNList(names);
    // The names serve reporting only, so failing to read them does not stop the pin check.
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "COpenSSLCertificate::GetCNList", result);
        commonNames = "Indeterminate";
    } else {
        bool first = true;
        for (const std::string& name : names) {
            // Joins the names as in "a, b". It appends without clearing, so the caller should pass
            // an empty string.
            commonNames += first ? name : ", " + name;
            first = false;
        }
    }
    std::vector<unsigned char> spki;
    result = COpenSSLCertUtils::GetSubjectPublicKeyInfo(m_pX509.get(), spki);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "COpenSSLCertUtils::GetSubjectPublicKeyInfo", result, "CN: %s",
                               commonNames.c_str());
        return result;
    }
    // The constructor reports through result, which has to be checked before the hash object is
    // used.
    COpenSSLHash hash(result, "sha512");
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLHash::COpenSSLHash", result);
        return result;
    }
    const uint32_t length = static_cast<uint32_t>(spki.size());
    result = hash.Update(spki.data(), length);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLHash::Update", result);
        return result;
    }
    result = hash.GetHash(pin);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLHash::GetHash", result);
        return result;
    }
    for (const std::string& accepted : pins) {
        // The texts must be identical, letter case included, so accepted pins have to be written
        // just as COpenSSLHash::GetHash writes them. One match in the list is enough.
        if (accepted == pin) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// The verdict is in reasons, not in the return value: a certificate that fails the checks still
// returns 0. Bits are added with OR, so reasons gathered earlier survive and the caller must start
// from a known value. Both checks run, so a certificate can collect both specific reasons.
long COpenSSLCertificate::IsFIPSCompliant(const X509* cert, uint32_t& reasons)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "NULL X509 object pointer");
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // These are the digests accepted in the certificate's own signature. The list is wider than
    // AcceptedSignatureDigest, which concerns RSA signatures over data, and the two are maintained
    // separately. Being static, it is built once.
    static const std::list<int> accepted = {NID_sha1,     NID_sha224,     NID_sha256,     NID_sha384,
                                            NID_sha512,   NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                            NID_sha3_256, NID_sha3_384,   NID_sha3_512};
    if (COpenSSLCertUtils::VerifyDigest(cert, accepted) != 0) {
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT | CONFIRM_REASON_SIGNATURE_ALGORITHM;
    }
    if (COpenSSLCertUtils::VerifyKeySize(cert, 2048) != 0) {
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT | CONFIRM_REASON_KEY_TOO_SHORT;
    }
    return 0;
}

// With no certificate loaded this passes null, which sets CONFIRM_REASON_NOT_FIPS_COMPLIANT and
// returns an error.
long COpenSSLCertificate::IsFIPSCompliant(uint32_t& reasons) const
{
    return IsFIPSCompliant(m_pX509.get(), reasons);
}

// Tells whether a NUL character stands before the end of the string. Code that reads the name as a
// C string would stop there and see only its first part.
bool COpenSSLCertificate::nullPrefixExists(const ASN1_STRING* text)
{
    if (text == nullptr) {
        APPLOG_DEBUG('E', "Bad Parameter");
        return false;
    }
    const unsigned char* data = ASN1_STRING_get0_data(text);
    const int length = ASN1_STRING_length(text);
    if (data == nullptr || length <= 0) {
        return false;
    }
    // BMPString characters take two bytes, and plain Latin letters have a zero first byte, "A"
    // being 00 41. A search for single zero bytes would flag nearly every such string, so aligned
    // pairs are examined.
    if (ASN1_STRING_type(text) == V_ASN1_BMPSTRING) {
        if (length % 2 != 0) {
            APPLOG_DEBUG('E', "Bad Parameter");
            return false;
        }
        // The bound leaves out the last character, in line with the tolerance for one trailing
        // NUL. The bytes 00 41 00 00 00 42 give true at i = 2, while 00 41 00 00 gives false
        // because only i = 0 is looked at.
        for (int i = 0; i + 2 < length; i += 2) {
            if (data[i] == 0 && data[i + 1] == 0) {
                return true;
            }
        }
        return false;
    }
    // One trailing NUL is tolerated; a NUL before other characters is the attack.
    return memchr(data, 0, static_cast<size_t>(length - 1)) != nullptr;
}

// Looks for embedded NULs in two places, by different means: the subject is searched in its
// printed, escaped form, and the alternative names in their raw bytes. A hit in the subject
// returns at once, without decoding the extension.
long COpenSSLCertificate::AnalyzeForSecurityThreat()
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const X509_NAME* subject = X509_get_subject_name(m_pX509.get());
    if (subject == nullptr) {
        APPLOG_DEBUG('E', "X509_get_subject_name");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::string text;
    long result = COpenSSLCertUtils::GetX509NameString(subject, COpenSSLCertUtils::NameFlags, text);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetX509NameString", result);
        return result;
    }
    // The name printer escapes control characters as a backslash and two
    // hex digits, so "\0" marks a NUL or another control character 0x01-0x0F.
    if (text.find("\\0") != std::string::npos) {
        APPLOG_DEBUG('E', "Null character prefix attack detected");
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    GeneralNamesPtr names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_pX509.get(), NID_subject_alt_name, nullptr, nullptr)));
    // Having no alternative names is not an error: the subject has passed by this point, so the
    // result is 0.
    if (names == nullptr) {
        return 0;
    }
    result = 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // Email and DNS entries both keep their text in the ia5 member. Other kinds use different
        // union members and are skipped.
        if (name == nullptr || (name->type != GEN_EMAIL && name->type != GEN_DNS) || name->d.ia5 == nullptr) {
            continue;
        }
        if (nullPrefixExists(name->d.ia5)) {
            APPLOG_DEBUG('E', "Null character prefix attack detected");
            result = CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
            break;
        }
    }
    return result;
}

// A negative minimum becomes 0. Converted directly to unsigned, -1 would turn into 4294967295 and
// no key could be long enough.
long COpenSSLCertificate::VerifyKeySize(int minimumBits)
{
    const unsigned int minimum = minimumBits < 0 ? 0u : static_cast<unsigned int>(minimumBits);
    long result = COpenSSLCertUtils::VerifyKeySize(m_pX509.get(), minimum);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "COpenSSLCertUtils::VerifyKeySize", result);
    }
    return result;
}
