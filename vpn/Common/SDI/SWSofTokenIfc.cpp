/*
 * Stub whose construction succeeds while every passcode request fails, leaving the output string
 * untouched.
 */
#include "Common/SDI/SWSofTokenIfc.h"

#include "include/ResultCodes.h"

CSWSofTokenIfc::CSWSofTokenIfc(long& result) : m_softwareAvailable(false) { result = 0; }

long CSWSofTokenIfc::GeneratePasscode(const std::string&, const std::string&, std::string&)
{
    return SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED;
}
