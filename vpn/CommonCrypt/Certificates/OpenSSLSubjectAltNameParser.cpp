/*
 * Copies the e-mail, DNS and IP entries of a certificate's subjectAltName extension into the
 * matching lists of a CSubjectAltName. ParseContext empties the record, lets OpenSSL decode the
 * extension and then sorts the entries by type. Text entries pass through TextUpToNul, address
 * bytes through CIPAddr. Other kinds are passed over, so their lists stay empty.
 */
#include "CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"

#include <openssl/x509v3.h>

#include <string>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "include/ResultCodes.h"

namespace {

// The entry's bytes up to the first NUL: a name never carries one, and a
// NUL smuggled into it must not extend what later checks compare.
std::string TextUpToNul(const ASN1_STRING* value)
{
    const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
    int length = ASN1_STRING_length(value);
    // The length is passed explicitly because ASN.1 string data need not end in a NUL. A negative
    // length is turned into 0 first, since the cast to size_t would make it huge.
    std::string text(data, static_cast<size_t>(length > 0 ? length : 0));
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

}  // namespace

long CSubjectAltNameParser<x509_st>::ParseContext(CSubjectAltName& names, const x509_st* certificate)
{
    if (certificate == nullptr) {
        return SUBJECTALTNAME_ERROR_BAD_PARAMETER;
    }
    // Comes after the null check, so a null certificate leaves the caller's record untouched,
    // while a certificate without the extension leaves it empty.
    names.Clear();

    // The decoded list is a fresh allocation that belongs to the caller; the smart pointer frees
    // it on each return path.
    GeneralNamesPtr entries(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (entries == nullptr) {
        return 0;
    }

    int count = sk_GENERAL_NAME_num(entries.get());
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries.get(), i);
        // d is a union, so testing d.ptr covers whichever member the type selects below.
        if (entry == nullptr || entry->d.ptr == nullptr) {
            continue;
        }
        switch (entry->type) {
            case GEN_EMAIL:
                if (ASN1_STRING_get0_data(entry->d.rfc822Name) != nullptr) {
                    names.m_emailAddresses.push_back(TextUpToNul(entry->d.rfc822Name));
                }
                break;
            case GEN_DNS:
                if (ASN1_STRING_get0_data(entry->d.dNSName) != nullptr) {
                    names.m_dnsNames.push_back(TextUpToNul(entry->d.dNSName));
                }
                break;
            // The braces scope the locals; without them the jump to default would cross their
            // initialisation and not compile.
            case GEN_IPADD: {
                const unsigned char* bytes = ASN1_STRING_get0_data(entry->d.iPAddress);
                int length = ASN1_STRING_length(entry->d.iPAddress);
                if (bytes == nullptr) {
                    break;
                }
                // Only the two address sizes are read; anything else is
                // skipped rather than read past or cut short.
                if (length != 4 && length != 16) {
                    APPLOG_DEBUG('W', "Unexpected size for IP address (%d bytes)", length);
                    break;
                }
                long result = 0;
                CIPAddr address(result, bytes, static_cast<unsigned int>(length));
                if (result != 0) {
                    APPLOG_RETURN_CODE('E', "CIPAddr::CIPAddr", result);
                    break;
                }
                const char* text = address.getIPAddrStr();
                if (text != nullptr) {
                    // The list stores its own std::string, so it does not depend on address, which
                    // ends with this case.
                    names.m_ipAddresses.push_back(text);
                }
                break;
            }
            default:
                break;
        }
    }
    return 0;
}
