/*
 * Checks a signed script or XML file in stages, where the first stage to fail decides the result.
 * IsValid for one signer takes the signature block out of the file and verifies its signature over
 * the signed bytes with the certificate the block carries. It then checks the name on that
 * certificate, the embedded object name, the chain to the chosen anchor and the timestamp. The
 * early stages show only that file and certificate belong together; VerifyCodeSigningCertificate
 * ties the certificate to a trusted root. Calls share nothing but the fixed choice of anchor.
 */
#include "CommonCrypt/VerifyFileSignatureOpenSSL.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/SignFile.h"
#include "Common/TLV/CodeSignTlv.h"
#include "Common/Utility/StringUtils.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "Platform/CodeSignature.h"
#include "include/ResultCodes.h"

namespace {

// Reads one attribute of the block by its size query first. The query must
// answer INSUFFICIENT_BUFFER: an empty attribute (the query succeeds) is
// refused as CERTIFICATE_ERROR_UNKNOWN, any other answer is returned.
// read(buffer, length) is the block's getter for the attribute.
template <class Read>
long ReadAttribute(Read read, std::vector<unsigned char>& value)
{
    // Cleared first so that a failed read leaves the caller an empty vector and not bytes from an
    // earlier one.
    value.clear();
    unsigned int length = 0;
    // A null buffer with length 0 asks for the size alone. For a 256-byte attribute the getter
    // answers TLV_ERROR_INSUFFICIENT_BUFFER and sets length to 256, which sizes the buffer for the
    // second call.
    long result = read(nullptr, length);
    if (result == 0) {
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    if (result != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return result;
    }
    value.resize(length);
    result = read(value.data(), length);
    if (result != 0) {
        value.clear();
        return result;
    }
    // Cut to the length the second read reported, so that callers can take size() as the
    // attribute's true length.
    value.resize(length);
    return 0;
}

// IsValid and VerifyCodeSigningCertificate both fetch the certificate this way from the same
// block, so the certificate that verified the signature is also the one judged against the anchor.
long ReadCert(const CCodeSignTlv& block, std::vector<unsigned char>& der)
{
    return ReadAttribute(
        [&](unsigned char* buffer, unsigned int& length) { return block.GetCert(buffer, length); }, der);
}

// The block's first intermediate certificate, empty when it has none;
// any other failure means a damaged block.
long ReadFirstIntermediate(const CCodeSignTlv& block, std::vector<unsigned char>& der)
{
    long result = ReadAttribute(
        [&](unsigned char* buffer, unsigned int& length) { return block.GetImCert(buffer, length); }, der);
    // ReadAttribute reports an attribute that is present but empty as CERTIFICATE_ERROR_UNKNOWN,
    // so both codes mean there is no intermediate to offer. That is no failure, since a signer
    // issued directly by the root needs none.
    if (result == TLV_ERROR_NO_ATTRIBUTE || result == CERTIFICATE_ERROR_UNKNOWN) {
        der.clear();
        return 0;
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCodeSignTlv::GetImCert", result);
    }
    return result;
}

}  // namespace

long CVerifyFileSignatureOpenSSL::IsValid(const char* path, const char* signer, uint64_t validFrom,
                                          const char* expectedName, const char* version)
{
    // For log messages only; the calls that open the file get path itself.
    const char* file = PathText(path);
    CCodeSignTlv block;
    long result = 0;
    // The constructor reports failure through result, so result must be tested before cert is
    // used.
    COpenSSLCertificate cert(result);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "COpenSSLCertificate", result, "%s", file);
        return result;
    }
    result = ExtractTLV_File(path, block);
    if (result != 0) {
        return result;
    }
    if (block.IsValid() != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CCodeSignTlv::IsValid", CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV,
                               "%s does not contain a valid code sign TLV", file);
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }

    std::vector<unsigned char> signature;
    result = ReadAttribute(
        [&](unsigned char* buffer, unsigned int& length) {
            return block.GetSignature(path, buffer, length, CCodeSignTlv::TLV_TYPE_SIGNATURE);
        },
        signature);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CCodeSignTlv::GetSignature", result, "%s", file);
        return result;
    }
    std::vector<unsigned char> der;
    result = ReadCert(block, der);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CCodeSignTlv::GetCert", result, "%s", file);
        return result;
    }
    result = cert.Open(static_cast<unsigned int>(der.size()), der.data());
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "COpenSSLCertificate::Open", result, "%s", file);
        return result;
    }

    // The reader inside ExtractTLV_File ended with that call, so the file is opened again. This
    // object stays in scope to the end because the timestamp is read from it further down.
    CSignFile signedFile;
    result = signedFile.Open(path);
    if (result != 0) {
        return result;
    }
    const unsigned char* binary = nullptr;
    uint32_t binaryLength = 0;
    result = signedFile.GetBinary(binary, binaryLength);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::GetBinary", result, "%s", file);
        return result;
    }
    // A pass proves that the signed bytes match the signature under the block's own certificate. A
    // self-made certificate can pass this step too, so the result means nothing about trust until
    // the anchor check below has passed.
    result = cert.VerifyBufferSignature(binary, binaryLength, signature.data(),
                                        static_cast<unsigned int>(signature.size()));
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "COpenSSLCertificate::VerifyBufferSignature", result, "%s", file);
        return result;
    }

    // A null signer skips the name comparison; the anchor check still applies.
    if (signer != nullptr) {
        CERT_PROPERTIES* properties = nullptr;
        result = cert.GetProperties(properties);
        if (result != 0) {
            // A failed call may still have set properties, so they are released on this path too.
            if (properties != nullptr) {
                cert.FreeProperties(properties);
            }
            APPLOG_RETURN_CODE_MSG('E', "COpenSSLCertificate::GetProperties", result, "%s", file);
            return result;
        }
        // The names are copied into strings because FreeProperties releases the structure they
        // come from, and both are still needed for the comparison and its messages.
        const std::string commonName = properties->CommonName;
        const std::string unit = properties->Department;
        cert.FreeProperties(properties);
        // Exact: a signer named in another letter case is another signer.
        if (commonName != signer) {
            APPLOG_DEBUG('W', "Common name does not match.  Expect(%s) Actual(%s)", signer,
                         commonName.c_str());
            // The unit is tried only after the common name has failed, and one match is enough.
            // With signer "Acme", a certificate with CN "Build 7" and OU "Acme" passes; that is
            // why a common name mismatch is logged as a warning and not as an error.
            if (unit != signer) {
                APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureOpenSSL::IsValid",
                                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
                                       "Organizational Unit does not match.  Expect(%s) Actual(%s) %s",
                                       signer, unit.c_str(), file);
                return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
            }
        }
    }
    if (expectedName != nullptr) {
        result = checkObjname(path, expectedName);
        if (result != 0) {
            APPLOG_RETURN_CODE_MSG('E', "checkObjname failed", result, "%s", file);
            return result;
        }
    }
    // There is no version check here, so a non-null version ends in an error whatever the file
    // holds. The checks before this point have already run and may return their own error first.
    if (version != nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureOpenSSL::IsValid",
                               VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED,
                               "File version check not implemented on this platform. %s", file);
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    // Comes after the signature check so that the certificate judged here is already known to
    // match the file.
    result = VerifyCodeSigningCertificate(block);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "VerifyCodeSigningCertificate", result, "%s", file);
        return result;
    }
    uint64_t timestamp = 0;
    result = signedFile.GetTimestamp(timestamp);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::GetTimestamp", result, "%s", file);
        return result;
    }
    // Equality passes: with validFrom 1000, a timestamp of 1000 is accepted and 999 is refused.
    if (timestamp < validFrom) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureOpenSSL::IsValid",
                               CERTIFICATE_ERROR_INVALID_TIMESTAMP, "Timestamp predates valid epoch %s",
                               file);
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    // The certificate is judged at the time of signing, not at the current time, so the file's
    // timestamp is what gets passed in.
    result = cert.VerifySignDate(timestamp);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "COpenSSLCertificate::VerifySignDate", result, "%s", file);
        return result;
    }
    APPLOG_DEBUG('I', "Code-signing verification succeeded. File (%s)", file);
    return 0;
}

long CVerifyFileSignatureOpenSSL::IsValid(const char* path, const std::list<std::string>& signers,
                                          uint64_t validFrom, const char* expectedName, const char* version)
{
    return IsValidForAnySigner(path, signers, validFrom, expectedName, version);
}

long CVerifyFileSignatureOpenSSL::GetTimestamp(const char* path, uint64_t& timestamp)
{
    timestamp = 0;
    CSignFile signedFile;
    long result = signedFile.Open(path);
    if (result != 0) {
        return result;
    }
    result = signedFile.GetTimestamp(timestamp);
    if (result != 0) {
        // Reset because the failed read may have written to it; callers can rely on 0 after a
        // failure.
        timestamp = 0;
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::GetTimestamp", result, "%s", PathText(path));
    }
    return result;
}

long CVerifyFileSignatureOpenSSL::ExtractTLV_File(const char* path, CCodeSignTlv& block)
{
    CSignFile signedFile;
    long result = signedFile.Open(path);
    if (result != 0) {
        return result;
    }
    result = signedFile.GetTlv(block);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::GetTlv", result, "%s", PathText(path));
    }
    return result;
}

long CVerifyFileSignatureOpenSSL::checkObjname(const char* path, const char* expectedName)
{
    if (expectedName == nullptr) {
        APPLOG_RETURN_CODE('E', "CVerifyFileSignatureOpenSSL::checkObjname", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CSignFile signedFile;
    long result = signedFile.Open(path);
    if (result != 0) {
        return result;
    }
    std::string embedded;
    result = signedFile.GetObjname(embedded);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSignFile::GetObjname", result, "%s", PathText(path));
        return result;
    }
    const std::string expected = expectedName;
    bool matches = embedded == expected;
    // The wildcard form is tried only when the exact match failed and the expected name has no
    // dot. Expected "tool" becomes the pattern "tool.*", so "tool.sh" matches but "tools" does
    // not; expected "tool.sh" never gets a pattern, so "tool.py" is refused.
    if (!matches && expected.find('.') == std::string::npos) {
        matches = CStringUtils::compareWithWildStr(embedded, expected + ".*");
    }
    if (!matches) {
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureOpenSSL::checkObjname",
                               CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
                               "Embedded original filename (%s) in file %s does not match %s.",
                               embedded.c_str(), PathText(path), expectedName);
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return 0;
}

long CVerifyFileSignatureOpenSSL::VerifyCodeSigningCertificate(const CCodeSignTlv& block)
{
    std::vector<unsigned char> der;
    long result = ReadCert(block, der);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCodeSignTlv::GetCert", result);
        return result;
    }
    std::vector<unsigned char> intermediate;
    result = ReadFirstIntermediate(block, intermediate);
    if (result != 0) {
        return result;
    }
    // This branch returns before a store is acquired, so the system keychain has no say in the
    // publisher-root mode.
    if (m_anchor == Anchor::PublisherRoot) {
        return VerifyWithPublisherRoot(der, intermediate);
    }

    CInstanceSmartPtr<CCollectiveCertStore> store;
    result =
        CCollectiveCertStore::AcquireStore(store, CERT_STORE_KEYCHAIN_SYSTEM, "", CERT_CONTEXT_CODE_SIGNING);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore", result);
        return result;
    }
    // The intermediate offered below must not outlive this check.
    struct ClearOnExit {
        // Borrowed, not owned. The guard is declared after the smart pointer and so is destroyed
        // before it, which keeps this pointer usable in the destructor.
        CCollectiveCertStore* store;
        ~ClearOnExit()
        {
            long cleared = store->ClearVerificationCertificates();
            // A store that does not implement clearing is tolerated. Other failures are only
            // logged, since a destructor cannot change the result being returned.
            if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
                APPLOG_RETURN_CODE('W', "CCollectiveCertStore::ClearVerificationCertificates", cleared);
            }
        }
    } clearOnExit{store.get()};
    // The guard already exists at this point, so the clearing also runs when adding fails. The
    // intermediate only helps to build the chain; the certificate being judged is still the
    // signer's.
    if (!intermediate.empty()) {
        result = store->AddVerificationCertificate(static_cast<unsigned int>(intermediate.size()),
                                                   intermediate.data());
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCollectiveCertStore::AddVerificationCertificate", result);
            return result;
        }
    }

    uint32_t reasons = 0;
    result =
        store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                       CERT_CONTEXT_CODE_SIGNING, "", reasons, CERT_REVOCATION_STRICT, false);
    // Reasons are tested before result, so a certificate with a reason set is refused even if the
    // call returned 0. The caller then gets one fixed code, and the original result appears only
    // in the log.
    if (reasons != 0) {
        APPLOG_RETURN_CODE_MSG(
            'E', "CCollectiveCertStore::VerifyServerCertificate", CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
            "An unrecoverable error has been encountered with the code signing certificate "
            "(reasons 0x%x, result 0x%lx)",
            reasons, static_cast<unsigned long>(result));
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::VerifyServerCertificate", result);
    }
    return result;
}

long CVerifyFileSignatureOpenSSL::VerifyWithPublisherRoot(const std::vector<unsigned char>& signer,
                                                          const std::vector<unsigned char>& intermediate)
{
    std::string reason;
    // Both certificates are handed over as raw bytes held in strings, which may contain zero
    // bytes; the iterator pair keeps their full length. An empty intermediate string means the
    // block had none.
    const int status =
        CheckPlatformCodeSigner(std::string(signer.begin(), signer.end()),
                                std::string(intermediate.begin(), intermediate.end()), &reason);
    if (status != CODESIGN_OK) {
        APPLOG_RETURN_CODE_MSG('E', "CheckPlatformCodeSigner", CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
                               "The code signing certificate is not the publisher's (%d): %s", status,
                               reason.c_str());
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    return 0;
}

bool CVerifyFileSignatureOpenSSL::IsBASHFile(const char* path) { return CSignFile::IsBashFile(path); }

bool CVerifyFileSignatureOpenSSL::IsXmlFile(const char* path) { return CSignFile::IsXmlFile(path); }

long CVerifyFileSignatureOpenSSL::MakeCatFilePath(const char* path, char* output, size_t outputSize)
{
    static const char kExtension[] = ".ctl";
    // The caller names the room it gives rather than being trusted to give
    // strlen(path) + 5 bytes.
    if (path == nullptr || output == nullptr || outputSize < strlen(path) + sizeof(kExtension)) {
        APPLOG_RETURN_CODE('E', "Bad parameter to MakeCatFilePath", GLOBAL_ERROR_BAD_PARAMETER);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // sizeof(kExtension) counts the terminating zero, so the room asked for is the path length
    // plus 5. "abc" needs 8 bytes and fills all 8 with "abc.ctl" and its zero; when a dot is
    // removed, one byte stays unused.
    std::string copy = path;
    const size_t dot = copy.rfind('.');
    if (dot != std::string::npos) {
        copy.erase(dot, 1);
    }
    copy += kExtension;
    memcpy(output, copy.c_str(), copy.size() + 1);
    return 0;
}
