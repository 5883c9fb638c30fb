/*
 * Feeds SDIMgr login pages, group choices and preference failures through a fake host, then checks
 * the state, prompt labels, messages and stored token type that result. Control runs both ways: a
 * test hands a page or group list to the manager, which calls back into SdiHost for preferences
 * and notices, and the test reads both sides afterwards. The manager keeps its challenge between
 * calls, so a follow-up page such as "next_passcode" has its effect on state and label only after
 * a "main" page with a token auth type. The last two tests need no manager: one checks the token
 * software classes, the other the copying of answers between two screens.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/SDI/RSASecurIDSDI.h"
#include "Common/SDI/SWSofTokenIfc.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

// Holds what the tests check of a notice() call; the three unnamed flags of that call are not
// kept.
struct SdiNotice {
    std::string text;
    MessageType type;
    bool confidential;
};

// Stands for the API core and the preference manager, which are built
// later: a real user preference file (no storage path, so nothing is read
// or written) and a table of effective preference values.
class SdiHost : public ISDIMgrCB {
public:
    SdiHost() : preferences(PreferenceScope_User, std::vector<bool>(6, false), "") {}

    // Appends in call order and is never emptied, so a test's count and indexes cover all notices
    // since its start.
    void notice(const std::string& text, MessageType type, bool, bool, bool, bool confidential) override
    {
        // The client never runs under the preference manager's lock.
        EXPECT_FALSE(fileInUse) << text;
        notices.push_back({text, type, confidential});
    }
    // A refused acquire adds no hold, so the caller must not release after it: that would take the
    // count to -1 and fail the check in TearDown.
    bool acquirePreferenceMgr() override
    {
        if (!managerExists) {
            return false;
        }
        ++holds;
        return true;
    }
    void releasePreferenceMgr() override { --holds; }
    // Needs a hold from acquirePreferenceMgr(). With a non-zero fileResult the callback does not
    // run and the code is returned unchanged, so the preferences stay as they were. The fileInUse
    // flag is up just while the callback runs, which lets notice() catch a call made from inside
    // it.
    long useUserPreferences(const std::function<void(UserPreferences&)>& use) override
    {
        EXPECT_GT(holds, 0);
        if (fileResult == 0) {
            fileInUse = true;
            use(preferences);
            fileInUse = false;
        }
        return fileResult;
    }
    // An id missing from the table stands for a preference that cannot be read; value is then left
    // untouched.
    long getPreferenceValue(PreferenceId id, std::string& value) override
    {
        auto found = values.find(id);
        if (found == values.end()) {
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        value = found->second;
        return 0;
    }

    UserPreferences preferences;
    std::map<PreferenceId, std::string> values;
    std::vector<SdiNotice> notices;
    bool managerExists = true;
    long fileResult = 0;
    // Acquires minus releases. It must be back at zero after the manager is gone, on failure paths
    // too.
    int holds = 0;
    bool fileInUse = false;
};

// Gives every test a fresh manager, host and login screen. Calls within one test share them, so
// challenge state, stored token type and labels carry over from one step to the next.
class SDIMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_screen.addPromptEntry(new PromptEntry("username", "Username:", Prompt_Input, "alice"));
        m_screen.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password));
        m_mgr = std::make_unique<SDIMgr>(m_host);
    }
    void TearDown() override
    {
        // The manager goes first, so that a hold given back during its destruction is still
        // counted.
        m_mgr.reset();
        EXPECT_EQ(m_host.holds, 0);
    }
    PromptEntry* password() { return m_screen.getPromptEntry("password"); }
    // Sends one page by its id. The manager may rewrite m_message and the password label in place,
    // so both are read back after the call. The retry flag comes last here but first in
    // ProcessPromptData.
    long page(const std::string& id, const std::string& authType = "", bool retry = false)
    {
        return m_mgr->ProcessPromptData(retry, id, authType, m_screen.getPromptEntry("username"), password(),
                                        m_message, m_screen);
    }
    // A group list whose "Tokens" and "Tokens2" groups use token authentication.
    static PromptEntry groupList(const std::string& selected)
    {
        PromptEntry groups("group_list", "Group:", Prompt_Combo, selected,
                           {{"Tokens", "tok"}, {"Tokens2", "tok2"}, {"Plain", "plain"}});
        // Attributes are keyed by the first text of each choice, "Tokens" and not "tok", the same
        // text the selection is given in.
        PromptEntryBase::GroupAttributeMap attributes;
        attributes["Tokens"].tokenAuthentication = true;
        attributes["Tokens2"].tokenAuthentication = true;
        attributes["Plain"].tokenAuthentication = false;
        groups.setGroupAttributeMap(attributes);
        return groups;
    }

    // Declared first, so it is in place before the manager is built and outlives it.
    ScopedLogCapture m_log;
    SdiHost m_host;
    ConnectPromptInfo m_screen{""};
    std::string m_message = "from the gateway";
    std::unique_ptr<SDIMgr> m_mgr;
};

}  // namespace

// The mode decides the label first; the stored type counts only where the mode leaves it open.
// "HardwareToken" gives "Passcode:" even with a software type stored, while "Automatic" follows
// the stored type. The match is case-sensitive: with a software type stored, "hardwaretoken" gives
// "PIN:" where "HardwareToken" gives "Passcode:".
TEST_F(SDIMgrTest, MainTokenPageRelabelsByModeAndAsksTheUser)
{
    struct Case {
        const char* mode;  // null: the preference cannot be read
        SDITokenType stored;
        const char* label;
    };
    const Case cases[] = {
        {"HardwareToken", SDITokenType_Hardware, "Passcode:"},
        {"HardwareToken", SDITokenType_Software, "Passcode:"},
        {"SoftwareToken", SDITokenType_Hardware, "PIN:"},
        {"Automatic", SDITokenType_Software, "PIN:"},
        {"Automatic", SDITokenType_Hardware, "Passcode:"},
        {nullptr, SDITokenType_Software, "PIN:"},
        {"hardwaretoken", SDITokenType_Software, "PIN:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode != nullptr ? c.mode : "(unreadable)");
        // The host lives through all rows; without this the unreadable row would still find
        // "Automatic" from the row before it.
        m_host.values.erase(RSASecurIDIntegration);
        if (c.mode != nullptr) {
            m_host.values[RSASecurIDIntegration] = c.mode;
        }
        // Set once for both auth types and the retry, so the "Automatic" rows also show that a
        // main page leaves the type that decides the label in place.
        m_host.preferences.setSDITokenType(c.stored);
        m_message = "from the gateway";
        for (const char* authType : {"sdi", "sdi-via-proxy"}) {
            ASSERT_EQ(page("main", authType), 0);
            EXPECT_EQ(m_mgr->getSDIState(), SDIMgr::SDIState_Main);
            EXPECT_TRUE(m_mgr->isRSAChallengeActive());
            EXPECT_FALSE(m_mgr->isAutomaticResponse());
            EXPECT_EQ(password()->getPromptLabel(), c.label);
            EXPECT_EQ(m_message, "Awaiting user input.");
        }
        // A retry keeps the gateway's message.
        m_message = "Wrong passcode";
        ASSERT_EQ(page("main", "sdi", true), 0);
        EXPECT_EQ(m_message, "Wrong passcode");
    }
    EXPECT_TRUE(m_log.logger().Contains("RSA Token software not available"));
    // Missing token software is logged, not told to the user.
    EXPECT_TRUE(m_host.notices.empty());
    EXPECT_FALSE(m_mgr->IsRSATokenSoftwareAvailable());
    EXPECT_FALSE(m_mgr->IsSWSofTokenSoftwareAvailable());
}

// A label of "Password:" in the table means that the page leaves the field alone. Ids are compared
// case-sensitively: "Next_Passcode" is logged as unknown and leaves no state, yet the call still
// returns 0.
TEST_F(SDIMgrTest, FollowUpPagesDuringAChallenge)
{
    struct Case {
        const char* id;
        unsigned int state;
        const char* label;
    };
    const Case cases[] = {
        {"next_passcode", SDIMgr::SDIState_NextPasscode, "Passcode:"},
        {"next_tokencode", SDIMgr::SDIState_NextTokencode, "Token code:"},
        {"userpin", SDIMgr::SDIState_UserPin, "Password:"},
        {"pin", SDIMgr::SDIState_PinChoice, "Password:"},
        {"success", SDIMgr::SDIState_None, "Password:"},
        {"Next_Passcode", SDIMgr::SDIState_None, "Password:"},
    };
    m_host.values[RSASecurIDIntegration] = "HardwareToken";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Opens the challenge anew for each row, because rows such as "success" leave the state at
        // none.
        ASSERT_EQ(page("main", "sdi"), 0);
        // The main page has just set "Passcode:". Without this reset the "next_passcode" row would
        // pass even if its page relabelled nothing, and the rows expecting "Password:" would fail.
        password()->setPromptLabel("Password:");
        ASSERT_EQ(page(c.id), 0);
        EXPECT_EQ(m_mgr->getSDIState(), c.state);
        EXPECT_EQ(password()->getPromptLabel(), c.label);
        EXPECT_FALSE(m_mgr->isAutomaticResponse());
    }
    EXPECT_TRUE(m_log.logger().Contains("Unknown RSA token authentication page ID \"Next_Passcode\""));

    // A follow-up page that needs the password field fails without one.
    ASSERT_EQ(page("main", "sdi"), 0);
    EXPECT_EQ(m_mgr->ProcessPromptData(false, "next_tokencode", "", nullptr, nullptr, m_message, m_screen),
              SDIMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_mgr->ProcessPromptData(false, "main", "sdi", nullptr, nullptr, m_message, m_screen),
              SDIMGR_ERROR_BAD_PARAMETER);
}

TEST_F(SDIMgrTest, SystemPinIsShownAsAConfidentialAlertAndAnsweredAutomatically)
{
    // No integration mode is in the table here, and the main page still succeeds: an unreadable
    // mode is not an error.
    ASSERT_EQ(page("main", "sdi"), 0);
    // The gateway's text goes out as it is, never as a format.
    m_message = "Your new PIN is 81%s%n%d";
    ASSERT_EQ(page("syspin"), 0);
    EXPECT_EQ(m_mgr->getSDIState(), SDIMgr::SDIState_SystemPin);
    // The flag tells the caller that this page needs no typing by the user; it is lowered through
    // clearAutomaticResponse().
    EXPECT_TRUE(m_mgr->isAutomaticResponse());
    ASSERT_EQ(m_host.notices.size(), 1u);
    EXPECT_EQ(m_host.notices[0].text, "Your new PIN is 81%s%n%d");
    EXPECT_EQ(m_host.notices[0].type, MsgType_Alert);
    EXPECT_TRUE(m_host.notices[0].confidential);
    m_mgr->clearAutomaticResponse();
    EXPECT_FALSE(m_mgr->isAutomaticResponse());
}

TEST_F(SDIMgrTest, PagesOutsideAChallengeOnlyClearTheTokenType)
{
    // Starts from a type other than none, so that the clearing shows as a real change.
    m_host.preferences.setSDITokenType(SDITokenType_Hardware);
    password()->setPromptLabel("Password:");
    ASSERT_EQ(page("next_passcode"), 0);
    EXPECT_EQ(m_host.preferences.getSDITokenType(), SDITokenType_None);
    EXPECT_FALSE(m_mgr->isRSAChallengeActive());
    EXPECT_EQ(m_mgr->getSDIState(), SDIMgr::SDIState_None);
    EXPECT_EQ(password()->getPromptLabel(), "Password:");

    // A main page that is not token based ends a running challenge.
    ASSERT_EQ(page("main", "sdi"), 0);
    // The page id alone does not make a token page: "main" starts a challenge with "sdi" and ends
    // it with "password".
    ASSERT_EQ(page("main", "password"), 0);
    EXPECT_FALSE(m_mgr->isRSAChallengeActive());
    EXPECT_EQ(m_host.preferences.getSDITokenType(), SDITokenType_None);
    EXPECT_TRUE(m_log.logger().Contains("Authentication is not token based (OTP)."));

    // Answers without a challenge change nothing else.
    m_host.preferences.setSDITokenType(SDITokenType_Hardware);
    EXPECT_EQ(m_mgr->ProcessInputData(password(), nullptr, nullptr), 0);
    EXPECT_EQ(m_host.preferences.getSDITokenType(), SDITokenType_None);
}

TEST_F(SDIMgrTest, GroupChoiceDecidesTheTokenDialogue)
{
    PromptEntry tokens = groupList("Tokens");
    // This overload takes the group list in place of a page id and auth type; the selected group's
    // tokenAuthentication attribute decides.
    ASSERT_EQ(m_mgr->ProcessPromptData(false, tokens, nullptr, password(), m_message, m_screen), 0);
    EXPECT_TRUE(m_mgr->isRSAChallengeActive());
    EXPECT_EQ(m_mgr->getSDIState(), SDIMgr::SDIState_Main);

    // The same group after a follow-up page goes back to the main page, type kept.
    ASSERT_EQ(page("next_passcode"), 0);
    // Software is stored on purpose: a reset would write hardware, so this value tells "type kept"
    // for the same group from "type reset" for "Tokens2" below.
    m_host.preferences.setSDITokenType(SDITokenType_Software);
    ASSERT_EQ(m_mgr->UpdateSDIState(tokens), 0);
    EXPECT_EQ(m_mgr->getSDIState(), SDIMgr::SDIState_Main);
    EXPECT_EQ(m_host.preferences.getSDITokenType(), SDITokenType_Software);

    // Another token group resets the stored type to hardware.
    ASSERT_EQ(m_mgr->UpdateSDIState(groupList("Tokens2")), 0);
    EXPECT_EQ(m_host.preferences.getSDITokenType(), SDITokenType_Hardware);
    EXPECT_TRUE(m_mgr->isRSAChallengeActive());
    EXPECT_TRUE(m_log.logger().Contains("Group selection has been changed"));

    // A group without tokens ends it.
    ASSERT_EQ(m_mgr->UpdateSDIState(groupList("Plain")), 0);
    EXPECT_FALSE(m_mgr->isRSAChallengeActive());
    EXPECT_EQ(m_host.preferences.getSDITokenType(), SDITokenType_None);
    EXPECT_TRUE(m_log.logger().Contains("Group selection does not use RSA token authentication"));

    // A form whose selected group has no tokens is no token page.
    ASSERT_EQ(m_mgr->ProcessPromptData(false, groupList("Plain"), nullptr, password(), m_message, m_screen),
              0);
    EXPECT_FALSE(m_mgr->isRSAChallengeActive());
}

TEST_F(SDIMgrTest, PreferenceFailuresAreToldToTheUserAndReturned)
{
    m_host.managerExists = false;
    // Without a manager the call ends before any hold is taken, and the error code is specific to
    // that case.
    EXPECT_EQ(page("main", "sdi"), PREFERENCEMGR_ERROR_NO_INSTANCE);
    m_host.managerExists = true;
    // Now the acquire succeeds but the file access fails. The host's code must come back
    // unchanged, and the hold must still be released, which TearDown checks.
    m_host.fileResult = PREFERENCEMGR_ERROR_BAD_PARAMETER;
    EXPECT_EQ(m_mgr->UpdateSDIState(groupList("Tokens")), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_mgr->ProcessInputData(password(), nullptr, nullptr), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    // One notice for each of the three failed calls, so a failure is neither passed over nor
    // reported twice.
    ASSERT_EQ(m_host.notices.size(), 3u);
    EXPECT_EQ(m_host.notices[0].text, "Unable to proceed. Unexpected error occurred.");
    EXPECT_EQ(m_host.notices[1].text, "Unable to proceed. Unable to get preferences.");
    for (const SdiNotice& notice : m_host.notices) {
        EXPECT_EQ(notice.type, MsgType_Error);
        EXPECT_FALSE(notice.confidential);
    }
    // Put back so that TearDown destroys the manager with a working host.
    m_host.fileResult = 0;
}

TEST_F(SDIMgrTest, NoTokenSoftwareOnThisPlatform)
{
    // Starts at -1 so that a zero afterwards proves the constructor wrote its result.
    long rc = -1;
    CRSASecurIDSDI token(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(token.IsTokenSoftwareAvailable());
    EXPECT_EQ(token.GenerateCodes("1234", false), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    EXPECT_EQ(token.StartDLL(), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    EXPECT_EQ(token.setTokenTime(0), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    EXPECT_EQ(token.advanceTokenTime(60), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    // GetCode reports success even without token software, so its return value alone does not mean
    // there is a code. The old text shows that the output is overwritten.
    std::string code = "stale";
    EXPECT_EQ(token.GetCode(true, code), 0);
    EXPECT_EQ(code, "");
    // The cancel request is a plain flag that works without the token software and stays up until
    // it is reset.
    token.RequestCancel();
    EXPECT_TRUE(token.isRequestCanceled());
    token.ResetRequestCancel();
    EXPECT_FALSE(token.isRequestCanceled());

    rc = -1;
    CSWSofTokenIfc sofToken(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(sofToken.IsTokenSoftwareAvailable());
    std::string passcode;
    EXPECT_EQ(sofToken.GeneratePasscode("1", "2", passcode), SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED);
}

// Entries are matched by name, and the third argument says whether fields missing in the target
// are added. The password is left out because of its name, not its type: here it is a Prompt_Input
// entry, while "secondary_password" is masked and is copied.
TEST(ConnectMgrSDI, CopiesAnswersButNeverThePassword)
{
    ConnectPromptInfo source("");
    source.addPromptEntry(new PromptEntry("username", "User:", Prompt_Input, "alice"));
    source.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Input, "secret"));
    source.addPromptEntry(new PromptEntry("secondary_password", "Second:", Prompt_Password, "second"));
    source.addPromptEntry(new PromptEntry("answer", "Answer:", Prompt_Password, "hidden"));
    source.addPromptEntry(
        new PromptEntry("group_list", "Group:", Prompt_Combo, "A", {{"A", "a"}, {"B", "b"}}));
    source.addPromptEntry(new PromptEntry("banner", "Banner", Prompt_Banner, "text"));

    ConnectPromptInfo scratch("");
    scratch.addPromptEntry(new PromptEntry("username", "Name:", Prompt_Input, "old"));
    CertSsoTestAccess::copySDIAttributes(source, scratch, true);
    std::list<std::string> names;
    scratch.getListPromptNames(names);
    // "answer" has the same type as "secondary_password" but is not carried over, and neither is
    // the banner.
    EXPECT_EQ(names, (std::list<std::string>{"username", "secondary_password", "group_list"}));
    EXPECT_EQ(scratch.getPromptEntry("username")->getValue(), "alice");
    // A field the target already had takes the new value but keeps its own label, "Name:" rather
    // than "User:".
    EXPECT_EQ(scratch.getPromptEntry("username")->getPromptLabel(), "Name:");
    EXPECT_EQ(scratch.getPromptEntry("secondary_password")->getValue(), "second");
    // An added field takes its name as label, not the source's "Second:", but it keeps the
    // source's prompt type.
    EXPECT_EQ(scratch.getPromptEntry("secondary_password")->getPromptLabel(), "secondary_password");
    EXPECT_EQ(scratch.getPromptEntry("secondary_password")->getPromptType(), Prompt_Password);

    // Back without adding: only fields the target has.
    ConnectPromptInfo target("");
    target.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password, "typed"));
    target.addPromptEntry(new PromptEntry("secondary_password", "Second:", Prompt_Password));
    scratch.getPromptEntry("secondary_password")->setValue("changed");
    CertSsoTestAccess::copySDIAttributes(scratch, target, false);
    // Still two entries: scratch also holds "username" and "group_list", which are not added here.
    EXPECT_EQ(target.countPromptEntry(), 2u);
    EXPECT_EQ(target.getPromptEntry("secondary_password")->getValue(), "changed");
    // The password typed into the target survives the copy back.
    EXPECT_EQ(target.getPromptEntry("password")->getValue(), "typed");
}
