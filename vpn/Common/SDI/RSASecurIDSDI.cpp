/*
 * Obtains passcodes and token codes from an RSA SecurID software token through library function
 * pointers, and remembers which codes were handed out so that GenerateCodes can refuse them.
 * GetCodes is the one place that fetches: it starts the library, fills the four code members and
 * m_codesTokenTime, and stops the library again. GenerateCodes has to come first, since it stores
 * the PIN; GetCode and GetNextCode then work from those members. An offset lets the token time run
 * ahead of the clock, and the waiting loops end early once the cancel flag is set.
 */
#include "Common/SDI/RSASecurIDSDI.h"

#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

std::map<std::string, time_t> CRSASecurIDSDI::m_PasscodeMap;

namespace {

// A code stays "used" this long after it was handed out.
const time_t kUsedCodeLifetime = 61;
const unsigned int kEnumBufferSize = 6200;

// A NUL-terminated library output, wiped once copied.
void takeCode(char* buffer, size_t size, std::string& out)
{
    // The old value goes through Reset before the copy instead of being just overwritten, and
    // strnlen keeps the read inside the buffer should the library leave no terminator.
    SecureText::Reset(out);
    out.assign(buffer, strnlen(buffer, size));
    SecureWipe(buffer, size);
}

}  // namespace

CRSASecurIDSDI::CRSASecurIDSDI(long& result)
    : m_functions(),
      m_tokenService(nullptr),
      m_tokenError(),
      m_tokenTimeOffset(0),
      m_codesTokenTime(0),
      m_started(false),
      m_useTokenService(true),
      m_libraryAvailable(false),
      m_cancelRequested(false),
      m_cancelLock(500)
{
    result = 0;
}

CRSASecurIDSDI::~CRSASecurIDSDI()
{
    SecureZeroCodes();
    SecureZeroPIN();
    if (m_tokenTimeOffset != 0) {
        long rc = resetTokenTime();
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "CRSASecurIDSDI::resetTokenTime", rc);
        }
    }
    StopDLL();
}

void CRSASecurIDSDI::logTokenError(const char* callee, char importance)
{
    m_tokenError = TokenError();
    if (m_functions.GetTokenError != nullptr &&
        m_functions.GetTokenError(m_tokenService, &m_tokenError) != 0) {
        // The text is logged with %s, so its last byte is forced to a terminator in case the
        // library filled the whole array.
        m_tokenError.text[sizeof(m_tokenError.text) - 1] = '\0';
        APPLOG_RETURN_CODE_MSG(importance, callee, m_tokenError.code, "%s", m_tokenError.text);
    } else {
        APPLOG_DEBUG(importance, "%s failed; no error information from the token library.", callee);
    }
}

long CRSASecurIDSDI::StartDLL()
{
    if (m_started) {
        return 0;
    }
    if (!m_libraryAvailable) {
        return RSASECURIDSDI_ERROR_DLL_UNAVAILABLE;
    }
    if (!m_useTokenService) {
        int state = m_functions.StartSoftID();
        if (state != 1) {
            const char* text = state == 2   ? "SOFTID_CANNOTRUN"
                               : state == 3 ? "SOFTID_DEAD"
                               : state == 4 ? "SOFTID_ERROR"
                                            : "Unknown";
            APPLOG_RETURN_CODE_MSG('E', "StartSoftID", RSASECURIDSDI_ERROR_STARTSOFTID, "%s", text);
            return RSASECURIDSDI_ERROR_STARTSOFTID;
        }
        m_started = true;
        return 0;
    }
    if (m_functions.OpenTokenService(&m_tokenService) == 0) {
        logTokenError("OpenTokenService", 'E');
        return RSASECURIDSDI_ERROR_OPENTOKENSERVICE;
    }
    // Set before the token check, because StopDLL returns at once while the flag is false and the
    // failure paths below would then leave the service open.
    m_started = true;
    unsigned int count = 0;
    unsigned int size = kEnumBufferSize;
    std::string buffer(kEnumBufferSize, '\0');
    if (m_functions.EnumToken(m_tokenService, &count, nullptr, &buffer[0], &size) == 0) {
        logTokenError("EnumToken", 'E');
        StopDLL();
        return RSASECURIDSDI_ERROR_ENUMTOKEN;
    }
    if (count == 0) {
        APPLOG_RETURN_CODE('E', "EnumToken", RSASECURIDSDI_ERROR_NO_TOKENS);
        StopDLL();
        return RSASECURIDSDI_ERROR_NO_TOKENS;
    }
    return 0;
}

long CRSASecurIDSDI::StopDLL()
{
    if (!m_started) {
        return 0;
    }
    if (m_useTokenService) {
        if (m_functions.CloseTokenService(m_tokenService) == 0) {
            logTokenError("CloseTokenService", 'W');
        }
        m_tokenService = nullptr;
    } else if (m_functions.StopSoftID() == 0) {
        APPLOG_RETURN_CODE('W', "StopSoftID", RSASECURIDSDI_ERROR_STOPSOFTID);
    }
    m_started = false;
    return 0;
}

long CRSASecurIDSDI::GetCodes()
{
    SecureZeroCodes();
    long rc = StartDLL();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CRSASecurIDSDI::StartDLL", rc);
        return rc;
    }
    char passcode[kCodeSize] = {};
    char nextPasscode[kCodeSize] = {};
    char tokencode[kCodeSize] = {};
    char nextTokencode[kCodeSize] = {};
    // The token service returns all four codes in one call. Without it the token codes come first
    // and the PIN is then added to each; the first step that fails skips the rest.
    if (m_useTokenService) {
        if (m_functions.GetPasscode(m_tokenService, m_pin.c_str(), passcode, nextPasscode, tokencode,
                                    nextTokencode) == 0) {
            logTokenError("GetPasscode", 'E');
            rc = RSASECURIDSDI_ERROR_GETPASSCODE;
        }
    } else if (m_functions.GetPRNInfo(tokencode, nextTokencode) == 0) {
        rc = RSASECURIDSDI_ERROR_GETPRNINFO;
    } else if (m_functions.AddPINtoPRN(m_pin.c_str(), tokencode, passcode) == 0 ||
               m_functions.AddPINtoPRN(m_pin.c_str(), nextTokencode, nextPasscode) == 0) {
        rc = RSASECURIDSDI_ERROR_ADDPINTOPRN;
    }
    if (rc == 0) {
        m_codesTokenTime = getTokenTime();
    } else if (!m_useTokenService) {
        APPLOG_RETURN_CODE('E', "CRSASecurIDSDI::GetCodes", rc);
    }
    // Each buffer is copied (when the call worked) and always wiped.
    takeCode(passcode, sizeof(passcode), m_passcode);
    takeCode(nextPasscode, sizeof(nextPasscode), m_nextPasscode);
    takeCode(tokencode, sizeof(tokencode), m_tokencode);
    takeCode(nextTokencode, sizeof(nextTokencode), m_nextTokencode);
    if (rc != 0) {
        // A failure part way, such as in the second AddPINtoPRN, can leave some buffers filled, so
        // the members just copied are cleared and no partial set remains.
        SecureZeroCodes();
    }
    StopDLL();
    return rc;
}

void CRSASecurIDSDI::purgeUsedCodes(time_t now)
{
    for (auto it = m_PasscodeMap.begin(); it != m_PasscodeMap.end();) {
        // The stored time is token time, which may run ahead of the clock. A code stored as 1000
        // is still kept at 1061 and goes at 1062; one fetched at 1000 with an offset of 60 is
        // stored as 1060 and kept through 1121.
        if (it->second + kUsedCodeLifetime < now) {
            // The key is wiped just before its node goes; erasing by iterator
            // never compares it again.
            std::string& code = const_cast<std::string&>(it->first);
            SecureWipe(&code[0], code.size());
            it = m_PasscodeMap.erase(it);
        } else {
            ++it;
        }
    }
}

bool CRSASecurIDSDI::isUsed(const std::string& code) { return m_PasscodeMap.count(code) != 0; }

long CRSASecurIDSDI::GenerateCodes(const std::string& pin, bool next)
{
    SecureText::Reset(m_pin);
    // Kept in the object because GetNextCode calls GetCodes again while it polls, without being
    // given the PIN.
    m_pin = pin;
    purgeUsedCodes(time(nullptr));
    if (!next && m_tokenTimeOffset != 0) {
        resetTokenTime();
    }
    long rc = GetCodes();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CRSASecurIDSDI::GetCodes", rc);
        return rc;
    }
    const time_t first = m_codesTokenTime;
    bool advanced = true;
    // When the token time can be moved and the first fetch was at T, the next ones are at about
    // T+60, T+120 and T+180, where the limit of 130 ends the loop. Once a move fails, advanced
    // stays false and the loop polls each second until about T+130.
    while (isUsed(m_passcode) && m_codesTokenTime < first + 130 && !isRequestCanceled()) {
        // Move the token a minute on when the library allows it; otherwise
        // wait for the real token to move.
        if (advanced && setTokenTime(time(nullptr) + m_tokenTimeOffset + 60) == 0) {
            m_tokenTimeOffset += 60;
        } else {
            advanced = false;
            milliseconds_sleep(1000, false);
        }
        rc = GetCodes();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CRSASecurIDSDI::GetCodes", rc);
            return rc;
        }
    }
    // The loop ends on a fresh code, on the time limit or on a cancel; a cancel with the code
    // still used gives this same error, not one of its own.
    if (isUsed(m_passcode)) {
        APPLOG_RETURN_CODE('E', "CRSASecurIDSDI::GenerateCodes",
                           RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES);
        return RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES;
    }
    m_PasscodeMap[m_passcode] = m_codesTokenTime;
    return 0;
}

// Copies what the last GetCodes left, so the code is empty, still with result 0, before a first
// fetch or after a failed one.
long CRSASecurIDSDI::GetCode(bool passcode, std::string& code) const
{
    SecureText::Reset(code);
    code = passcode ? m_passcode : m_tokencode;
    return 0;
}

long CRSASecurIDSDI::GetNextCode(bool passcode, std::string& code)
{
    const std::string& current = passcode ? m_passcode : m_tokencode;
    const std::string& nextCode = passcode ? m_nextPasscode : m_nextTokencode;
    if (current != nextCode) {
        // The next code belongs to the following token minute, hence the extra 60 seconds, which
        // also keep it remembered that much longer.
        m_PasscodeMap[nextCode] = m_codesTokenTime + 60;
        SecureText::Reset(code);
        code = nextCode;
        return 0;
    }
    SecureString<std::string> first(nextCode);
    const time_t firstTime = m_codesTokenTime;
    // Polls every two seconds and gives up once the token time is more than 70 seconds past the
    // first, so after about 36 polls at most.
    while (nextCode == static_cast<std::string&>(first) && m_codesTokenTime <= firstTime + 70 &&
           !isRequestCanceled()) {
        milliseconds_sleep(2000, false);
        long rc = GetCodes();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CRSASecurIDSDI::GetCodes", rc);
            return rc;
        }
    }
    if (nextCode == static_cast<std::string&>(first)) {
        APPLOG_RETURN_CODE('E', "CRSASecurIDSDI::GetNextCode",
                           RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE);
        return RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE;
    }
    m_PasscodeMap[m_nextPasscode] = m_codesTokenTime + 60;
    SecureText::Reset(code);
    code = nextCode;
    return 0;
}

void CRSASecurIDSDI::RequestCancel()
{
    CManualLockGuard guard(m_cancelLock);
    // Stays set until ResetRequestCancel; meanwhile the waiting loops are not entered, and a
    // running one stops after its current pass.
    m_cancelRequested = true;
}

void CRSASecurIDSDI::ResetRequestCancel()
{
    CManualLockGuard guard(m_cancelLock);
    m_cancelRequested = false;
}

bool CRSASecurIDSDI::isRequestCanceled()
{
    CManualLockGuard guard(m_cancelLock);
    return m_cancelRequested;
}

time_t CRSASecurIDSDI::getTokenTime() const { return time(nullptr) + m_tokenTimeOffset; }

long CRSASecurIDSDI::setTokenTime(time_t tokenTime)
{
    if (!m_useTokenService) {
        return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    }
    long rc = StartDLL();
    if (rc != 0) {
        return rc;
    }
    if (m_functions.SetTokenTime(m_tokenService, tokenTime) == 0) {
        logTokenError("SetTokenTime", 'W');
        rc = RSASECURIDSDI_ERROR_SETTOKENTIME;
    }
    StopDLL();
    return rc;
}

long CRSASecurIDSDI::advanceTokenTime(unsigned int seconds)
{
    long rc = setTokenTime(time(nullptr) + seconds + m_tokenTimeOffset);
    // The offset follows only an accepted change, so that getTokenTime keeps matching the time the
    // library was given.
    if (rc == 0) {
        m_tokenTimeOffset += seconds;
    }
    return rc;
}

long CRSASecurIDSDI::resetTokenTime()
{
    if (m_tokenTimeOffset == 0) {
        return 0;
    }
    // Cleared before the library call, so getTokenTime follows the clock again whatever that call
    // returns.
    m_tokenTimeOffset = 0;
    return setTokenTime(time(nullptr));
}

long CRSASecurIDSDI::GetErrorInfo()
{
    if (!m_useTokenService) {
        return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    }
    m_tokenError = TokenError();
    // No StartDLL comes first here, so an empty function table is caught by this null check.
    if (m_functions.GetTokenError == nullptr ||
        m_functions.GetTokenError(m_tokenService, &m_tokenError) == 0) {
        m_tokenError = TokenError();
        APPLOG_RETURN_CODE('E', "GetTokenError", RSASECURIDSDI_ERROR_GETTOKENERROR);
        return RSASECURIDSDI_ERROR_GETTOKENERROR;
    }
    return 0;
}

void CRSASecurIDSDI::SecureZeroCodes()
{
    SecureText::Reset(m_passcode);
    SecureText::Reset(m_nextPasscode);
    SecureText::Reset(m_tokencode);
    SecureText::Reset(m_nextTokencode);
}

void CRSASecurIDSDI::SecureZeroPIN() { SecureText::Reset(m_pin); }
