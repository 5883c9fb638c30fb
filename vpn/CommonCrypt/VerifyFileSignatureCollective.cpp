#include "CommonCrypt/VerifyFileSignatureCollective.h"

#include "Common/Logging/AppLog.h"
#include "CommonCrypt/VerifyFileSignatureMac.h"
#include "CommonCrypt/VerifyFileSignatureOpenSSL.h"
#include "include/ResultCodes.h"

namespace {

// The process-wide members: made before main, destroyed at exit. They hold
// no state, so any number of collective verifiers may share them. What this
// verifier accepts is run or loaded, so a script's signer answers to the
// publisher's root as a program's does, not to every root the system
// keychain trusts.
CVerifyFileSignatureMac s_macVerifier;
CVerifyFileSignatureOpenSSL s_openSSLVerifier(CVerifyFileSignatureOpenSSL::Anchor::PublisherRoot);

}  // namespace

CVerifyFileSignatureCollective::CVerifyFileSignatureCollective() { CreateVerifyFileSignList(); }

CVerifyFileSignatureCollective::~CVerifyFileSignatureCollective() = default;

void CVerifyFileSignatureCollective::CreateVerifyFileSignList()
{
    m_verifiers.clear();
    m_verifiers.push_back(&s_macVerifier);
    m_verifiers.push_back(&s_openSSLVerifier);
}

long CVerifyFileSignatureCollective::IsValid(const char* path, const char* signer, uint64_t validFrom,
                                             const char* expectedName, const char* version)
{
    long result = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        result = verifier->IsValid(path, signer, validFrom, expectedName, version);
        if (result == 0) {
            break;
        }
    }
    return result;
}

long CVerifyFileSignatureCollective::IsValid(const char* path, const std::list<std::string>& signers,
                                             uint64_t validFrom, const char* expectedName,
                                             const char* version)
{
    long result = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        const std::list<std::string> copy = signers;
        result = verifier->IsValid(path, copy, validFrom, expectedName, version);
        if (result == 0) {
            break;
        }
    }
    return result;
}

long CVerifyFileSignatureCollective::GetTimestamp(const char* path, uint64_t& timestamp)
{
    timestamp = 0;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        if (verifier->GetTimestamp(path, timestamp) == 0) {
            return 0;
        }
    }
    timestamp = 0;
    APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureCollective::GetTimestamp",
                           CERTIFICATE_ERROR_NO_TIMESTAMP, "%s", path != nullptr ? path : "(null)");
    return CERTIFICATE_ERROR_NO_TIMESTAMP;
}
