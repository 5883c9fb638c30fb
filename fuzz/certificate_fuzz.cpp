// Certificates from the gateway, the stores and the agent, as DER or PEM:
// every property, the selector entry, the detail lines and every check run
// on what opens, without a crash, a leak or a read past the input.

#include <openssl/pem.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "CommonCrypt/Certificates/VerifyDistName.h"
#include "support/FuzzSupport.h"

namespace {

// Needs a certificate that has opened. Return values matter only where they decide what to
// release; the other calls run for their parsing alone, with fixed arguments, so that what varies
// is the certificate.
void Exercise(COpenSSLCertificate& cert)
{
    CERT_PROPERTIES* properties = nullptr;
    cert.GetProperties(properties);
    if (properties != nullptr) {
        // Properties go back through the certificate's own release method, while the entry below
        // is deleted directly.
        cert.FreeProperties(properties);
    }
    CERT_ENTRY* entry = nullptr;
    if (cert.GetEntry(entry) == 0) {
        delete entry;
    }
    cert.ToString(0xFFF);
    eCertType type;
    cert.GetCertType(type);
    cert.AnalyzeForSecurityThreat();
    for (int context = 0; context <= 3; ++context) {
        cert.VerifyUsagePolicy(static_cast<eCertContextID>(context));
    }
    uint32_t reasons = 0;
    cert.IsFIPSCompliant(reasons);
    std::string pin, names;
    cert.VerifyCertificatePinPolicy({"00"}, pin, names);
    cert.VerifyKeyUsage("8,6");
    cert.VerifyExtKeyUsage("serverAuth,clientAuth");
    cert.VerifyDistName("CN=vpn.example.com,ISSUER-OU!*x");
    // Used as a borrowed pointer by the static helpers below and not freed here.
    X509* x509 = cert.GetX509Cert();
    COpenSSLCertUtils::VerifyCertName(x509, "vpn.example.com");
    COpenSSLCertUtils::VerifyCertName(x509, "10.1.2.3");
    COpenSSLCertUtils::VerifyCertDate(x509);
    std::vector<unsigned char> spki;
    COpenSSLCertUtils::GetSubjectPublicKeyInfo(x509, spki);
    std::list<std::string> urls;
    COpenSSLCertUtils::GetOCSPExtensions(x509, urls);
    const unsigned char data[] = "fuzz";
    unsigned char signature[64] = {};
    // The length 4 leaves out the literal's terminating NUL. The signature is a fixed 64-byte
    // block, whatever key type the certificate holds.
    cert.VerifySignature(data, 4, signature, sizeof(signature));
}

}  // namespace

// Tries the bytes as they are first, and only if that fails as PEM, on the same certificate
// object. An input that is neither ends quietly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    long result = 0;
    COpenSSLCertificate cert(result);
    if (cert.Open(static_cast<unsigned int>(size), data) == 0) {
        Exercise(cert);
        return 0;
    }
    // The BIO reads the input in place, without a copy. The parsed certificate does not depend on
    // it, so it can be freed before the result is looked at.
    BIO* bio = BIO_new_mem_buf(data, static_cast<int>(size));
    X509* pem = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (pem != nullptr) {
        if (cert.Open(pem) == 0) {
            Exercise(cert);
        }
        // The parsed certificate is released here whether or not Open took it, and only after
        // Exercise is done with it.
        X509_free(pem);
    }
    return 0;
}
