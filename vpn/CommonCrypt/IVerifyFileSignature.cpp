/*
 * Judges a file against a list of signers by repeating the single-signer check.
 */
#include "CommonCrypt/IVerifyFileSignature.h"

#include "include/ResultCodes.h"

long IVerifyFileSignature::IsValidForAnySigner(const char* path, const std::list<std::string>& signers,
                                               uint64_t validFrom, const char* expectedName,
                                               const char* version)
{
    if (signers.empty()) {
        return IsValid(path, nullptr, validFrom, expectedName, version);
    }
    long result = CERTIFICATE_ERROR_UNKNOWN;
    for (const std::string& signer : signers) {
        // Refusals by earlier signers are forgotten: if the second of three signers accepts, the
        // result is 0 and the third is not tried.
        result = IsValid(path, signer.c_str(), validFrom, expectedName, version);
        if (result == 0) {
            break;
        }
    }
    return result;
}
