#pragma once
// The signature check of a file before it is launched or loaded: is the file
// signed by an accepted signer, no earlier than a given time, under an
// expected name? Acceptance is only ever the result 0; any other result is a
// code of the verifier's own module and means "do not use this file".
//
// Verifiers keep no state between calls; calls come from the thread that
// launches the program.

#include <cstdint>
#include <list>
#include <string>

class IVerifyFileSignature {
public:
    virtual ~IVerifyFileSignature() = default;

    // signer, expectedName and version may be null. validFrom is seconds
    // since 1970: a signature older than that is refused.
    virtual long IsValid(const char* path, const char* signer, uint64_t validFrom, const char* expectedName,
                         const char* version) = 0;
    // Accepts the file when any signer of the list does (an empty list checks
    // without a signer test).
    virtual long IsValid(const char* path, const std::list<std::string>& signers, uint64_t validFrom,
                         const char* expectedName, const char* version) = 0;
    virtual long GetTimestamp(const char* path, uint64_t& timestamp) = 0;

protected:
    // A path for a log line: "(null)" for none.
    static const char* PathText(const char* path) { return path != nullptr ? path : "(null)"; }

    // The signer-list form for a verifier that judges one signer at a time:
    // an empty list is one check without a signer, otherwise each signer in
    // order until one is accepted; the result is that of the last check.
    long IsValidForAnySigner(const char* path, const std::list<std::string>& signers, uint64_t validFrom,
                             const char* expectedName, const char* version);
};
