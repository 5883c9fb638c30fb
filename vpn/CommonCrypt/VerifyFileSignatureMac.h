#pragma once
// The signature check of a program file: its code signature must be valid,
// chain to the platform anchor, meet a requirement naming the signer's team
// (the leaf's subject OU) and the code-signing identifier, and carry a
// signing time no earlier than the caller's epoch. Goes through the
// code-signature stand-in (Platform/CodeSignature.h), whose one dedicated
// root is the platform anchor: the keychains' anchors play no part, as on
// the platform.
//
// No state; any thread may call it. Scripts and XML files carry no code
// signature and always fail here.

#include <cstdint>
#include <list>
#include <string>

#include "CommonCrypt/IVerifyFileSignature.h"
#include "Platform/Keychain.h"

class CStaticCode;

class CVerifyFileSignatureMac : public IVerifyFileSignature {
public:
    CVerifyFileSignatureMac() = default;
    ~CVerifyFileSignatureMac() override = default;

    // signer: the OU the leaf must carry; expectedName: the code-signing
    // identifier. validFrom must be non-zero.
    long IsValid(const char* path, const char* signer, uint64_t validFrom, const char* expectedName,
                 const char* version) override;
    long IsValid(const char* path, const std::list<std::string>& signers, uint64_t validFrom,
                 const char* expectedName, const char* version) override;
    // The signing time of a signature that verifies, in seconds since 1970.
    long GetTimestamp(const char* path, uint64_t& timestamp) override;

    // The requirement "anchor apple generic" with the signer's OU and the
    // identifier, checked against the program and its signature.
    long checkValidity(const char* path, const char* signer, const char* identifier);
    // 0 when timestamp is at or after epoch.
    long checkKillDate(const char* path, uint64_t epoch, uint64_t timestamp);
    long copySecStaticCodeFromPath(const char* path, CStaticCode& code);
    // The signing information's secure timestamp: hasTimestamp is false when
    // the signature verifies but holds none.
    long getSigningInfo(const char* path, uint64_t& timestamp, bool& hasTimestamp);
    long getSecurityPolicy(const char* path, Platform::TrustPolicy& policy);

    // The requirement text for a signer and an identifier (either may be null).
    static std::string MakeRequirementText(const char* signer, const char* identifier);
};
