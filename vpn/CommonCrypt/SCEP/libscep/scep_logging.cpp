// The library's log: every line goes to the application log through log_qz;
// the level mask only gates the costly debug dumps.

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/QZSCEPLogging.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

struct ScepLogContext {
    uint32_t levelMask;
    const char* name;
};

// Made once by scep_logging_set and kept for the life of the process.
ScepLogContext* s_logContext = nullptr;

// OpenSSL's reason code for an algorithm that FIPS mode forbids.
const unsigned long kReasonFipsForbidden = 184;

}  // namespace

int scep_logging_set(uint32_t levelMask)
{
    if (s_logContext == nullptr) {
        s_logContext = new ScepLogContext{levelMask, "libscep"};
    }
    return SCEP_STATUS_SUCCESS;
}

int scep_logging_unset() { return SCEP_STATUS_SUCCESS; }

int scep_logging_file_set() { return SCEP_STATUS_SUCCESS; }

bool scep_logging_debug_enabled()
{
    return s_logContext != nullptr && (s_logContext->levelMask & SCEP_LOG_DEBUG) != 0;
}

void scep_log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_qz("scep_log", __FILE__, __LINE__, level, format, args);
    va_end(args);
}

void scep_log_openssl_err()
{
    if ((ERR_peek_error() & 0xFFF) == kReasonFipsForbidden) {
        scep_log(
            SCEP_LOG_ERROR,
            "Certificate enrollment required an algorithm not supported in FIPS mode. This error usually "
            "indicates a non-FIPS compliant ceriticate authority is being used(e.g. MS 2000 CA).");
    }
    if (!scep_logging_debug_enabled()) {
        // A stale queue would be reported against the next, unrelated failure.
        ERR_clear_error();
        return;
    }
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (mem == nullptr) {
        ERR_clear_error();
        return;
    }
    ERR_print_errors(mem.get());
    BIO_write(mem.get(), "", 1);
    char* text = nullptr;  // the BIO's own bytes
    BIO_get_mem_data(mem.get(), &text);
    scep_log(SCEP_LOG_DEBUG, "openssl errors: %s\n", text != nullptr ? text : "");
}

void print_nonce(const scep_nonce* nonce, const char* label)
{
    if (!scep_logging_debug_enabled() || nonce == nullptr) {
        return;
    }
    ScepTextPtr hex;
    if (nonce->length <= 19) {
        hex.reset(nonce_to_str(nonce, nullptr, 0));
    }
    printf("%s: %s: %s\n", "scep", label != nullptr ? label : "", hex != nullptr ? hex.get() : "");
}
