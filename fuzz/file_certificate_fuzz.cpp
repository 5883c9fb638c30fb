// A certificate-file certificate on any pair of files: after a two-byte
// big-endian length comes the certificate's DER of that length, and the rest
// is its key file as the store would find it beside the certificate. The DER is
// opened and described; when it is a certificate, the key file is read with
// a password (PEM, possibly encrypted, possibly with a legacy cipher) to sign.

#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "CommonCrypt/Certificates/FileCertificate.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const unsigned int derLength =
        std::min<unsigned int>((data[0] << 8) | data[1], static_cast<unsigned int>(size - 2));
    const uint8_t* der = data + 2;
    const uint8_t* keyFile = der + derLength;
    const size_t keyLength = size - 2 - derLength;

    long result = 0;
    CFileCertificate opened(result, CERT_STORE_PEM_FILE_USER);
    if (opened.Open(derLength, der) == 0) {
        eCertType type = CERT_TYPE_NOT_DETERMINED;
        opened.GetCertType(type);
        CERT_PROPERTIES* properties = nullptr;
        if (opened.GetProperties(properties) == 0) {
            opened.FreeProperties(properties);
        }
    }

    const unsigned char* cursor = der;
    std::unique_ptr<X509, void (*)(X509*)> x509(d2i_X509(nullptr, &cursor, derLength), X509_free);
    if (keyLength == 0 || x509 == nullptr) {
        return 0;
    }
    const std::string keyPath = fuzzsupport::ScratchDir() + "/client.key";
    if (!fuzzsupport::WriteFile(keyPath, keyFile, keyLength)) {
        abort();
    }
    CFileCertificate withKey(result, CERT_STORE_PEM_FILE_USER, x509.get(), "", keyPath);
    if (result != 0) {
        return 0;
    }
    withKey.SetPassword("pw");
    const unsigned char message[] = "fuzz";
    unsigned char signature[1024];
    unsigned int signatureLength = sizeof(signature);
    withKey.HashAndSignData(message, sizeof(message), signature, signatureLength, HASH_ALG_SHA256);
    return 0;
}
