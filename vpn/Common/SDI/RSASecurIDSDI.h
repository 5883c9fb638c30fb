#pragma once
// The RSA SecurID software token, reached only through a table of ten
// library entry points. Nothing in this program locates or loads that
// library: the table stays empty, the library-available flag stays false,
// and every operation that needs the library fails with
// RSASECURIDSDI_ERROR_DLL_UNAVAILABLE. The calls a loaded library would
// receive, and in which order, are kept so that a build that supplies one
// has only to fill the table.
//
// Used on the connect thread; only the cancel flag is shared with other
// threads (under m_cancelLock). Codes and PIN are wiped before release.

#include <ctime>
#include <map>
#include <string>

#include "Common/Utility/ManualLock.h"

class CRSASecurIDSDI {
public:
    // result is always 0.
    explicit CRSASecurIDSDI(long& result);
    // Wipes codes and PIN, puts the token time back and stops the library.
    virtual ~CRSASecurIDSDI();
    CRSASecurIDSDI(const CRSASecurIDSDI&) = delete;
    CRSASecurIDSDI& operator=(const CRSASecurIDSDI&) = delete;

    bool IsTokenSoftwareAvailable() const { return m_libraryAvailable; }
    // New codes for the PIN; next: the next passcode is wanted, so the
    // token time is not reset. A code already handed out is never given
    // again (RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES).
    long GenerateCodes(const std::string& pin, bool next);
    // The passcode (passcode true) or the token code.
    long GetCode(bool passcode, std::string& code) const;
    // The next passcode or token code, waiting for the token to move on
    // when it has not yet.
    long GetNextCode(bool passcode, std::string& code);

    void RequestCancel();
    void ResetRequestCancel();
    bool isRequestCanceled();

    time_t getTokenTime() const;
    long setTokenTime(time_t tokenTime);
    long advanceTokenTime(unsigned int seconds);
    long resetTokenTime();
    long GetErrorInfo();

    long StartDLL();
    long StopDLL();
    long GetCodes();
    void SecureZeroCodes();
    void SecureZeroPIN();

private:
    // Entry points of the library; each returns non-zero for success.
    struct TokenError {
        long code;
        char text[256];
    };
    struct FunctionTable {
        int (*StartSoftID)();
        int (*StopSoftID)();
        int (*GetPRNInfo)(char* tokencode, char* nextTokencode);
        int (*AddPINtoPRN)(const char* pin, const char* tokencode, char* passcode);
        int (*OpenTokenService)(void** handle);
        int (*EnumToken)(void* handle, unsigned int* count, void* tokens, char* buffer, unsigned int* size);
        int (*GetPasscode)(void* handle, const char* pin, char* passcode, char* nextPasscode, char* tokencode,
                           char* nextTokencode);
        int (*GetTokenError)(void* handle, TokenError* error);
        int (*CloseTokenService)(void* handle);
        int (*SetTokenTime)(void* handle, time_t tokenTime);
    };
    static const size_t kCodeSize = 32;

    void logTokenError(const char* callee, char importance);
    // Forgets codes handed out more than 61 seconds ago.
    static void purgeUsedCodes(time_t now);
    static bool isUsed(const std::string& code);

    FunctionTable m_functions;
    std::string m_passcode;
    std::string m_nextPasscode;
    std::string m_tokencode;
    std::string m_nextTokencode;
    std::string m_pin;
    void* m_tokenService;
    TokenError m_tokenError;
    unsigned int m_tokenTimeOffset;
    time_t m_codesTokenTime;
    bool m_started;
    bool m_useTokenService;
    bool m_libraryAvailable;
    // Set by the thread that cancels the attempt, read by the connect thread.
    bool m_cancelRequested GUARDED_BY(m_cancelLock);
    CManualLock m_cancelLock;

    // Codes handed out, with the token time they were handed out at, for the
    // whole process. Connect thread only.
    static std::map<std::string, time_t> m_PasscodeMap;
};
