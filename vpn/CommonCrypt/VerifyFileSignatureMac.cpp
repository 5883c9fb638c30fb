/*
 * Accepts or refuses a program file by its code signature, using the platform's code-signature
 * objects. IsValid for one signer drives the work: checkValidity builds a requirement text and
 * tests the file against it, then GetTimestamp reads the signing time through getSigningInfo, and
 * that time is compared with the caller's earliest allowed date. Each of these two steps opens its
 * own CStaticCode from the path, so nothing is kept between calls. Results are 0 for success or an
 * error code, and the first failure is returned at once.
 */
#include "CommonCrypt/VerifyFileSignatureMac.h"

#include "Common/Logging/AppLog.h"
#include "Platform/CodeSignature.h"
#include "include/ResultCodes.h"

std::string CVerifyFileSignatureMac::MakeRequirementText(const char* signer, const char* identifier)
{
    std::string text = "anchor apple generic";
    if (signer != nullptr) {
        text += " and certificate leaf[subject.OU] = ";
        text += signer;
    }
    if (identifier != nullptr) {
        // Quotes and backslashes are escaped so that an identifier cannot
        // end its quoted text and add clauses of its own.
        text += " and identifier \"";
        for (const char* c = identifier; *c != '\0'; ++c) {
            // The backslash goes in before the character it protects, so a"b is written as a\"b.
            if (*c == '"' || *c == '\\') {
                text += '\\';
            }
            text += *c;
        }
        text += "\"";
    }
    return text;
}

long CVerifyFileSignatureMac::IsValid(const char* path, const char* signer, uint64_t validFrom,
                                      const char* expectedName, const char* version)
{
    // A zero date is refused up front because the later comparison of unsigned times could never
    // fail against it.
    if (path == nullptr || validFrom == 0) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureMac::IsValid", CERTIFICATE_ERROR_BAD_PARAMETER,
                               "Invalid parameter for validating file signature");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long result = checkValidity(path, signer, expectedName);
    if (result != 0) {
        return result;
    }
    uint64_t timestamp = 0;
    result = GetTimestamp(path, timestamp);
    if (result != 0) {
        return result;
    }
    // A signing time equal to validFrom passes: with validFrom 1000, 999 is refused and 1000
    // accepted.
    if (timestamp < validFrom) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureMac::IsValid", CERTIFICATE_ERROR_INVALID_TIMESTAMP,
                               "Time stamp on the file %s is earlier than the kill date.", path);
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    // Asking for a version check makes the call fail even when the signature and date are good, so
    // callers that want a file accepted must pass null.
    if (version != nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureMac::IsValid",
                               VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED,
                               "File version check not implemented on this platform.");
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    APPLOG_DEBUG('I', "Code-signing verification succeeded. File (%s)", path);
    return 0;
}

long CVerifyFileSignatureMac::IsValid(const char* path, const std::list<std::string>& signers,
                                      uint64_t validFrom, const char* expectedName, const char* version)
{
    return IsValidForAnySigner(path, signers, validFrom, expectedName, version);
}

long CVerifyFileSignatureMac::checkValidity(const char* path, const char* signer, const char* identifier)
{
    const std::string text = MakeRequirementText(signer, identifier);
    CStaticCode code;
    long result = copySecStaticCodeFromPath(path, code);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "copySecStaticCodeFromPath FAILED", result, "%s", PathText(path));
        return result;
    }
    // The text is compiled before the file is tested. A requirement that does not compile and a
    // file that does not meet it give the same error code; only the logged message tells them
    // apart.
    CCodeRequirement requirement;
    std::string reason;
    int status = requirement.CreateWithString(text, &reason);
    if (status != CODESIGN_OK) {
        APPLOG_RETURN_CODE_MSG(
            'E', "CVerifyFileSignatureMac::checkValidity", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
            "SecRequirementCreateWithString FAILED (%d) %s: %s", status, path, reason.c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    status = code.CheckValidity(requirement, &reason);
    if (status != CODESIGN_OK) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureMac::checkValidity",
                               CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                               "SecStaticCodeCheckValidity FAILED (%d) %s: %s", status, path, reason.c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

long CVerifyFileSignatureMac::checkKillDate(const char* path, uint64_t epoch, uint64_t timestamp)
{
    if (path == nullptr || epoch == 0) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureMac::checkKillDate", CERTIFICATE_ERROR_BAD_PARAMETER,
                               "Invalid parameter for checking the kill date.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return timestamp >= epoch ? 0 : CERTIFICATE_ERROR_INVALID_TIMESTAMP;
}

long CVerifyFileSignatureMac::copySecStaticCodeFromPath(const char* path, CStaticCode& code)
{
    if (path == nullptr) {
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    return code.CreateWithPath(path) == CODESIGN_OK ? 0 : CERTIFICATE_ERROR_BAD_HANDLE;
}

long CVerifyFileSignatureMac::getSigningInfo(const char* path, uint64_t& timestamp, bool& hasTimestamp)
{
    timestamp = 0;
    hasTimestamp = false;
    CStaticCode code;
    long result = copySecStaticCodeFromPath(path, code);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "copySecStaticCodeFromPath FAILED", result, "%s", PathText(path));
        return result;
    }
    std::string reason;
    int status = code.CopySigningTime(timestamp, &reason);
    // A missing timestamp is not an error at this level: the call returns 0 and leaves
    // hasTimestamp false, so callers must test the flag before they use the time.
    if (status == CODESIGN_ERR_NO_TIMESTAMP) {
        return 0;
    }
    if (status != CODESIGN_OK) {
        APPLOG_RETURN_CODE_MSG('E', "SecCodeCopySigningInformation", CERTIFICATE_ERROR_BAD_HANDLE,
                               "(%d) %s: %s", status, path, reason.c_str());
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    hasTimestamp = true;
    return 0;
}

long CVerifyFileSignatureMac::GetTimestamp(const char* path, uint64_t& timestamp)
{
    timestamp = 0;
    if (path == nullptr) {
        APPLOG_RETURN_CODE('E', "CVerifyFileSignatureMac::GetTimestamp", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    bool hasTimestamp = false;
    // Failures of getSigningInfo are folded into one code here; the detail has already been logged
    // there.
    if (getSigningInfo(path, timestamp, hasTimestamp) != 0) {
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    if (!hasTimestamp) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureMac::GetTimestamp", CERTIFICATE_ERROR_NO_TIMESTAMP,
                               "Failed to find the timestamp in the signature %s", path);
        return CERTIFICATE_ERROR_NO_TIMESTAMP;
    }
    return 0;
}

// The path plays no part: the caller's policy is reset to its defaults and then marked as basic
// X.509.
long CVerifyFileSignatureMac::getSecurityPolicy(const char*, Platform::TrustPolicy& policy)
{
    policy = Platform::TrustPolicy();
    policy.kind = Platform::kPolicyBasicX509;
    return 0;
}
