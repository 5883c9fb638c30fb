#pragma once
// Tests a certificate's key-usage mask against a rule text of comma-separated
// digits (0 decipherOnly, 1 encipherOnly ... 8 digitalSignature). The mask's
// low byte is the first byte of the key-usage bit string, its second byte the
// second. Stateless; any thread may call it.

#include <string>

class CVerifyKeyUsage {
public:
    // 0 when the mask holds every required usage; BAD_PARAMETER for an empty
    // text, VERIFY_KEYUSAGE_NOT_FOUND for a zero mask (before the text is
    // read), VERIFY_KEYUSAGE_FAILED for a malformed text or a missing usage.
    static long Verify(std::string requiredUsage, unsigned long certUsage);

    // The mask a rule text asks for.
    static long parseKU(std::string text, unsigned long& mask);
};
