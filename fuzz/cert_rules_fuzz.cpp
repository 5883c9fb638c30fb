// Rule texts of certificate selection criteria and server names: key usage,
// extended key usage and distinguished-name rules, and the server-name check
// with wildcards, against fixed certificate facts.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <string>

#include "CommonCrypt/Certificates/VerifyDistName.h"
#include "CommonCrypt/Certificates/VerifyExtKeyUsage.h"
#include "CommonCrypt/Certificates/VerifyKeyUsage.h"
#include "CommonCrypt/Certificates/VerifyServerName.h"
#include "support/FuzzSupport.h"

namespace {

// A certificate with two OUs, made once per process.
X509* RuleCertificate()
{
    // Built on the first call and then shared by later inputs, which saves generating a key and
    // signing each time.
    static X509* cert = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* made = X509_new();
        // This points into the certificate, so the entries added below change its subject
        // directly.
        X509_NAME* name = X509_get_subject_name(made);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vpn"),
                                   -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Eng"),
                                   -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Sales"),
                                   -1, -1, 0);
        // The name is copied, so this must follow the last entry. Issuer and subject are then
        // equal, and the certificate is signed with its own key.
        X509_set_issuer_name(made, name);
        X509_set_pubkey(made, key);
        // Signing comes last because the signature covers the names and the public key. The
        // certificate holds its own reference to the key, so the local one can be freed.
        X509_sign(made, key, EVP_sha256());
        EVP_PKEY_free(key);
        return made;
    }();
    return cert;
}

}  // namespace

// The input serves as the rule in turn for each checker, and later as a server name. Results are
// ignored: a text may match or not, but no call may crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);

    CVerifyKeyUsage::Verify(text, 0xA0);
    unsigned long mask = 0;
    CVerifyKeyUsage::parseKU(text, mask);
    // The empty entry puts a usage without any text beside two ordinary object identifiers.
    const std::list<std::string> usages = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", ""};
    CVerifyExtKeyUsage::Verify(text, usages);
    CVerifyExtKeyUsage::VerifyMatchOne(text, usages);
    CVerifyDistName::Verify(text.c_str(), RuleCertificate());

    CSubjectAltName names;
    // The names mix a whole-label wildcard, a partial one and an exact name, and the addresses mix
    // dotted IPv4 with a full hexadecimal form, so the comparison meets each shape.
    names.m_dnsNames = {"*.example.com", "vpn*.example.com", "exact.example.com"};
    names.m_ipAddresses = {"10.1.2.3", "7F00:0001:0000:0000:0000:0000:0000:0000"};
    CVerifyServerName::VerifyCertName(text, names, {"vpn.example.com"});
    CVerifyServerName::compareWildcardCertName("vpn.example.com", text);
    // The text is compared with itself only when it has both a star and a dot: "*.a" goes through,
    // "*a" does not.
    if (text.find('*') != std::string::npos && text.find('.') != std::string::npos) {
        CVerifyServerName::compareWildcardCertName(text, text);
    }
    return 0;
}
