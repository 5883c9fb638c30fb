// A SCEP CA's CertRep replies as the request record reads them: the PKCS#7
// parse, the signer check against the bundle, the signed attributes and the
// lookups over a SignedData's certificates.

#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>

#include "CommonCrypt/SCEP/libscep/scep.h"
#include "support/FuzzSupport.h"

namespace {

// The pointers are raw and nothing here frees them, so the fixture lives as long as the process.
// The request is shared too: each input is parsed into the same one.
struct Fixture {
    EVP_PKEY* key = nullptr;
    X509* ca = nullptr;
    scep_cert_bundle* bundle = nullptr;
    scep_request_t* request = nullptr;
};

// One CA, one bundle and one wrapped PKCSReq for the whole run.
Fixture& Setup()
{
    // The initialiser runs on the first call only, so key generation and wrapping are paid for
    // once and later inputs get the same objects.
    static Fixture fixture = [] {
        Fixture f;
        if (scep_init() != SCEP_STATUS_SUCCESS) {
            abort();
        }
        f.key = rsa_keypair_new(2048);
        X509_NAME* name = scep_x509_cn_name_create("fuzz CA");
        ASN1_INTEGER* serial = scep_x509_int_create(1);
        CONF* conf = create_ext_nconf(nullptr, "keyCertSign,digitalSignature,keyEncipherment", nullptr,
                                      "CA:TRUE", nullptr, nullptr);
        f.ca = scep_x509_selfsigned_create(serial, name, f.key, 3600, SCEP_HASH_SHA256, conf, nullptr);
        f.bundle = scep_cert_bundle_new(f.ca, nullptr, nullptr);
        f.request = scep_request_new(SCEP_HASH_SHA256, SCEP_CIPHER_DES3, f.bundle);
        if (f.request == nullptr ||
            scep_request_p10_subject_name_set(f.request, "/CN=fuzz") != SCEP_STATUS_SUCCESS) {
            abort();
        }
        // One key serves as CA key, request key pair and signing key, which is why the key lookup
        // in the test can use it as well.
        scep_request_p10_keypair_set(f.request, f.key);
        scep_request_p7_siginfo_set(f.request, f.key, nullptr);
        if (scep_request_p7_wrap(f.request, SCEP_MSG_PKCSREQ) != SCEP_STATUS_SUCCESS) {
            abort();
        }
        // Only the building blocks are released; key, certificate, bundle and request stay live in
        // the fixture.
        NCONF_free(conf);
        ASN1_INTEGER_free(serial);
        X509_NAME_free(name);
        return f;
    }();
    return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    Fixture& f = Setup();
    int status = pkcs7_unwrap_and_verify(data, static_cast<uint32_t>(size), f.request);
    // A successful unwrap must leave a non-negative PKI status in the request.
    if (status == SCEP_STATUS_SUCCESS && f.request->replyPkiStatus < 0) {
        abort();
    }
    // Runs whatever the unwrap returned, so the analysis must also cope with a refused reply.
    scep_enrollment_analyze_response(f.request);

    // d2i_PKCS7 advances the pointer it is given, so it gets a copy and data keeps pointing at the
    // start.
    const unsigned char* p = data;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(size));
    if (p7 != nullptr) {
        pkcs7_check_signature(p7, f.bundle);
        unsigned char* content = nullptr;
        // The content buffer belongs to the caller once a positive length comes back.
        if (pkcs7_get_content(p7, &content) > 0) {
            free(content);
        }
        find_p7_cert_by_key(p7, f.key);
        find_p7_cert_by_subject(p7, X509_get_subject_name(f.ca));
        find_p7_cert_by_serial(p7, X509_get0_serialNumber(f.ca));
        find_crl_p7(p7);
        STACK_OF(X509)* certs = find_certs_p7(p7);
        if (certs != nullptr) {
            scep_cert_bundle_destroy(scep_stack_to_bundle(certs, 1));
        }
        PKCS7_free(p7);
    }
    return 0;
}
