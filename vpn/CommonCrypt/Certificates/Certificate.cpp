/*
 * Implements the parts of a certificate that do not depend on where it is stored, on top of
 * virtual calls that derived certificates supply. Text fingerprints, signing of raw data, the
 * information block and the detail lines each fetch their raw material through such a call, then
 * format it or pass it on. Calls that return a code use zero for success and hand a failure up;
 * the detail lines have no code and simply come out shorter. Arrays and records obtained on the
 * way are released on failure too, while distinguished names and DER arrays end up with the
 * caller.
 */
#include "CommonCrypt/Certificates/Certificate.h"

#include <cstring>
#include <memory>

#include "Common/Logging/AppLog.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/Utility/BinHex.h"
#include "CommonCrypt/Certificates/CertDistName.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "include/ResultCodes.h"

// Only the first Length bytes count, so leftovers behind a shorter digest do not matter. A Length
// above 64 makes a hash unequal to everything, itself included, because memcmp would otherwise
// read past Bytes. Two default-constructed hashes are equal: both have algorithm 0 and length 0.
bool CERT_HASH::operator==(const CERT_HASH& other) const
{
    if (Algorithm != other.Algorithm || Length != other.Length || Length > sizeof(Bytes)) {
        return false;
    }
    return memcmp(Bytes, other.Bytes, Length) == 0;
}

CCertificate::CCertificate() = default;

CCertificate::~CCertificate() = default;

// Expects a single store bit. A mask of several stores, such as 0x5, matches no case and gives
// "Unknown".
const char* CCertificate::StoreTypeText(uint32_t storeType)
{
    switch (storeType) {
        case CERT_STORE_MS_USER:
            return "Microsoft User";
        case CERT_STORE_MS_MACHINE:
            return "Microsoft Machine";
        case CERT_STORE_KEYCHAIN_USER:
            return "Mac Keychain User";
        case CERT_STORE_FIREFOX:
            return "Firefox";
        case CERT_STORE_OPENSSL:
            return "OpenSSL";
        case CERT_STORE_OPENSSL_P12:
            return "OpenSSL P12";
        case CERT_STORE_MS_SMARTCARD_USER:
            return "Microsoft Smartcard User";
        case CERT_STORE_MS_SMARTCARD_MACHINE:
            return "Microsoft Smartcard Machine";
        case CERT_STORE_KEYCHAIN_SMARTCARD:
            return "Mac Keychain Smartcard";
        case CERT_STORE_KEYCHAIN_NONSTANDARD:
            return "Mac Keychain Non-Standard";
        case CERT_STORE_PEM_FILE_USER:
            return "PEM File User";
        case CERT_STORE_PEM_FILE_MACHINE:
            return "PEM File Machine";
        case CERT_STORE_THIRD_PARTY:
            return "3rd Party";
        case CERT_STORE_KEYCHAIN_SYSTEM:
            return "Mac Keychain System";
        case CERT_STORE_WINDOWS_PHONE:
            return "Windows Phone";
        default:
            return "Unknown";
    }
}

std::string CCertificate::GetStoreTypeText() { return StoreTypeText(GetStoreType()); }

long CCertificate::DetermineFromSmartcard() { return 0; }

// The default answer is "no"; a derived class with smartcard support overrides it, and
// GetCertificateInfo reaches the override through the virtual call.
long CCertificate::FromSmartcard(bool& fromSmartcard)
{
    fromSmartcard = false;
    return 0;
}

// Gets the digest from the virtual CERT_HASH overload and converts it to text. On failure hex
// keeps its old value.
long CCertificate::GetFingerprint(std::string& hex, eHashAlg algorithm)
{
    CERT_HASH hash;
    long result = GetFingerprint(hash, algorithm);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetFingerprint", result);
        return result;
    }
    // Two characters a byte and one for a terminator: 2 * 64 + 1 = 129, enough for the longest
    // digest a CERT_HASH holds.
    char text[2 * sizeof(hash.Bytes) + 1];
    unsigned int size = sizeof(text);
    // Length is filled in by a derived class, so it is capped at the size of Bytes before it
    // drives the conversion.
    unsigned int length = hash.Length <= sizeof(hash.Bytes) ? hash.Length : sizeof(hash.Bytes);
    result = CBinHex::bin2hex(hash.Bytes, length, text, size);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CBinHex::bin2hex", result);
        return result;
    }
    // The character count is given explicitly: a SHA-1 digest of 20 bytes yields exactly 40
    // characters.
    hex.assign(text, 2 * length);
    return 0;
}

// Hashes the data with OpenSSL and leaves the private-key step to the virtual SignHash. The
// algorithm is passed on unchanged, so SignHash can still tell the SIGN variants from the plain
// ones although both use the same digest here.
long CCertificate::HashAndSignData(const unsigned char* data, unsigned int dataLength,
                                   unsigned char* signature, unsigned int& signatureLength,
                                   eHashAlg algorithm)
{
    const char* digestName = nullptr;
    switch (algorithm) {
        case HASH_ALG_SIGN_MD5:
        case HASH_ALG_MD5:
            digestName = "md5";
            break;
        case HASH_ALG_SIGN_SHA1:
        case HASH_ALG_SHA1:
            digestName = "sha1";
            break;
        case HASH_ALG_SHA256:
            digestName = "sha256";
            break;
        case HASH_ALG_SHA384:
            digestName = "sha384";
            break;
        case HASH_ALG_SHA512:
            digestName = "sha512";
            break;
        // HASH_ALG_MD5_SHA1 ends up here as well: it names no single digest that could be computed
        // in one pass.
        default:
            return CERTIFICATE_ERROR_BAD_PARAMETER;
    }

    long result = 0;
    COpenSSLHash hash(result, digestName);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLHash::COpenSSLHash", result);
        return result;
    }
    const uint32_t length = dataLength;
    result = hash.Update(data, length);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLHash::Update", result);
        return result;
    }
    unsigned char digest[CHash::MaxDigestSize];
    // Goes in as the capacity of digest and is then used as the number of bytes to sign.
    uint32_t digestLength = sizeof(digest);
    result = hash.GetHash(digest, digestLength);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLHash::GetHash", result);
        return result;
    }

    result = SignHash(digest, digestLength, signature, signatureLength, algorithm);
    // A short buffer is the first half of a size query, not a failure.
    if (result != 0 && result != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', "CCertificate::SignHash", result);
    }
    return result;
}

// Fills the block step by step and stops at the first failure, so after an error info may hold the
// thumbprint without the later fields.
long CCertificate::GetCertificateInfo(CCertificateInfoTlv& info)
{
    std::string thumbprint;
    long result = GetFingerprint(thumbprint, HASH_ALG_SHA1);
    // Not logged here, since GetFingerprint has already logged its own failure.
    if (result != 0) {
        return result;
    }
    result = info.SetThumbprint(thumbprint);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::SetThumbprint", result);
        return result;
    }
    result = info.SetCertStore(static_cast<unsigned int>(GetStoreType()));
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::SetCertStore", result);
        return result;
    }
    bool fromSmartcard = false;
    result = FromSmartcard(fromSmartcard);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::FromSmartcard", result);
        return result;
    }
    result = info.SetFromSmartcard(fromSmartcard);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::SetFromSmartcard", result);
    }
    return result;
}

namespace {

// Skips empty values, so a field the certificate lacks leaves no bare label behind.
void AddLine(std::list<std::string>& lines, const char* label, const std::string& value)
{
    if (!value.empty()) {
        lines.push_back(label + value);
    }
}

void AddLines(std::list<std::string>& lines, const char* label, const std::list<std::string>& values)
{
    for (const std::string& value : values) {
        lines.push_back(label + value);
    }
}

}  // namespace

// Builds one labelled line for each selected value. The line order is fixed by the code, not by
// the bit values: SHA1 comes before MD5 although its bit is higher.
std::list<std::string> CCertificate::GetDetailStrings(uint32_t flags)
{
    std::list<std::string> lines;
    // Added before the properties are read, because it does not need them; it is the one line that
    // survives a failed read.
    if (flags & CERT_DETAIL_STORE) {
        lines.push_back("Store: " + GetStoreTypeText());
    }
    // GetProperties requires a null pointer on entry.
    CERT_PROPERTIES* props = nullptr;
    if (GetProperties(props) != 0 || props == nullptr) {
        // A failed read may still hand out its half-filled record.
        if (props != nullptr) {
            FreeProperties(props);
        }
        return lines;
    }
    if (flags & CERT_DETAIL_SUBJECT) {
        AddLine(lines, "Subject: ", props->SubjectDN);
    }
    if (flags & CERT_DETAIL_SUBJECT_FIELDS) {
        AddLine(lines, "Common Name: ", props->CommonName);
        AddLine(lines, "Email: ", props->Email);
        AddLine(lines, "Domain: ", props->Domain);
        AddLine(lines, "Dept: ", props->Department);
        AddLine(lines, "Company: ", props->Company);
        AddLine(lines, "State/Province: ", props->StateProvince);
        AddLine(lines, "Country: ", props->Country);
        AddLine(lines, "IPAddr: ", props->IPAddr);
    }
    if (flags & CERT_DETAIL_ISSUER) {
        AddLine(lines, "Issuer: ", props->IssuerDN);
    }
    if (flags & CERT_DETAIL_VALIDITY) {
        AddLine(lines, "Not Valid Before: ", props->ValidFromText);
        AddLine(lines, "Not Valid After: ", props->ValidToText);
    }
    if (flags & CERT_DETAIL_SERIAL) {
        AddLine(lines, "Serial: ", props->Serial);
    }
    if (flags & CERT_DETAIL_SHA1) {
        AddLine(lines, "SHA1 Fingerprint: ", props->SHA1Fingerprint);
    }
    if (flags & CERT_DETAIL_MD5) {
        AddLine(lines, "MD5 Fingerprint: ", props->MD5Fingerprint);
    }
    if (flags & CERT_DETAIL_DNS_NAMES) {
        AddLines(lines, "DNS Name: ", props->DNSNames);
    }
    if (flags & CERT_DETAIL_IP_ADDRESSES) {
        AddLines(lines, "IP Address: ", props->IPAddresses);
    }
    if (flags & CERT_DETAIL_EMAIL_NAMES) {
        AddLines(lines, "Email: ", props->EmailNames);
    }
    if (flags & CERT_DETAIL_CDP) {
        AddLines(lines, "CDP: ", props->CRLDistPoints);
    }
    // The record has to go back to the certificate that made it; the lines hold their own copies
    // of the text.
    FreeProperties(props);
    return lines;
}

// Joins the detail lines with a comma and a space, for example "Store: Firefox, Serial: 01". No
// lines give an empty string.
std::string CCertificate::ToString(uint32_t flags)
{
    std::string text;
    for (const std::string& line : GetDetailStrings(flags)) {
        if (!text.empty()) {
            text += ", ";
        }
        text += line;
    }
    return text;
}

// Shared second half of the two name getters: takes over the DER array together with the code of
// the call that made it. If that call failed, name stays untouched; if the name cannot be built,
// it becomes null.
long CCertificate::makeDistName(long callResult, unsigned int length, unsigned char* der,
                                CCertDistName*& name)
{
    std::unique_ptr<unsigned char[]> bytes(der);  // the caller handed the array over
    if (callResult != 0) {
        return callResult;
    }
    long result = 0;
    auto holder = std::make_unique<CCertDistName>(result, bytes.get(), length);
    // The DER array is gone from here on, so the finished name must not point into it.
    bytes.reset();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertDistName::CCertDistName", result);
        name = nullptr;
        return result;
    }
    name = holder.release();  // the caller owns the name
    return 0;
}

long CCertificate::GetSubjDistName(CCertDistName*& name)
{
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long result = GetSubjDistNameDERAlloc(length, der);
    return makeDistName(result, length, der, name);
}

long CCertificate::GetIssuerDistName(CCertDistName*& name)
{
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long result = GetIssuerDistNameDERAlloc(length, der);
    return makeDistName(result, length, der, name);
}

// Replaces the earlier pins instead of adding to them.
void CCertificate::SetCertificatePinList(const std::list<std::string>& pins) { m_pinList = pins; }

long TakeCertDER(CCertificate& cert, unsigned int& length, std::unique_ptr<unsigned char[]>& der)
{
    unsigned char* made = nullptr;
    long result = cert.GetCertDERAlloc(length, made);
    // Done before the result is checked, so an array made by a failing call is freed as well.
    // Whatever der held before is released in either case.
    der.reset(made);  // the certificate hands the array over
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetCertDERAlloc", result);
    }
    return result;
}
