/*
 * Stateless helpers between the certificate classes and OpenSSL: they turn certificates, names,
 * key usages, signatures and times into plain C++ values and check them against rules. Functions
 * with a long result answer 0 for success and pass any value back through a reference parameter.
 * The Verify functions are built on the Get functions: a reader extracts the list or number, then
 * a comparison here or in a CVerify class judges it. Chain building needs its calls in order:
 * create a stack, fill it from DER, walk it from the certificate upwards, then free both stacks.
 * What OpenSSL allocates goes into a smart pointer at once and is released only where another
 * owner has taken it.
 */
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <set>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "CommonCrypt/Certificates/VerifyExtKeyUsage.h"
#include "CommonCrypt/Certificates/VerifyKeyUsage.h"
#include "CommonCrypt/Certificates/VerifyServerName.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

// Indexed by the eHashAlg value minus one, so the order here is tied to the numbering of that
// enum. Renumbering the enum without this table would silently pick another digest.
const int kRsaHashNids[8] = {NID_md5_sha1, NID_md5_sha1, NID_md5_sha1, NID_md5,
                             NID_sha1,     NID_sha256,   NID_sha384,   NID_sha512};

// The row is the 0 or 1 from IsLeap, the column the month counted from 0.
const int kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Running sums of kDaysInMonth, with the same indexing: 59 days come before March in a common
// year, 60 in a leap year. The two tables have to agree, or TimeGM and GMTime stop being inverses.
const int kDaysBeforeMonth[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                     {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
const int kDaysInYear[2] = {365, 366};

// The result is a table row, so it has to be exactly 0 or 1. 2024 and 2000 give 1; 1900 gives 0,
// being divisible by 100 but not by 400.
int IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }

// Two ASCII digits; -1 when either is not a digit.
int TwoDigits(const unsigned char* text)
{
    // Both bytes have to be readable, as no length is passed in; ASN1_UTCTIME_get checks the
    // length before it calls.
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
        return -1;
    }
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// Days since 1970-01-01 and seconds of the day; -1 for a date outside the
// tables (a month outside 1 to 12), so no table is read out of bounds.
int64_t SecondsSinceEpoch(int64_t year, int month, int day, int hour, int minute, int second)
{
    if (month < 1 || month > 12) {
        return -1;
    }
    int64_t days = 0;
    // Adds up the whole years before the wanted one. A year before 1970 would add nothing and
    // count as 1970, so both callers turn such years away first.
    for (int64_t y = 1970; y < year; ++y) {
        days += kDaysInYear[IsLeap(y)];
    }
    // For 2024-03-01 the loop gives 19723 days, the table adds 60 for January and February of a
    // leap year, and the first of the month adds 0. 19783 days times 86400 is 1709251200.
    days += kDaysBeforeMonth[IsLeap(year)][month - 1];
    days += day - 1;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

long COpenSSLCertUtils::GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text)
{
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The name is printed into a growing memory BIO because its printed length is not known
    // beforehand.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr) {
        APPLOG_RETURN_CODE('E', "new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) {
        APPLOG_RETURN_CODE('E', "X509_NAME_print_ex", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which carries no terminator and dies with the
    // BIO, so the bytes are copied out by size.
    long size = BIO_get_mem_data(bio.get(), &data);
    std::string printed(data != nullptr && size > 0 ? std::string(data, static_cast<size_t>(size)) : "");
    text = printed.substr(0, printed.find('\0'));
    return 0;
}

long COpenSSLCertUtils::GetX509NameString(unsigned int derLength, const unsigned char* der, std::string& text)
{
    // Cleared up front, so a failed decode leaves an empty string. The overload that takes an
    // X509_NAME leaves text alone when it fails.
    text.clear();
    if (der == nullptr || derLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // d2i functions move the pointer they are given, so a copy is passed in and der keeps its
    // place.
    const unsigned char* cursor = der;
    X509NamePtr name(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(derLength)));
    if (name == nullptr) {
        APPLOG_DEBUG('E', "d2i_X509_NAME failed");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return GetX509NameString(name.get(), NameFlags, text);
}

// position is a cursor kept by the caller: -1 starts at the front, and each call searches after
// the entry found last. A name may hold several entries of one kind, and passing position back in
// yields them one by one.
long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& text,
                                               int& position)
{
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    position = X509_NAME_get_index_by_NID(name, nid, position);
    // OpenSSL answers -1 for no further entry and -2 for an unusable NID. Both end up as -1 and
    // "no such entry", which also makes the cursor ready for a new search.
    if (position < 0) {
        position = -1;
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, position);
    if (entry == nullptr) {
        APPLOG_DEBUG('E', "X509_NAME_get_entry");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (data == nullptr) {
        APPLOG_DEBUG('E', "X509_NAME_ENTRY_get_data");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // Name entries come in several ASN.1 string types, so the value is converted to UTF-8 first.
    // The converted buffer belongs to us; it goes into its owner before the length is tested, and
    // on failure the pointer is still null.
    unsigned char* converted = nullptr;
    int length = ASN1_STRING_to_UTF8(&converted, data);
    OpensslBytesPtr utf8(converted);
    if (length < 0) {
        APPLOG_DEBUG('E', "ASN1_STRING_to_UTF8");
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    std::string value(reinterpret_cast<char*>(utf8.get()), static_cast<size_t>(length));
    text = value.substr(0, value.find('\0'));
    return 0;
}

// Collects the entries in the order of the name by calling GetDistNameStringByNID until it runs
// out. With two common names the third call reports no entry, and since the list is not empty that
// counts as success. Any other error stops the walk and leaves what was gathered so far in the
// list.
long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& texts)
{
    texts.clear();
    int position = -1;
    for (;;) {
        std::string text;
        long result = GetDistNameStringByNID(name, nid, text, position);
        if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            return texts.empty() ? CERTIFICATE_ERROR_NO_SUCH_ENTRY : 0;
        }
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetDistNameStringByNID", result);
            return result;
        }
        texts.push_back(text);
    }
}

long COpenSSLCertUtils::GetDistNameListByNID(const X509* cert, int nid, std::list<std::string>& texts)
{
    if (cert == nullptr) {
        texts.clear();
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return GetDistNameListByNID(X509_get_subject_name(cert), nid, texts);
}

long COpenSSLCertUtils::GetCNList(const X509* cert, std::list<std::string>& names)
{
    names.clear();
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return GetDistNameListByNID(X509_get_subject_name(cert), NID_commonName, names);
}

// Gathers the names the certificate carries and leaves the comparison with serverName to
// CVerifyServerName. Subject alternative names are read first and decide whether the common names
// are looked at.
long COpenSSLCertUtils::VerifyCertName(const X509* cert, const std::string& serverName)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (serverName.empty()) {
        APPLOG_DEBUG('E', "Server name is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CSubjectAltName altNames;
    long result = CSubjectAltNameParser<x509_st>::ParseContext(altNames, cert);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CSubjectAltNameParser::ParseContext", result);
        return result;
    }
    std::list<std::string> commonNames;
    // Common names are a fallback, used only when there is neither a DNS name nor an IP address
    // among the alternative names. Otherwise commonNames goes on empty, so a common name cannot
    // widen what the alternative names allow.
    if (altNames.m_dnsNames.empty() && altNames.m_ipAddresses.empty()) {
        result = GetCNList(cert, commonNames);
        // With no name of either kind nothing can match, so the missing entry is reported as a
        // failed name check and not as a read error.
        if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            APPLOG_DEBUG('W', "Common name is not present.");
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetCNList", result);
            return result;
        }
    }
    result = CVerifyServerName::VerifyCertName(serverName, altNames, commonNames);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CVerifyServerName::VerifyCertName", result);
    }
    return result;
}

// Encodes in two passes: the first only measures, the second writes into an array of that size.
// der and length are set on success only; the array then belongs to the caller and is freed with
// delete[].
long COpenSSLCertUtils::GetDERFromX509(const X509* cert, unsigned int& length, unsigned char*& der)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int size = i2d_X509(cert, nullptr);
    if (size < 1) {
        APPLOG_RETURN_CODE('E', "i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    // i2d_X509 moves its pointer past the bytes written, so it gets a copy while buffer keeps the
    // start.
    unsigned char* cursor = buffer.get();
    if (i2d_X509(cert, &cursor) != size) {
        APPLOG_RETURN_CODE('E', "i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    der = buffer.release();  // the caller frees the array
    length = static_cast<unsigned int>(size);
    return 0;
}

long COpenSSLCertUtils::GetX509FromDER(unsigned int length, const unsigned char* der, X509* cert)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "COpenSSLCertUtils::GetX509FromDER pX509 equal NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (der == nullptr || length == 0) {
        APPLOG_DEBUG('E', "d2i_X509 return NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Decoded into a fresh object and copied over, so that a failed decode
    // never frees the caller's object, which the caller frees itself.
    const unsigned char* cursor = der;
    X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    if (decoded == nullptr) {
        APPLOG_DEBUG('E', "d2i_X509 return NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The caller's object is filled from a fresh encoding of what has just decoded. A null encoded
    // makes i2d_X509 allocate the buffer itself. The second d2i_X509 reuses the object target
    // points to instead of making a new one, and moves reread, so reencoded still holds the
    // address to free.
    unsigned char* encoded = nullptr;
    int size = i2d_X509(decoded.get(), &encoded);
    OpensslBytesPtr reencoded(encoded);
    const unsigned char* reread = reencoded.get();
    X509* target = cert;
    X509* filled = size > 0 ? d2i_X509(&target, &reread, size) : nullptr;
    if (filled == nullptr) {
        APPLOG_DEBUG('E', "d2i_X509 return NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// cert must already point to an allocated X509, for instance from X509_new: its contents are
// replaced, the pointer is not. A null one is refused in GetX509FromDER.
long COpenSSLCertUtils::GetX509(CCertificate* certificate, X509*& cert)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    std::unique_ptr<unsigned char[]> der;
    long result = TakeCertDER(*certificate, length, der);
    if (result != 0) {
        return result;
    }
    return GetX509FromDER(length, der.get(), cert);
}

// cert is assigned before anything can fail, so the caller owns the new object and has to delete
// it whatever code comes back.
long COpenSSLCertUtils::GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der,
                                              COpenSSLCertificate*& cert)
{
    long result = 0;
    cert = new COpenSSLCertificate(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::COpenSSLCertificate", result);
        return result;
    }
    result = cert->Open(length, der);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::Open", result);
    }
    return result;
}

long COpenSSLCertUtils::GetSubjectPublicKeyInfo(const X509* cert, std::vector<unsigned char>& spki)
{
    spki.clear();
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 pointer is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A borrowed key: it lives as long as the certificate and must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        APPLOG_DEBUG('E', "X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        APPLOG_DEBUG('E', "Invalid key type: %d", type);
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // The SubjectPublicKeyInfo as the certificate carries it; for RSA and EC
    // keys this is what the key-specific writers produce.
    int size = i2d_PUBKEY(key, nullptr);
    if (size < 1) {
        APPLOG_DEBUG('E', type == EVP_PKEY_RSA ? "Invalid RSA key length: %d" : "Invalid EC key length: %d",
                     size);
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    // Sized from the measuring pass. If the second pass disagrees with it, the vector is emptied
    // again, so callers see either a complete encoding or nothing.
    spki.resize(static_cast<size_t>(size));
    unsigned char* cursor = spki.data();
    if (i2d_PUBKEY(key, &cursor) != size) {
        spki.clear();
        APPLOG_DEBUG('E', type == EVP_PKEY_RSA ? "Invalid RSA key length: %d" : "Invalid EC key length: %d",
                     size);
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    return 0;
}

// The new stack is empty and is meant to own what is pushed onto it. Release it with
// FreeX509Stack, since sk_X509_free alone would leave the certificates behind.
long COpenSSLCertUtils::CreateX509Stack(STACK_OF(X509) * &stack)
{
    stack = sk_X509_new_null();
    if (stack == nullptr) {
        APPLOG_DEBUG('E', "sk_X509_new_null %s", ERR_error_string(ERR_get_error(), nullptr));
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long COpenSSLCertUtils::AddToX509Stack(std::list<std::vector<unsigned char>> ders, STACK_OF(X509) * stack)
{
    if (stack == nullptr) {
        APPLOG_DEBUG('E', "Stack is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Best effort: an entry that is empty, does not decode or cannot be pushed is left out, and
    // the result is still 0. A caller that needs to know how many arrived has to compare the size
    // of the stack.
    for (const std::vector<unsigned char>& der : ders) {
        if (der.empty()) {
            continue;
        }
        const unsigned char* cursor = der.data();
        X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        if (cert != nullptr && sk_X509_push(stack, cert.get()) > 0) {
            cert.release();  // the stack holds it now
        }
    }
    return 0;
}

void COpenSSLCertUtils::FreeX509Stack(STACK_OF(X509) * &stack)
{
    if (stack == nullptr) {
        return;
    }
    // Frees each certificate along with the stack, so the stack must hold a reference of its own
    // to each one. Pointers obtained from FindIssuer on this stack are dangling afterwards.
    // Setting the caller's pointer to null turns a second call into a no-op.
    sk_X509_pop_free(stack, X509_free);
    stack = nullptr;
}

long COpenSSLCertUtils::IsSelfSigned(X509* cert, bool& selfSigned)
{
    selfSigned = false;
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // A certificate that could have issued itself counts as self-signed. X509_check_issued goes by
    // the names, key identifiers and key usage; it does not verify the signature.
    selfSigned = X509_check_issued(cert, cert) == X509_V_OK;
    return 0;
}

// Returns the first match in stack order, as a pointer the stack still owns: do not free it, and
// duplicate it to keep it beyond the stack. A self-issued certificate that is in the stack may be
// returned as its own issuer.
X509* COpenSSLCertUtils::FindIssuer(STACK_OF(X509) * stack, X509* cert)
{
    if (stack == nullptr || cert == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        X509* candidate = sk_X509_value(stack, i);
        if (candidate != nullptr && X509_check_issued(candidate, cert) == X509_V_OK) {
            return candidate;
        }
    }
    return nullptr;
}

// Appends the certificate and then its issuers, leaf first, to chain. With an intermediate and its
// root in the pool the result is leaf, intermediate, root, and the root ends the walk as
// self-signed. chain receives duplicates, so pool and chain are freed separately. After a failure
// chain keeps what was already added, and the caller still frees it.
long COpenSSLCertUtils::GetCertChain(X509* cert, STACK_OF(X509) * pool, STACK_OF(X509) * chain)
{
    if (cert == nullptr || pool == nullptr || chain == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    X509Ptr current(X509_dup(cert));
    // sk_X509_push returns the new element count, 0 or less on failure. The copy is released from
    // its smart pointer only after a successful push, otherwise it would be freed twice or leaked.
    if (current == nullptr || sk_X509_push(chain, current.get()) <= 0) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    current.release();  // the chain holds it now
    // Each certificate joins the chain once: an issuer cycle without a
    // self-signed certificate ends where it would repeat.
    std::set<X509*> seen = {cert};
    // Follows the originals in the pool and not the copies in chain. seen compares addresses, and
    // a fresh copy would have a new address each time, so a cycle would go unnoticed.
    X509* walking = cert;
    for (;;) {
        bool selfSigned = false;
        IsSelfSigned(walking, selfSigned);
        if (selfSigned || sk_X509_num(pool) == 0) {
            return 0;
        }
        // Running out of issuers is a normal end: a chain without its root still returns 0. The
        // caller has to look at the last element to tell whether the chain is complete.
        X509* issuer = FindIssuer(pool, walking);
        if (issuer == nullptr || !seen.insert(issuer).second) {
            return 0;
        }
        X509Ptr copy(X509_dup(issuer));
        if (copy == nullptr || sk_X509_push(chain, copy.get()) <= 0) {
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
        copy.release();  // the chain holds it now
        walking = issuer;
    }
}

long COpenSSLCertUtils::GetKUFromCert(const X509* cert, unsigned long& usage)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // OpenSSL also returns null here when the extension cannot be decoded or occurs more than
    // once, so those cases are reported as absent too.
    Asn1BitStringPtr bits(
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr)));
    if (bits == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    int length = ASN1_STRING_length(bits.get());
    const unsigned char* data = ASN1_STRING_get0_data(bits.get());
    if (length < 1 || data == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    // The first byte goes into the low eight bits and the second above it, which matches OpenSSL's
    // KU_ constants. Digital signature (0x80) with key encipherment (0x20) gives 0xA0; decipher
    // only sits in the second byte and gives 0x8000. usage is left untouched on failure.
    usage = data[0];
    if (length > 1) {
        usage |= static_cast<unsigned long>(data[1]) << 8;
    }
    return 0;
}

long COpenSSLCertUtils::VerifyKeyUsage(const X509* cert, std::string rule)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rule.empty()) {
        APPLOG_DEBUG('E', "Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long usage = 0;
    // A certificate without the extension fails whatever the rule asks, with a code of its own
    // that differs from a mismatch.
    if (GetKUFromCert(cert, usage) != 0) {
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    long result = CVerifyKeyUsage::Verify(rule, usage);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CVerifyKeyUsage::Verify", result);
    }
    return result;
}

long COpenSSLCertUtils::GetEKUFromCert(const X509* cert, std::list<std::string>& oids)
{
    oids.clear();
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    ExtendedKeyUsagePtr usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
    if (usages == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(usages.get(), i);
        if (object == nullptr) {
            APPLOG_DEBUG('W', "EKU object is NULL");
            continue;
        }
        // The last argument of OBJ_obj2txt asks for the dotted number instead of a name, so server
        // authentication reads 1.3.6.1.5.5.7.3.1. The function returns the full length even if the
        // text was cut to fit; a length of 128 or more therefore means a truncated OID, which is
        // skipped. Skipped entries can leave the list empty with a result of 0.
        char text[128];
        int length = OBJ_obj2txt(text, sizeof(text), object, 1);
        if (length <= 0 || length >= static_cast<int>(sizeof(text))) {
            APPLOG_DEBUG('W', "Error while reading EKU object");
            continue;
        }
        oids.push_back(text);
    }
    return 0;
}

long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* cert, std::string rule, bool allRequired)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rule.empty()) {
        APPLOG_DEBUG('E', "Extended Key Usage to verify is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<std::string> oids;
    long result = GetEKUFromCert(cert, oids);
    // A missing extension is translated into a verification code, so the caller can tell it from a
    // certificate that has usages but not the wanted ones.
    if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetEKUFromCert", result);
        return result;
    }
    result =
        allRequired ? CVerifyExtKeyUsage::Verify(rule, oids) : CVerifyExtKeyUsage::VerifyMatchOne(rule, oids);
    if (result != 0) {
        APPLOG_RETURN_CODE(
            'W', allRequired ? "CVerifyExtKeyUsage::Verify" : "CVerifyExtKeyUsage::VerifyMatchOne", result);
    }
    return result;
}

long COpenSSLCertUtils::GetOCSPExtensions(X509* cert, std::list<std::string>& urls)
{
    // Takes the responder addresses from the authority information access extension. They are
    // appended: urls is not cleared, unlike the lists of the other readers. The strings are
    // copied, since found frees its own at the end.
    X509StringStackPtr found(cert != nullptr ? X509_get1_ocsp(cert) : nullptr);
    int count = found != nullptr ? sk_OPENSSL_STRING_num(found.get()) : 0;
    for (int i = 0; i < count; ++i) {
        urls.push_back(sk_OPENSSL_STRING_value(found.get(), i));
    }
    return count > 0 ? 0 : CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND;
}

// Maps the digest to a NID, or to -1 if that kind of key does not take it. EC keys accept SHA-256,
// SHA-384 and SHA-512 only; RSA keys also accept MD5, SHA-1 and the combined MD5-SHA1 through the
// table.
int COpenSSLCertUtils::HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType)
{
    if (keyType == CERT_KEY_EC) {
        switch (algorithm) {
            case HASH_ALG_SHA256:
                return NID_sha256;
            case HASH_ALG_SHA384:
                return NID_sha384;
            case HASH_ALG_SHA512:
                return NID_sha512;
            default:
                APPLOG_DEBUG('E', "Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
                return -1;
        }
    }
    if (keyType != CERT_KEY_RSA) {
        APPLOG_DEBUG('E', "Unknown key type: %d", static_cast<int>(keyType));
        return -1;
    }
    // The range test guards the table lookup below, which subtracts one from the value. The two
    // SIGN values are refused by name.
    if (algorithm < HASH_ALG_MD5_SHA1 || algorithm > HASH_ALG_SHA512 || algorithm == HASH_ALG_SIGN_MD5 ||
        algorithm == HASH_ALG_SIGN_SHA1) {
        APPLOG_DEBUG('E', "Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
        return -1;
    }
    return kRsaHashNids[algorithm - 1];
}

const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType)
{
    int nid = HashEnumToOpenSSLNid(algorithm, keyType);
    // A NID of -1 never reaches the lookup. The digest returned belongs to OpenSSL and is not
    // freed by the caller.
    const EVP_MD* md = nid > 0 ? EVP_get_digestbyname(OBJ_nid2sn(nid)) : nullptr;
    if (md == nullptr) {
        APPLOG_DEBUG('E', "Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
    }
    return md;
}

// Builds the block that an RSA PKCS #1 v1.5 signature pads and signs: a DER sequence of the
// digest's algorithm and the digest itself. For SHA-256 that is 19 bytes of header and 32 of
// digest, 51 in all. The digest is wrapped as given, so it must already have the length of the
// algorithm.
long COpenSSLCertUtils::GetX509SIGFromHashInfo(unsigned int digestLength, const unsigned char* digest,
                                               eHashAlg algorithm, std::vector<unsigned char>& digestInfo)
{
    digestInfo.clear();
    if (digest == nullptr || digestLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (algorithm == HASH_ALG_MD5_SHA1) {
        // The TLS 1.0/1.1 form signs the 36 bytes bare, without a DigestInfo.
        digestInfo.assign(digest, digest + digestLength);
        return 0;
    }
    int nid = 0;
    switch (algorithm) {
        case HASH_ALG_MD5:
            nid = NID_md5;
            break;
        case HASH_ALG_SHA1:
            nid = NID_sha1;
            break;
        case HASH_ALG_SHA256:
        case HASH_ALG_SHA384:
        case HASH_ALG_SHA512:
            nid = kRsaHashNids[algorithm - 1];
            break;
        default:
            APPLOG_DEBUG('E', "Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
            return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (md == nullptr) {
        APPLOG_DEBUG('E', "EVP_get_digestbynid failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (EVP_MD_size(md) <= 0) {
        APPLOG_DEBUG('E', "EVP_MD_size failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    X509SigPtr sig(X509_SIG_new());
    if (sig == nullptr) {
        APPLOG_DEBUG('E', "Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // algor and value point into sig and are freed with it. The object from OBJ_nid2obj comes from
    // OpenSSL's static table, so handing it over with set0 costs no copy. The explicit NULL
    // parameter is part of the expected encoding; without it the signed bytes would differ.
    X509_ALGOR* algor = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(sig.get(), &algor, &value);
    if (X509_ALGOR_set0(algor, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digestLength)) != 1) {
        APPLOG_DEBUG('E', "Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    unsigned char* encoded = nullptr;
    int size = i2d_X509_SIG(sig.get(), &encoded);
    OpensslBytesPtr der(encoded);
    if (size <= 0) {
        APPLOG_DEBUG('E', "OBJ_nid2obj failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    digestInfo.assign(der.get(), der.get() + size);
    return 0;
}

// Turns r and s laid end to end, each half the input and big-endian, into the DER form OpenSSL
// verifies. 64 bytes for a P-256 key split into 32 and 32. The DER length varies, as leading zeros
// are dropped and a number with its top bit set gains a zero byte; for P-256 it is at most 72.
long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<unsigned char>& raw,
                                              std::vector<unsigned char>& der)
{
    der.clear();
    if (raw.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BignumPtr r(BN_new());
    BignumPtr s(BN_new());
    if (sig == nullptr || r == nullptr || s == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    const int half = static_cast<int>(raw.size() / 2);
    BN_bin2bn(raw.data(), half, r.get());
    BN_bin2bn(raw.data() + half, half, s.get());
    // ECDSA_SIG_set0 takes over r and s only if it succeeds, so on failure the smart pointers
    // still have to free them.
    if (ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Owned by the signature now.
    r.release();
    s.release();
    unsigned char* encoded = nullptr;
    int size = i2d_ECDSA_SIG(sig.get(), &encoded);
    OpensslBytesPtr bytes(encoded);
    if (size <= 0) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    der.assign(bytes.get(), bytes.get() + size);
    return 0;
}

// The inverse of GetECDSASigFromRawSig. The key size has to be passed in because DER drops leading
// zeros, so the width of each half cannot be told from the signature.
long COpenSSLCertUtils::GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                              std::vector<unsigned char>& raw)
{
    raw.clear();
    const unsigned char* cursor = der.data();
    EcdsaSigPtr sig(der.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (sig == nullptr) {
        APPLOG_DEBUG('E', "d2i_ECDSA_SIG returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Bytes per number, rounded up: 521 bits need 66, not 65. Other curve sizes are refused.
    int half = keyBits == 256 ? 32 : keyBits == 384 ? 48 : keyBits == 521 ? 66 : 0;
    if (half == 0) {
        APPLOG_DEBUG('E', "Unknown key size: %d", keyBits);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // A value wider than the curve allows is no signature of that key.
    if (BN_num_bytes(r) > half || BN_num_bytes(s) > half) {
        APPLOG_DEBUG('E', "ECDSA signature wider than the key size %d", keyBits);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Both numbers are padded on the left to the full width. An r that takes only 31 bytes on
    // P-256 gets one zero in front; without it s would start at the wrong offset for a reader that
    // splits in the middle.
    raw.assign(2 * static_cast<size_t>(half), 0);
    BN_bn2binpad(r, raw.data(), half);
    BN_bn2binpad(s, raw.data() + half, half);
    return 0;
}

// Knows RSA PKCS #1 v1.5 and ECDSA with SHA-1 and the SHA-2 digests listed. Algorithms that do not
// name their digest this way, such as RSA-PSS and Ed25519, end in the default branch as an error.
long COpenSSLCertUtils::GetDigestNidFromSigAlgNid(int sigAlgNid, int& digestNid)
{
    digestNid = 0;
    switch (sigAlgNid) {
        case NID_sha1WithRSAEncryption:
        case NID_ecdsa_with_SHA1:
            digestNid = NID_sha1;
            return 0;
        case NID_sha256WithRSAEncryption:
        case NID_ecdsa_with_SHA256:
            digestNid = NID_sha256;
            return 0;
        case NID_sha384WithRSAEncryption:
        case NID_ecdsa_with_SHA384:
            digestNid = NID_sha384;
            return 0;
        case NID_sha512WithRSAEncryption:
        case NID_ecdsa_with_SHA512:
            digestNid = NID_sha512;
            return 0;
        default:
            APPLOG_DEBUG('E', "Unexpected signature algorithm: %d", sigAlgNid);
            return CERTIFICATE_ERROR_UNEXPECTED;
    }
}

long COpenSSLCertUtils::GetDigest(const X509* cert, const EVP_MD*& digest)
{
    digest = nullptr;
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int sigNid = X509_get_signature_nid(cert);
    // 0 is NID_undef: OpenSSL does not know the algorithm's identifier.
    if (sigNid == 0) {
        APPLOG_DEBUG('E', "OBJ_obj2nid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int digestNid = 0;
    long result = GetDigestNidFromSigAlgNid(sigNid, digestNid);
    if (result != 0) {
        return result;
    }
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(digestNid));
    if (md == nullptr) {
        APPLOG_DEBUG('E', "EVP_get_digestbynid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    digest = md;
    return 0;
}

long COpenSSLCertUtils::VerifyDigest(const X509* cert, std::list<int> digestNids)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* digest = nullptr;
    long result = GetDigest(cert, digest);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetDigest", result);
        return result;
    }
    // digestNids is a list of permitted digests, so an empty one refuses every certificate. A
    // signature algorithm that GetDigest cannot map returns earlier, with its own code and not the
    // verification one.
    const int type = EVP_MD_type(digest);
    for (int nid : digestNids) {
        if (nid == type) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED;
}

long COpenSSLCertUtils::GetModulusSize(const X509* cert, unsigned int& bytes)
{
    bytes = 0;
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 pointer has not be initialized");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        APPLOG_DEBUG('E', "X509_get0_pubkey");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Meaningful for RSA keys only; other kinds report 0.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        // Rounded up to whole bytes, so 2048 bits give 256 and 2047 bits give 256 as well.
        bytes = static_cast<unsigned int>((EVP_PKEY_get_bits(key) + 7) / 8);
    }
    return 0;
}

long COpenSSLCertUtils::VerifyKeySize(const X509* cert, unsigned int minimumBits)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        APPLOG_DEBUG('E', "EVP_PKEY is NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The minimum is meant for RSA moduli. Other key kinds pass whatever their size, since the
    // same number of bits means a different strength for them.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        return 0;
    }
    int bytes = (EVP_PKEY_get_bits(key) + 7) / 8;
    if (bytes <= 0) {
        APPLOG_DEBUG('E', "Invalid modulus size");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Compares whole bytes, not exact bits: a 2047-bit modulus takes 256 bytes, counts as 2048 and
    // meets a minimum of 2048.
    if (static_cast<unsigned int>(bytes) * 8 < minimumBits) {
        APPLOG_DEBUG(
            'W', "The server certificate's RSA public key does not meet the minimum key size requirement.");
        return CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED;
    }
    return 0;
}

long COpenSSLCertUtils::VerifyCertDate(const X509* cert)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    // A null second argument means the current time. X509_cmp_time answers 0 only for a time it
    // cannot read, never for equality, which is why 0 is an error both here and below. A time
    // equal to now gives -1: a certificate is valid from the very second of notBefore, and expired
    // at the second of notAfter.
    int cmp = notBefore != nullptr ? X509_cmp_time(notBefore, nullptr) : 0;
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (cmp > 0) {
        return CERTIFICATE_ERROR_NOT_VALID_YET;
    }
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    cmp = notAfter != nullptr ? X509_cmp_time(notAfter, nullptr) : 0;
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (cmp < 0) {
        return CERTIFICATE_ERROR_EXPIRED;
    }
    return 0;
}

// Negative when asn1Time is at or before *when, positive when it is later. 0 means a null or
// unreadable time, not equality. A null when compares with the current time.
int COpenSSLCertUtils::CompareTime(const ASN1_TIME* asn1Time, time_t* when)
{
    if (asn1Time == nullptr) {
        return 0;
    }
    return X509_cmp_time(asn1Time, when);
}

// Reads both ASN.1 time types into seconds since 1970, in UTC. 0 is returned for input that cannot
// be read, so callers cannot tell that from the epoch itself.
int64_t COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* asn1Time)
{
    if (asn1Time == nullptr) {
        return 0;
    }
    const int type = ASN1_STRING_type(asn1Time);
    const int length = ASN1_STRING_length(asn1Time);
    const unsigned char* text = ASN1_STRING_get0_data(asn1Time);
    // The shortest accepted forms are YYMMDDHHMMSSZ with 13 characters and YYYYMMDDHHMMSSZ with
    // 15. This check keeps the fixed-position reads below inside the string, which need not be
    // terminated.
    const int minimum = type == V_ASN1_UTCTIME ? 13 : type == V_ASN1_GENERALIZEDTIME ? 15 : 0;
    if (minimum == 0 || text == nullptr || length < minimum) {
        return 0;
    }
    int64_t year = 0;
    const unsigned char* p = text;
    if (type == V_ASN1_UTCTIME) {
        int yy = TwoDigits(p);
        if (yy < 0) {
            return 0;
        }
        // The X.509 rule for two-digit years: 50 to 99 belong to the 1900s and 00 to 49 to the
        // 2000s, so 49 is 2049 and 50 is 1950.
        year = yy >= 50 ? 1900 + yy : 2000 + yy;
        p += 2;
    } else {
        int high = TwoDigits(p);
        int low = TwoDigits(p + 2);
        if (high < 0 || low < 0) {
            return 0;
        }
        year = high * 100 + low;
        p += 4;
    }
    int month = TwoDigits(p);
    int day = TwoDigits(p + 2);
    int hour = TwoDigits(p + 4);
    int minute = TwoDigits(p + 6);
    int second = TwoDigits(p + 8);
    if (month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
        return 0;
    }
    p += 10;

    int64_t offset = 0;
    // A zone offset such as +0200 takes five characters where Z takes one, hence the four extra.
    // The length is tested before the digits are read.
    if (*p != 'Z' && length >= minimum + 4) {
        int offHours = TwoDigits(p + 1);
        int offMinutes = TwoDigits(p + 3);
        if (offHours < 0 || offMinutes < 0) {
            return 0;
        }
        offset = offHours * 3600 + offMinutes * 60;
        if (*p == '-') {
            offset = -offset;
        }
    }
    if (year < 1970) {
        return 0 - offset;
    }
    int64_t seconds = SecondsSinceEpoch(year, month, day, hour, minute, second);
    if (seconds == -1) {
        APPLOG_DEBUG('E', "TimeGM");
        return 0;
    }
    // The text holds local time, so the offset is taken away to reach UTC: 12:00 with +0200 has an
    // offset of 7200 and becomes 10:00.
    return seconds - offset;
}

// Takes the fields as UTC and ignores the daylight saving flag. Null and a month outside 0 to 11
// give -1, and years before 1970 give 0. Months are not carried over into the next year as the C
// library does.
int64_t COpenSSLCertUtils::TimeGM(const struct tm* brokenDown)
{
    if (brokenDown == nullptr) {
        return -1;
    }
    int64_t year = 1900 + static_cast<int64_t>(brokenDown->tm_year);
    if (year < 1970) {
        return 0;
    }
    // tm_mon counts from 0, while SecondsSinceEpoch expects 1 to 12.
    return SecondsSinceEpoch(year, brokenDown->tm_mon + 1, brokenDown->tm_mday, brokenDown->tm_hour,
                             brokenDown->tm_min, brokenDown->tm_sec);
}

// The inverse of TimeGM, without the static buffer of gmtime. Null and negative times become
// 1970-01-01 00:00:00. The weekday and the day of the year are not worked out and stay 0.
struct tm COpenSSLCertUtils::GMTime(const time_t* seconds)
{
    struct tm result;
    memset(&result, 0, sizeof(result));
    int64_t remaining = seconds != nullptr && *seconds > 0 ? static_cast<int64_t>(*seconds) : 0;
    int64_t days = remaining / 86400;
    int64_t rest = remaining % 86400;
    int64_t year = 1970;
    // Peels off whole years, then whole months. 1709251200 is 19783 days; the years 1970 to 2023
    // take 19723 and leave 60, January and February of 2024 take 31 and 29, and the 0 left over in
    // month 2 is 1 March. The month index stays below 12, as fewer days than a full year remain.
    while (days >= kDaysInYear[IsLeap(year)]) {
        days -= kDaysInYear[IsLeap(year)];
        ++year;
    }
    int month = 0;
    while (days >= kDaysInMonth[IsLeap(year)][month]) {
        days -= kDaysInMonth[IsLeap(year)][month];
        ++month;
    }
    result.tm_year = static_cast<int>(year - 1900);
    result.tm_mon = month;
    result.tm_mday = static_cast<int>(days + 1);
    result.tm_hour = static_cast<int>(rest / 3600);
    result.tm_min = static_cast<int>((rest % 3600) / 60);
    result.tm_sec = static_cast<int>(rest % 60);
    return result;
}

// Opens a PKCS #12 bundle, attaches the provider name to its private key and packs everything
// again under the same password. out is assigned only at the end, so a failure leaves it as it
// was.
long COpenSSLCertUtils::ChangeCSPName(unsigned int length, const unsigned char* pkcs12,
                                      const std::string& password, const std::string& cspName,
                                      std::vector<unsigned char>& out)
{
    if (pkcs12 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    BioPtr bio(BIO_new_mem_buf(pkcs12, static_cast<int>(length)));
    if (bio == nullptr) {
        APPLOG_DEBUG('E', "BIO_new_mem_buf failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    Pkcs12Ptr bundle(d2i_PKCS12_bio(bio.get(), nullptr));
    if (bundle == nullptr) {
        APPLOG_DEBUG('E', "d2i_PKCS12_bio failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCert = nullptr;
    // Has to start as null: PKCS12_parse appends to a stack it is given and creates one only for a
    // null pointer.
    STACK_OF(X509)* parsedCas = nullptr;
    // Comes before the parse because bundles encrypted with old algorithms such as RC2-40 cannot
    // be opened with OpenSSL 3's default provider alone.
    COpensslUtility::LoadLegacyProvider();
    int parsed = PKCS12_parse(bundle.get(), password.c_str(), &parsedKey, &parsedCert, &parsedCas);
    // The parsed objects get their owners before the result is tested, so every return below frees
    // them.
    EvpPkeyPtr key(parsedKey);
    X509Ptr cert(parsedCert);
    X509StackPtr cas(parsedCas);
    if (parsed != 1) {
        APPLOG_DEBUG('E', "PKCS12_parse failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // A file of certificates only has no key to carry the name, and OpenSSL
    // would write through the null key it parses to.
    if (key == nullptr || EVP_PKEY_add1_attr_by_NID(key.get(), NID_ms_csp_name, MBSTRING_ASC,
                                                    reinterpret_cast<const unsigned char*>(cspName.c_str()),
                                                    static_cast<int>(cspName.size())) != 1) {
        APPLOG_DEBUG('E', "X509at_add1_attr_by_NID failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // PKCS12_create copies the provider name attribute from the key into the key's bag, which is
    // why it is set on the key beforehand. The certificates are encrypted with the algorithm named
    // here; the zeros leave the key encryption, the iteration counts and the key type to the
    // library's defaults.
    Pkcs12Ptr reissued(PKCS12_create(password.c_str(), nullptr, key.get(), cert.get(), cas.get(), 0,
                                     NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0));
    if (reissued == nullptr) {
        APPLOG_DEBUG('E', "PKCS12_create failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned char* encoded = nullptr;
    int size = i2d_PKCS12(reissued.get(), &encoded);
    OpensslBytesPtr der(encoded);
    if (size <= 0) {
        APPLOG_DEBUG('E', "i2d_PKCS12 failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    out.assign(der.get(), der.get() + size);
    return 0;
}
