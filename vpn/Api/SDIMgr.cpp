/*
 * Steers an RSA SecurID token login through the pages the gateway sends. Each page enters through
 * ProcessPromptData, which sets the dialogue state, relabels the password field and may decide to
 * answer without the user; ProcessInputData then turns the typed or remembered text into the value
 * to send, asking the token software for a code when a software token is in use. The two halves
 * share the dialogue state, the saved PIN and the token type, which is kept in the user's
 * preferences and so outlives a login. A follow-up page counts only after a main page or a token
 * group has started a challenge, and leaving token authentication sets the stored type to none and
 * clears the rest.
 */
#include "Api/SDIMgr.h"

#include <functional>

#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Common/Logging/AppLog.h"
#include "Common/SDI/RSASecurIDSDI.h"
#include "Common/SDI/SWSofTokenIfc.h"
#include "Common/Utility/SecureString.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

const std::string SDIMgr::sm_tstrMainPageID = "main";
const std::string SDIMgr::sm_tstrNextPasscodePageID = "next_passcode";
const std::string SDIMgr::sm_tstrNextTokencodePageID = "next_tokencode";
// Serves both as a page ID and as the name of the prompt entry that carries the assigned PIN on
// that page, so the two uses change together.
const std::string SDIMgr::sm_tstrSyspinPageID = "syspin";
const std::string SDIMgr::sm_tstrUserpinPageID = "userpin";
const std::string SDIMgr::sm_tstrPinPageID = "pin";
const std::string SDIMgr::sm_tstrSuccessPageID = "success";
// Both authentication types start the same token dialogue on the main page; any other type there
// ends it.
const std::string SDIMgr::sm_tstrSDIAuthType = "sdi";
const std::string SDIMgr::sm_tstrSDIProxyAuthType = "sdi-via-proxy";
// The labels are the English texts handed to the message catalogue, translated each time one is
// put on a prompt, so rewording one here also changes what is looked up.
const std::string SDIMgr::sm_strSDIPinLabel = "PIN:";
const std::string SDIMgr::sm_strSDINewPinLabel = "New PIN:";
const std::string SDIMgr::sm_strSDIVerifyPinLabel = "Verify PIN:";
const std::string SDIMgr::sm_strSDIPasscodeLabel = "Passcode:";
const std::string SDIMgr::sm_strSDITokencodeLabel = "Token code:";
const std::string SDIMgr::sm_strSDIPinPasscodeLabel = "PIN or Passcode:";
const std::string SDIMgr::sm_strSDIPasscodePinLabel = "Passcode or PIN:";
const std::string SDIMgr::sm_strSDIAwaitingInputMsg = "Awaiting user input.";

// A macro, so that the function and line logged are those of the place that uses it.
#define LOG_TOKEN_TYPE(hold) logTokenType(__FUNCTION__, __LINE__, (hold))

namespace {

std::string translate(const std::string& text)
{
    std::string out;
    MsgCatalog::getMessage(text.c_str(), out);
    return out;
}

// A value outside the enumeration falls out of the switch and is logged as "undefined".
const char* tokenTypeText(SDITokenType type)
{
    switch (type) {
        case SDITokenType_None:
            return "none";
        case SDITokenType_Hardware:
            return "hardware";
        case SDITokenType_Software:
            return "software";
    }
    return "undefined";
}

const char* authModeText(unsigned int mode)
{
    switch (mode) {
        case SDIMgr::RSAAuthMode_Hardware:
            return "hardware";
        case SDIMgr::RSAAuthMode_Software:
            return "software";
        case SDIMgr::RSAAuthMode_Automatic:
            return "automatic";
    }
    return "undefined";
}

// The answer belongs to the group currently selected in the list, so it changes with the user's
// selection.
bool isTokenGroup(const PromptEntry& groupList)
{
    return groupList.getGroupAttributes(groupList.getValue()).tokenAuthentication;
}

}  // namespace

// One acquisition of the preference manager for the span of an operation.
// The user's file is touched one use at a time, each under the manager's
// lock (a load may replace the file between uses), and only to copy a value
// in or out: notices and logging come after the lock is let go. A failure
// to reach the file is logged and, when asked for, told to the user.
class SDIMgr::PreferenceHold {
public:
    // Acquires the manager and reads the stored type once, so result() covers both steps. With
    // notify false the failure is only logged, which lets reset() run quietly inside an operation
    // that already reports its own hold.
    PreferenceHold(SDIMgr& owner, bool notify) : m_owner(owner)
    {
        if (!owner.m_clientIfc.acquirePreferenceMgr()) {
            // m_held stays false on this path, so the destructor does not release a manager that
            // was never acquired.
            m_result = PREFERENCEMGR_ERROR_NO_INSTANCE;
            APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", m_result);
            if (notify) {
                owner.notice("Unable to proceed. Unexpected error occurred.", MsgType_Error);
            }
            return;
        }
        m_held = true;
        // If this read fails the manager is still held; result() is non-zero, yet the destructor
        // must release it.
        m_result = owner.m_clientIfc.useUserPreferences(
            [this](UserPreferences& file) { m_tokenType = file.getSDITokenType(); });
        if (m_result != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::getParsedPreferenceFile", m_result);
            if (notify) {
                owner.notice("Unable to proceed. Unable to get preferences.", MsgType_Error);
            }
        }
    }
    // Releases on every way out of the operation, including the early returns of the callers.
    ~PreferenceHold()
    {
        if (m_held) {
            m_owner.m_clientIfc.releasePreferenceMgr();
        }
    }
    PreferenceHold(const PreferenceHold&) = delete;
    PreferenceHold& operator=(const PreferenceHold&) = delete;

    long result() const { return m_result; }

    // The rest only when result() is 0. The stored token type as it is now;
    // the last one read when the file cannot be reached.
    SDITokenType tokenType()
    {
        use([this](UserPreferences& file) { m_tokenType = file.getSDITokenType(); });
        return m_tokenType;
    }
    // The type is remembered even if the write to the file fails, so a later tokenType() that
    // cannot read the file returns the value set here, while one that can read it returns what is
    // stored.
    void setTokenType(SDITokenType type)
    {
        use([type](UserPreferences& file) { file.setSDITokenType(type); });
        m_tokenType = type;
    }
    // The decision is made inside the use, on the file itself. When the file cannot be reached the
    // action does not run and the answer is false, even in software mode.
    bool softwareTokenInUse(RSAAuthMode mode)
    {
        bool inUse = false;
        use([mode, &inUse](UserPreferences& file) { inUse = isRSASoftwareTokenType(mode, file); });
        return inUse;
    }

private:
    // Failures are logged and go no further: callers see only the default or remembered value they
    // started with.
    void use(const std::function<void(UserPreferences&)>& action)
    {
        long rc = m_owner.m_clientIfc.useUserPreferences(action);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::getParsedPreferenceFile", rc);
        }
    }

    SDIMgr& m_owner;
    // Kept apart from m_result, because the manager can be held although the preferences could not
    // be read.
    bool m_held = false;
    long m_result = 0;
    // The last type read; the hold lives on the stack of the thread running
    // the operation and each use runs there, so no lock of its own.
    SDITokenType m_tokenType = SDITokenType_None;
};

// Starts from the stored token type, then creates the two token interfaces. Either may fail
// without failing the object: its pointer is dropped and the matching availability check answers
// false from then on.
SDIMgr::SDIMgr(ISDIMgrCB& client)
    : m_clientIfc(client),
      m_rsaAuthMode(RSAAuthMode_Automatic),
      m_initialTokenType(SDITokenType_Hardware),
      m_rsaChallengeActive(false),
      m_sofTokenActive(false),
      m_automaticResponse(false),
      m_followUpPageSeen(false),
      m_sdiState(SDIState_None)
{
    // Runs before the token interfaces exist, which is why reset() checks m_rsaSecurID for null.
    // It also loads m_initialTokenType from the preferences.
    reset(Reset_All);

    long rc = 0;
    m_rsaSecurID.reset(new CRSASecurIDSDI(rc));
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CRSASecurIDSDI::CRSASecurIDSDI", rc);
        m_rsaSecurID.reset();
    }
    rc = 0;
    m_sofToken.reset(new CSWSofTokenIfc(rc));
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CSWSofTokenIfc::CSWSofTokenIfc", rc);
        m_sofToken.reset();
    }

    // Opened after the interfaces are created, since the check below needs to know whether the
    // token software is there. This hold notifies the user; the one inside reset() did not.
    PreferenceHold hold(*this, true);
    if (hold.result() != 0) {
        return;
    }
    // A software type stored by an earlier session is of no use without the token software, so
    // both the stored type and the initial type fall back to hardware.
    if (hold.tokenType() == SDITokenType_Software && !IsRSATokenSoftwareAvailable()) {
        APPLOG_DEBUG('I', "RSA Token software not available, resetting token type to default setting.");
        m_initialTokenType = SDITokenType_Hardware;
        hold.setTokenType(SDITokenType_Hardware);
        LOG_TOKEN_TYPE(hold);
    }
}

// The saved PIN is wiped explicitly, as a plain string destructor would leave its characters in
// freed memory.
SDIMgr::~SDIMgr() { SecureString<std::string>::Reset(m_savedPin); }

bool SDIMgr::IsRSATokenSoftwareAvailable() const
{
    return m_rsaSecurID != nullptr && m_rsaSecurID->IsTokenSoftwareAvailable();
}

bool SDIMgr::IsSWSofTokenSoftwareAvailable() const
{
    return m_sofToken != nullptr && m_sofToken->IsTokenSoftwareAvailable();
}

// Only passes the request on; the dialogue state stays as it is until reset() clears it and
// withdraws the request.
void SDIMgr::Cancel()
{
    if (m_rsaSecurID != nullptr) {
        m_rsaSecurID->RequestCancel();
    }
}

// Software mode is true whatever is stored, hardware mode is false whatever is stored, and
// automatic mode follows the stored type. It reads the file directly because it runs inside a
// hold's use.
bool SDIMgr::isRSASoftwareTokenType(RSAAuthMode mode, UserPreferences& preferences)
{
    return mode == RSAAuthMode_Software ||
           (mode == RSAAuthMode_Automatic && preferences.getSDITokenType() == SDITokenType_Software);
}

// Translates its text, so it suits the fixed English messages here; text from the gateway goes to
// the client interface directly.
void SDIMgr::notice(const std::string& text, MessageType type, bool confidential)
{
    m_clientIfc.notice(translate(text), type, false, false, false, confidential);
}

// Reads the stored type again through the hold, so the log shows the type as it is after any
// change just made, not the one the login began with.
void SDIMgr::logTokenType(const char* function, int line, PreferenceHold& hold) const
{
    APPLOG_DEBUG(
        'I',
        "Method invoked from:\n  Function %s\n  Line %d\nRSA Token Type is: \"%s\"\nRSA Authentication "
        "mode is: \"%s\".",
        function, line, tokenTypeText(hold.tokenType()), authModeText(m_rsaAuthMode));
}

// Automatic is set first and stands whenever the manager, the preference or a known value is
// lacking. Callers get a usable mode in every case and no error.
void SDIMgr::readAuthMode()
{
    m_rsaAuthMode = RSAAuthMode_Automatic;
    std::string mode;
    if (!m_clientIfc.acquirePreferenceMgr()) {
        return;
    }
    long rc = m_clientIfc.getPreferenceValue(RSASecurIDIntegration, mode);
    // Released before the result is looked at, so that no return leaves the manager held. The hold
    // of ProcessPromptData is still open around this pair.
    m_clientIfc.releasePreferenceMgr();
    if (rc != 0) {
        return;
    }
    if (mode == PreferenceBase::HardwareToken) {
        m_rsaAuthMode = RSAAuthMode_Hardware;
    } else if (mode == PreferenceBase::SoftwareToken) {
        m_rsaAuthMode = RSAAuthMode_Software;
    }
}

// Clears the parts chosen by the flag bits, each independently. Callers ending token
// authentication store SDITokenType_None first, because the token state part copies the stored
// type into m_initialTokenType; the other way round the old type would come back as the initial
// one.
void SDIMgr::reset(unsigned int flags)
{
    if ((flags & Reset_TokenState) != 0) {
        // A failure is logged by the hold; the rest is cleared all the same.
        PreferenceHold hold(*this, false);
        if (hold.result() == 0) {
            m_initialTokenType = hold.tokenType();
        }
        m_rsaChallengeActive = false;
        m_automaticResponse = false;
        m_followUpPageSeen = false;
        m_sdiState = SDIState_None;
        // Undoes the request made by Cancel(), so that it does not carry over into the next
        // dialogue.
        if (m_rsaSecurID != nullptr) {
            m_rsaSecurID->ResetRequestCancel();
        }
    }
    if ((flags & Reset_SavedPin) != 0) {
        SecureString<std::string>::Reset(m_savedPin);
    }
    if ((flags & Reset_Cache) != 0) {
        m_cachedUsername.clear();
        m_cachedGroup.clear();
    }
    if ((flags & Reset_SofToken) != 0) {
        m_sofTokenActive = false;
    }
}

// Handles one page from the gateway. The page handlers only decide whether an automatic answer is
// due; the answer itself is filled in at the end by ProcessInputData, the same path the user's own
// input takes. A non-zero return means that the page was not fully processed.
long SDIMgr::ProcessPromptData(bool retry, const std::string& pageId, const std::string& authType,
                               const PromptEntry* userName, PromptEntry* password, std::string& message,
                               const ConnectPromptInfo& screen)
{
    // Cleared first, so that a decision made for the previous page is not applied to this one.
    m_automaticResponse = false;
    PreferenceHold hold(*this, true);
    if (hold.result() != 0) {
        return hold.result();
    }
    // Remembered so that ProcessInputData can tell whether the user edited the name before
    // submitting.
    if (userName != nullptr) {
        m_cachedUsername = userName->getValue();
    }

    if (pageId == sm_tstrMainPageID) {
        if (authType == sm_tstrSDIAuthType || authType == sm_tstrSDIProxyAuthType) {
            APPLOG_DEBUG('I', "Processing initial RSA token challenge received from secure gateway.");
            if (password == nullptr) {
                APPLOG_RETURN_CODE('E', "SDIMgr::ProcessPromptData", SDIMGR_ERROR_BAD_PARAMETER);
                return SDIMGR_ERROR_BAD_PARAMETER;
            }
            long rc = processMainPage(retry, *password, message, hold);
            if (rc != 0) {
                return rc;
            }
        } else {
            // Must precede reset(), which reloads the initial type from the preferences.
            hold.setTokenType(SDITokenType_None);
            reset(Reset_All);
            APPLOG_DEBUG('I', "Authentication is not token based (OTP).\n%s", "");
        }
    } else if (m_rsaChallengeActive) {
        long rc = processFollowUpPage(pageId, password, message, screen, hold);
        if (rc != 0) {
            return rc;
        }
    } else {
        hold.setTokenType(SDITokenType_None);
        reset(Reset_All);
    }

    // The null PIN and user name are fine here: the user PIN page never sets the flag, and the
    // automatic path does not compare names.
    if (m_automaticResponse) {
        APPLOG_DEBUG('I', "Processing RSA response automatically without user input");
        long rc = ProcessInputData(password, nullptr, nullptr);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "SDIMgr::ProcessInputData", rc);
            return rc;
        }
    }
    return 0;
}

// A page after the token challenge: the next passcode or tokencode, the
// PIN pages and the end of the dialogue.
long SDIMgr::processFollowUpPage(const std::string& pageId, PromptEntry* password, std::string& message,
                                 const ConnectPromptInfo& screen, PreferenceHold& hold)
{
    // Getting past the main page shows that the first answer was not simply refused.
    // processMainPage therefore no longer takes a later retry as a sign of the wrong token type.
    m_followUpPageSeen = true;
    if (pageId == sm_tstrNextPasscodePageID || pageId == sm_tstrNextTokencodePageID) {
        const bool passcode = pageId == sm_tstrNextPasscodePageID;
        APPLOG_DEBUG('I', passcode ? "Processing RSA Next Passcode challenge"
                                   : "Processing RSA Next Tokencode challenge");
        m_sdiState = passcode ? SDIState_NextPasscode : SDIState_NextTokencode;
        if (password == nullptr) {
            APPLOG_RETURN_CODE('E', "SDIMgr::ProcessPromptData", SDIMGR_ERROR_BAD_PARAMETER);
            return SDIMGR_ERROR_BAD_PARAMETER;
        }
        // A software token can produce the next code by itself. With a hardware token the user has
        // to read it off, so only the label is set.
        if (hold.softwareTokenInUse(m_rsaAuthMode)) {
            m_automaticResponse = true;
        } else {
            password->setPromptLabel(translate(passcode ? sm_strSDIPasscodeLabel : sm_strSDITokencodeLabel));
        }
    } else if (pageId == sm_tstrSyspinPageID) {
        APPLOG_DEBUG('I', "Received RSA system assigned PIN");
        m_sdiState = SDIState_SystemPin;
        const PromptEntry* syspin = screen.getPromptEntry(sm_tstrSyspinPageID);
        // The PIN is kept only for a software token, where later calls to GenerateCodes need it.
        // The old one is wiped before the assignment, which might otherwise leave its characters
        // behind in memory.
        if (hold.softwareTokenInUse(m_rsaAuthMode) && syspin != nullptr) {
            SecureString<std::string>::Reset(m_savedPin);
            m_savedPin = syspin->getValue();
        }
        // The gateway's text, shown as it is and kept out of the log: it holds the PIN.
        m_clientIfc.notice(message, MsgType_Alert, false, false, false, true);
        // ProcessInputData has nothing to fill in for the system PIN state and returns 0 with the
        // password unchanged; the flag stays set afterwards.
        m_automaticResponse = true;
    } else if (pageId == sm_tstrUserpinPageID) {
        APPLOG_DEBUG('I', "RSA Request for user to create PIN");
        // No automatic answer: the PIN the user makes up arrives as the pin argument of
        // ProcessInputData.
        m_sdiState = SDIState_UserPin;
    } else if (pageId == sm_tstrPinPageID) {
        APPLOG_DEBUG('I', "RSA Request for user to choose to create PIN or be assigned PIN");
        m_sdiState = SDIState_PinChoice;
    } else if (pageId == sm_tstrSuccessPageID) {
        m_sdiState = SDIState_None;
    } else {
        // An unknown page is logged but not treated as an error. With the state set to none,
        // ProcessInputData leaves whatever the user types unchanged.
        APPLOG_DEBUG(
            'W',
            "Unknown RSA token authentication page ID \"%s\". Secure gateway is probably not properly "
            "configured for RSA token support via RADIUS.",
            pageId.c_str());
        m_sdiState = SDIState_None;
    }
    return 0;
}

// For screens that offer a group list: the selected group's attributes stand in for the page ID
// and authentication type.
long SDIMgr::ProcessPromptData(bool retry, const PromptEntry& groupList, const PromptEntry* userName,
                               PromptEntry* password, std::string& message, const ConnectPromptInfo& screen)
{
    // UpdateSDIState compares later selections with this value to see whether the group has
    // changed.
    m_cachedGroup = groupList.getValue();
    const bool token = isTokenGroup(groupList);
    long rc =
        ProcessPromptData(retry, token ? sm_tstrMainPageID : std::string(),
                          token ? sm_tstrSDIAuthType : std::string(), userName, password, message, screen);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SDIMgr::ProcessPromptData", rc);
    }
    return rc;
}

// Settles which token type this attempt uses and labels the field to match. In automatic mode one
// typed value is tried both ways. With hardware as the initial type, the first attempt sends the
// text as a passcode; if refused, the type flips to software and the same text is used as a PIN to
// generate a code. If that is refused too, the type returns to hardware and the user is asked
// again.
long SDIMgr::processMainPage(bool retry, PromptEntry& password, std::string& message, PreferenceHold& hold)
{
    readAuthMode();
    m_rsaChallengeActive = true;
    m_sdiState = SDIState_Main;

    // The flip below needs a real type to start from, so none becomes hardware in both places, and
    // the history of the earlier dialogue is dropped.
    if (m_initialTokenType == SDITokenType_None || hold.tokenType() == SDITokenType_None) {
        m_initialTokenType = SDITokenType_Hardware;
        hold.setTokenType(SDITokenType_Hardware);
        m_followUpPageSeen = false;
    }

    const bool available = IsRSATokenSoftwareAvailable();
    if (available) {
        if (m_rsaAuthMode == RSAAuthMode_Automatic) {
            // After a follow-up page a retry matches neither branch, so the type already in use is
            // kept.
            if (retry && !m_followUpPageSeen) {
                // A stored type that differs from the initial one means that the flip has already
                // been tried.
                if (hold.tokenType() != m_initialTokenType) {
                    APPLOG_DEBUG('I',
                                 "Automatic attempts of both RSA token types have failed. Reverting to the "
                                 "initial RSA token type.");
                    hold.setTokenType(m_initialTokenType);
                } else {
                    if (m_initialTokenType == SDITokenType_None) {
                        APPLOG_RETURN_CODE('E', "SDIMgr::processMainPage", SDIMGR_ERROR_UNEXPECTED);
                        return SDIMGR_ERROR_UNEXPECTED;
                    }
                    // Makes ProcessInputData reuse the saved text instead of waiting for the user.
                    m_automaticResponse = true;
                    APPLOG_DEBUG('I',
                                 "Initial RSA token type authentication attempt failed. Commencing automatic "
                                 "attempt at treating user input as the other RSA token type.");
                    hold.setTokenType(m_initialTokenType == SDITokenType_Hardware
                                                    ? SDITokenType_Software
                                                    : SDITokenType_Hardware);
                }
                LOG_TOKEN_TYPE(hold);
            } else if (!retry) {
                APPLOG_DEBUG('I',
                             "Commencing initial RSA token type authentication attempt for automatic mode.");
            }
        } else {
            // A fixed mode overrides the stored type, and there is no second attempt with the
            // other one.
            hold.setTokenType(m_rsaAuthMode == RSAAuthMode_Software ? SDITokenType_Software
                                                                              : SDITokenType_Hardware);
            LOG_TOKEN_TYPE(hold);
        }
    } else {
        APPLOG_DEBUG('I', "RSA Token software not available");
        LOG_TOKEN_TYPE(hold);
    }

    const std::string* label =
        hold.softwareTokenInUse(m_rsaAuthMode) ? &sm_strSDIPinLabel : &sm_strSDIPasscodeLabel;
    // In automatic mode either kind of input is accepted, and the label names the likelier one
    // first: "PIN or Passcode:" for a stored software type, "Passcode or PIN:" for hardware.
    if (available && m_rsaAuthMode == RSAAuthMode_Automatic) {
        label = hold.tokenType() == SDITokenType_Software ? &sm_strSDIPinPasscodeLabel
                                                                       : &sm_strSDIPasscodePinLabel;
    }
    password.setPromptLabel(translate(*label));
    // On a retry the caller's message is left as it came.
    if (!retry) {
        message = translate(sm_strSDIAwaitingInputMsg);
    }
    return 0;
}

// Follows a change of group on the screen before anything is submitted. Selecting the cached group
// again during an active challenge keeps the token type, including one reached by the automatic
// flip.
long SDIMgr::UpdateSDIState(const PromptEntry& groupList)
{
    PreferenceHold hold(*this, true);
    if (hold.result() != 0) {
        return hold.result();
    }
    if (!isTokenGroup(groupList)) {
        hold.setTokenType(SDITokenType_None);
        // Tested before reset(), which overwrites m_initialTokenType with the none just stored.
        if (m_initialTokenType != SDITokenType_None) {
            APPLOG_DEBUG('I', "Group selection does not use RSA token authentication");
        }
        // While the SofToken is active its flag survives, though the PIN, the cache and the token
        // state are still cleared.
        reset(m_sofTokenActive ? (Reset_All & ~Reset_SofToken) : Reset_All);
        return 0;
    }
    if (!(m_rsaChallengeActive && groupList.getValue() == m_cachedGroup)) {
        APPLOG_DEBUG('I', "Group selection has been changed, resetting token type to default setting");
        m_initialTokenType = SDITokenType_Hardware;
        hold.setTokenType(SDITokenType_Hardware);
        LOG_TOKEN_TYPE(hold);
        m_followUpPageSeen = false;
        m_rsaChallengeActive = true;
    }
    m_sdiState = SDIState_Main;
    return 0;
}

// Gets a code from the token software and puts it in password, which stays untouched on failure.
// The caller must have checked that the software is available, as m_rsaSecurID is used without a
// null check. The passcode argument matters only when next is true.
long SDIMgr::acquireCode(PromptEntry& password, bool next, bool passcode)
{
    struct Texts {
        const char* log;
        const char* waiting;
        const char* failure;
    };
    static const Texts kFirst = {"Acquiring RSA software token passcode", "Acquiring passcode. Please wait.",
                                 "Passcode failure.  Please try again in 60 seconds."};
    static const Texts kNextPasscode = {"Acquiring next RSA software token passcode",
                                        "Acquiring next passcode. Please wait.",
                                        "Next passcode failure.  Please try again in 60 seconds."};
    static const Texts kNextTokencode = {"Acquiring next RSA software token tokencode",
                                         "Acquiring next token code. Please wait.",
                                         "Next token code failure.  Please try again in 60 seconds."};
    const Texts& texts = !next ? kFirst : passcode ? kNextPasscode : kNextTokencode;

    APPLOG_DEBUG('I', "%s", texts.log);
    notice(texts.waiting, MsgType_Info);
    SecureString<std::string> code;
    std::string& codeText = code;
    long rc = 0;
    if (!next) {
        rc = m_rsaSecurID->GenerateCodes(m_savedPin, false);
        if (rc == 0) {
            rc = m_rsaSecurID->GetCode(true, codeText);
        }
    } else {
        // A next passcode is generated from the saved PIN, whereas a next tokencode goes straight
        // to GetNextCode without it; rc is still 0 then, so the check below lets it through.
        if (passcode) {
            rc = m_rsaSecurID->GenerateCodes(m_savedPin, true);
        }
        if (rc == 0) {
            rc = m_rsaSecurID->GetNextCode(passcode, codeText);
        }
    }
    if (rc != 0) {
        notice(texts.failure, MsgType_Error);
        APPLOG_RETURN_CODE('E', "CRSASecurIDSDI", rc);
        return rc;
    }
    notice("Validating credentials.", MsgType_Info);
    password.setValue(codeText);
    return 0;
}

// Turns input into the value to send, for the user's answers and for automatic ones. A hardware
// passcode stays as typed; with a software token the typed PIN is replaced by a generated code. If
// the hold fails, rc is non-zero and every branch below is skipped.
long SDIMgr::ProcessInputData(PromptEntry* password, const PromptEntry* pin, const PromptEntry* userName)
{
    long rc = 0;
    {
        // The inner block ends the hold before the result is dealt with.
        PreferenceHold hold(*this, true);
        rc = hold.result();
        if (rc == 0 && !m_rsaChallengeActive) {
            hold.setTokenType(SDITokenType_None);
            reset(Reset_All);
            return 0;
        }
        // Without token software, or on a page that takes no code or new PIN, the input already is
        // the answer. This check also guarantees the non-null m_rsaSecurID that acquireCode relies
        // on.
        if (rc == 0 && (!IsRSATokenSoftwareAvailable() ||
                        (m_sdiState != SDIState_Main && m_sdiState != SDIState_NextPasscode &&
                         m_sdiState != SDIState_NextTokencode && m_sdiState != SDIState_UserPin))) {
            return 0;
        }
        if (rc == 0 && m_sdiState == SDIState_UserPin) {
            if (pin == nullptr) {
                rc = SDIMGR_ERROR_BAD_PARAMETER;
            } else {
                // The new PIN is saved for the codes that follow; the password entry is not needed
                // and may be null here.
                SecureString<std::string>::Reset(m_savedPin);
                m_savedPin = pin->getValue();
            }
        } else if (rc == 0 && password == nullptr) {
            rc = SDIMGR_ERROR_BAD_PARAMETER;
        } else if (rc == 0 && m_sdiState == SDIState_Main) {
            if (!m_automaticResponse) {
                // Another user may have another kind of token, so what was learned for the
                // previous name is dropped. A null userName skips the comparison.
                if (userName != nullptr && userName->getValue() != m_cachedUsername) {
                    APPLOG_DEBUG('I', "Username has been changed, resetting token type to default setting");
                    m_initialTokenType = SDITokenType_Hardware;
                    hold.setTokenType(SDITokenType_Hardware);
                    LOG_TOKEN_TYPE(hold);
                    m_followUpPageSeen = false;
                }
                // Saved whether it is a PIN or a passcode, since a refused attempt may be repeated
                // with the same text read as the other type.
                SecureString<std::string>::Reset(m_savedPin);
                m_savedPin = password->getValue();
            } else {
                APPLOG_DEBUG('I',
                             "Populating password response value with cached value for automatic response.");
                // After a flip from software to hardware this is the final value. After a flip
                // from hardware to software, acquireCode below replaces it with a generated code.
                password->setValue(m_savedPin);
            }
            if (hold.softwareTokenInUse(m_rsaAuthMode)) {
                rc = acquireCode(*password, false, true);
            }
        } else if (rc == 0 && hold.softwareTokenInUse(m_rsaAuthMode)) {
            rc = acquireCode(*password, true, m_sdiState == SDIState_NextPasscode);
        }
    }
    if (rc != 0) {
        // Other failures have already been logged by the hold or by acquireCode.
        if (rc == SDIMGR_ERROR_BAD_PARAMETER) {
            APPLOG_RETURN_CODE('E', "SDIMgr::ProcessInputData", rc);
        }
        // A failed attempt must not remain marked as answered automatically.
        m_automaticResponse = false;
    }
    return rc;
}
