#pragma once
// The SafeWord SofToken software, which this platform never has: the
// software always reports itself unavailable and asking it for a passcode
// always fails. Kept so that the token-prompt logic asks the same questions
// on every platform.

#include <string>

class CSWSofTokenIfc {
public:
    // result is always 0.
    explicit CSWSofTokenIfc(long& result);
    virtual ~CSWSofTokenIfc() = default;

    bool IsTokenSoftwareAvailable() const { return m_softwareAvailable; }
    // Always SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED.
    long GeneratePasscode(const std::string& pin, const std::string& challenge, std::string& passcode);

private:
    bool m_softwareAvailable;
};
