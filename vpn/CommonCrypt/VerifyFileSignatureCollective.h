#pragma once
// The signature check the launcher and the connection manager use: the
// program check (CVerifyFileSignatureMac) first, then the embedded-signature
// check (CVerifyFileSignatureOpenSSL); a file either accepts is accepted.
// Both judge the signer against the publisher's one root (the platform
// anchor): everything this check admits is run or loaded.
//
// The two member verifiers are process-wide objects that live for the whole
// program; this object only lists them. Made for one launch and destroyed
// after it; used by the launching thread.

#include <cstdint>
#include <list>
#include <string>

#include "CommonCrypt/IVerifyFileSignature.h"

class CVerifyFileSignatureCollective : public IVerifyFileSignature {
public:
    CVerifyFileSignatureCollective();
    ~CVerifyFileSignatureCollective() override;
    CVerifyFileSignatureCollective(const CVerifyFileSignatureCollective&) = delete;
    CVerifyFileSignatureCollective& operator=(const CVerifyFileSignatureCollective&) = delete;

    long IsValid(const char* path, const char* signer, uint64_t validFrom, const char* expectedName,
                 const char* version) override;
    long IsValid(const char* path, const std::list<std::string>& signers, uint64_t validFrom,
                 const char* expectedName, const char* version) override;
    // The first member's timestamp that reads.
    long GetTimestamp(const char* path, uint64_t& timestamp) override;

private:
    void CreateVerifyFileSignList();

    // Not owned: the process-wide members, program check first.
    std::list<IVerifyFileSignature*> m_verifiers;
};
