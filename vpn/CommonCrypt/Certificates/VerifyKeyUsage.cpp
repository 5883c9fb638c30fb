/*
 * Checks a certificate's key-usage mask against a rule text of digits. Verify has parseKU turn the
 * text into a mask, one bit per element through AddUsageDigit, and then looks for required bits
 * the certificate lacks. A malformed element fails the whole rule instead of being skipped, and
 * nothing is kept between calls.
 */
#include "CommonCrypt/Certificates/VerifyKeyUsage.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/TokenParser.h"
#include "include/ResultCodes.h"

namespace {

// One rule element: a single digit 0 to 8.
bool AddUsageDigit(const std::string& element, unsigned long& mask)
{
    if (element.size() != 1 || element[0] < '0' || element[0] > '8') {
        return false;
    }
    int digit = element[0] - '0';
    // Digits 1 to 8 take bits 0 to 7, so 8 gives 0x80 and 6 gives 0x20; 0 has no place in the low
    // byte and takes the top bit of the second.
    mask |= digit == 0 ? 0x8000UL : (1UL << (digit - 1));
    return true;
}

}  // namespace

long CVerifyKeyUsage::parseKU(std::string text, unsigned long& mask)
{
    if (text.empty()) {
        APPLOG_DEBUG('E', "Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    mask = 0;
    TTokenParser<char> parser(text);
    std::string element;
    while (parser.NextToken(element, ",")) {
        if (!AddUsageDigit(element, mask)) {
            APPLOG_DEBUG('E', "Invalid key usage element '%s'", element.c_str());
            return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
        }
    }
    // The text after the last ',' (empty for a trailing ',') is the last element.
    parser.RestOfStr(element);
    if (!AddUsageDigit(element, mask)) {
        APPLOG_DEBUG('E', "Invalid key usage element '%s'", element.c_str());
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    }
    return 0;
}

long CVerifyKeyUsage::Verify(std::string requiredUsage, unsigned long certUsage)
{
    if (requiredUsage.empty()) {
        APPLOG_DEBUG('E', "Required Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certUsage == 0) {
        APPLOG_DEBUG('W', "No certificate Key Usage");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    unsigned long required = 0;
    long result = parseKU(requiredUsage, required);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CVerifyKeyUsage::parseKU", result);
        return result;
    }
    // For the rule "8,6" required is 0xA0: a certificate mask of 0x80 leaves 0x20 and fails, while
    // extra certificate bits are ignored.
    if ((required & ~certUsage) != 0) {
        APPLOG_DEBUG('W', "Key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    }
    return 0;
}
