// A SCEP CA's HTTP answers: the status line, headers and MIME check for
// every operation, the capability list, and GetCACert answers sorted into a
// certificate bundle (with and without the proxy policy).

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CommonCrypt/SCEP/libscep/scep.h"
#include "support/FuzzSupport.h"

namespace {

// Gives the caller its own heap copy, to be released with http_reply_cleanup. The extra byte holds
// a NUL that rawLength leaves out: 10 input bytes take 11, and an empty input still gets a
// one-byte buffer.
http_reply ReplyOf(const uint8_t* data, size_t size)
{
    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    reply.status = -1;
    reply.raw = static_cast<char*>(malloc(size + 1));
    memcpy(reply.raw, data, size);
    reply.raw[size] = '\0';
    reply.rawLength = static_cast<uint32_t>(size);
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    static bool initialised = scep_init() == SCEP_STATUS_SUCCESS;
    if (!initialised) {
        abort();
    }
    // Each operation starts from a fresh reply, since the analysis fills in fields of the one it
    // is given.
    for (uint32_t operation = SCEP_OPERATION_GETCA; operation <= SCEP_OPERATION_GETNEXTCA; ++operation) {
        http_reply reply = ReplyOf(data, size);
        int length = scep_analyze_http_response(&reply, operation);
        // An accepted payload must run exactly to the end of the input: with 100 bytes and a
        // payload at offset 60, payloadLength has to be 40. A negative result skips the check.
        if (length >= 0 &&
            (reply.payload < reinterpret_cast<unsigned char*>(reply.raw) ||
             reply.payload + reply.payloadLength != reinterpret_cast<unsigned char*>(reply.raw) + size)) {
            abort();
        }
        http_reply_cleanup(&reply);
    }
    http_reply caps = ReplyOf(data, size);
    char* text = scep_capsstr_new(scep_GetCaps_analyze_response(&caps));
    free(text);
    http_reply_cleanup(&caps);

    for (int policy = 0; policy <= 1; ++policy) {
        http_reply reply = ReplyOf(data, size);
        scep_cert_bundle* bundle = scep_GetCaCert_analyze_response_with_check_policy(&reply, policy);
        if (bundle != nullptr) {
            X509_STORE_free(bundle_to_store(bundle));
            free(scep_bundle_to_pem(bundle));
            // A bundle that yields a CA certificate must yield an encryption certificate too.
            if (scep_enccert_get(bundle) == nullptr && scep_cacert_get(bundle) != nullptr) {
                abort();
            }
        }
        scep_cert_bundle_destroy(bundle);
        http_reply_cleanup(&reply);
    }
    return 0;
}
