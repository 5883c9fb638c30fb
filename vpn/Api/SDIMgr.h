#pragma once
// Follows the gateway's one-time-password ("SDI") token dialogue for the
// connection manager: recognises each page (main passcode page, next
// passcode, next token code, system-assigned PIN, new PIN, PIN choice),
// keeps the page state, relabels the password field to what the user must
// type, shows a system-assigned PIN as an alert and decides when a page can
// be answered without the user. Passcodes would come from a software token,
// which this platform never has, so those branches never run here.
//
// Connect thread only; no lock. The saved PIN is wiped before release.

#include <memory>
#include <string>

#include "Api/ISDIMgrCB.h"
#include "Api/UserPreferences.h"

class ConnectPromptInfo;
class CRSASecurIDSDI;
class CSWSofTokenIfc;
class PromptEntry;

class SDIMgr {
public:
    // Bits of reset.
    enum ResetFlags : unsigned int
    {
        Reset_TokenState = 0x1,  // challenge state, token type re-read
        Reset_SavedPin = 0x2,
        Reset_Cache = 0x4,  // cached user name and group
        Reset_SofToken = 0x8,
        Reset_All = 0xF
    };

    // Page state.
    enum SDIState : unsigned int
    {
        SDIState_None = 0,
        SDIState_Main = 1,
        SDIState_NextPasscode = 2,
        SDIState_NextTokencode = 3,
        SDIState_SystemPin = 4,
        SDIState_UserPin = 5,
        SDIState_PinChoice = 6
    };

    // RSA authentication mode from "RSASecurIDIntegration".
    enum RSAAuthMode : unsigned int
    {
        RSAAuthMode_Hardware = 0,
        RSAAuthMode_Software = 1,
        RSAAuthMode_Automatic = 2
    };

    explicit SDIMgr(ISDIMgrCB& client);
    virtual ~SDIMgr();
    SDIMgr(const SDIMgr&) = delete;
    SDIMgr& operator=(const SDIMgr&) = delete;

    // A page of a form without group list. retry: the gateway reported that
    // the previous answer failed. message is the screen's message (in/out).
    long ProcessPromptData(bool retry, const std::string& pageId, const std::string& authType,
                           const PromptEntry* userName, PromptEntry* password, std::string& message,
                           const ConnectPromptInfo& screen);
    // A form with a group list: the page is the token main page when the
    // selected group uses token authentication.
    long ProcessPromptData(bool retry, const PromptEntry& groupList, const PromptEntry* userName,
                           PromptEntry* password, std::string& message, const ConnectPromptInfo& screen);
    // The user answered a form with a group list.
    long UpdateSDIState(const PromptEntry& groupList);
    // The user's answers, before they are sent; fills passcodes from a
    // software token.
    long ProcessInputData(PromptEntry* password, const PromptEntry* pin, const PromptEntry* userName);
    void reset(unsigned int flags);

    bool IsRSATokenSoftwareAvailable() const;
    bool isSWActive() const { return m_sofTokenActive; }
    bool isSWEnabled() const { return false; }
    bool IsSWSofTokenSoftwareAvailable() const;
    // Asks the software token to stop waiting.
    void Cancel();

    // Answer the current page without asking the user; the connection
    // manager clears it once the reply is generated.
    bool isAutomaticResponse() const { return m_automaticResponse; }
    void clearAutomaticResponse() { m_automaticResponse = false; }
    bool isRSAChallengeActive() const { return m_rsaChallengeActive; }
    unsigned int getSDIState() const { return m_sdiState; }

    static bool isRSASoftwareTokenType(RSAAuthMode mode, UserPreferences& preferences);

    static const std::string sm_tstrMainPageID;
    static const std::string sm_tstrNextPasscodePageID;
    static const std::string sm_tstrNextTokencodePageID;
    static const std::string sm_tstrSyspinPageID;
    static const std::string sm_tstrUserpinPageID;
    static const std::string sm_tstrPinPageID;
    static const std::string sm_tstrSuccessPageID;
    static const std::string sm_tstrSDIAuthType;
    static const std::string sm_tstrSDIProxyAuthType;
    static const std::string sm_strSDIPinLabel;
    static const std::string sm_strSDINewPinLabel;
    static const std::string sm_strSDIVerifyPinLabel;
    static const std::string sm_strSDIPasscodeLabel;
    static const std::string sm_strSDITokencodeLabel;
    static const std::string sm_strSDIPinPasscodeLabel;
    static const std::string sm_strSDIPasscodePinLabel;
    static const std::string sm_strSDIAwaitingInputMsg;

private:
    // Holds the preference manager for one operation; reads and writes the
    // user's file one use at a time, each under the manager's lock.
    class PreferenceHold;

    long processFollowUpPage(const std::string& pageId, PromptEntry* password, std::string& message,
                             const ConnectPromptInfo& screen, PreferenceHold& hold);
    long processMainPage(bool retry, PromptEntry& password, std::string& message, PreferenceHold& hold);
    void readAuthMode();
    void logTokenType(const char* function, int line, PreferenceHold& hold) const;
    void notice(const std::string& text, MessageType type, bool confidential = false);
    // The user's notice for a passcode step, then the code into the field.
    long acquireCode(PromptEntry& password, bool next, bool passcode);

    ISDIMgrCB& m_clientIfc;
    RSAAuthMode m_rsaAuthMode;
    std::unique_ptr<CRSASecurIDSDI> m_rsaSecurID;
    std::unique_ptr<CSWSofTokenIfc> m_sofToken;
    SDITokenType m_initialTokenType;
    bool m_rsaChallengeActive;
    bool m_sofTokenActive;
    bool m_automaticResponse;
    bool m_followUpPageSeen;
    std::string m_savedPin;  // wiped
    unsigned int m_sdiState;
    std::string m_cachedUsername;
    std::string m_cachedGroup;
};
