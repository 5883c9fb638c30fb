// The gateway's authentication form: the texts and attributes of its
// elements, one page of it becoming the prompt screen the client shows
// (setPromptAttributes and the form reader's steps, see
// ConnectMgrFormReader.h), what the form announces for later steps (where
// the answers go, posture, single sign-on, the local certificate authority)
// landing in the connection record, the pre-filled fields and the gateway's
// error ids. Connect thread only.

#include "Api/ConnectMgrFormReader.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/PromptEntry.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/QZUserAgent.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Xml/XmlElement.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "include/ResultCodes.h"

namespace {

// Turns one parsed gateway form into a prompt screen in a single pass over its elements. readForm
// clears what the last page left, sends each element through a fixed chain of steps, then closes a
// choice still being collected and applies preferences, the gateway's error and the token manager.
// The steps share a FormPage for the page's working values and the manager's connection record for
// what later steps need. Since there is no second pass, an element that sets page flags or sign-on
// values has to come before the elements that depend on it.
const Logging::MessageID MID_ZVCAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG = 3024;

// Only space, tab, line feed, carriage return and backspace.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\n\r\b") == std::string::npos; }

// Pages whose message is a field of its own so that the token prompts keep
// the screen message for themselves.
bool IsTokenPage(const std::string& pageId)
{
    // The match is exact and case-sensitive. An id that is not listed puts its message straight
    // into the screen message, see formMessage.
    static const char* const kPages[] = {"challenge",      "pin",    "password_new", "next_passcode",
                                         "next_tokencode", "userpin"};
    for (const char* page : kPages) {
        if (pageId == page) {
            return true;
        }
    }
    return false;
}

// Used for the page's own type and for the auth-type of a single option, so both go by the same
// two names.
bool IsTokenAuthType(const std::string& type)
{
    return type == SDIMgr::sm_tstrSDIAuthType || type == SDIMgr::sm_tstrSDIProxyAuthType;
}

// The per-option group attributes an option element carries.
void ApplyGroupAttributes(NVAttributes& attributes, PromptEntryBase::GroupAttributes& group)
{
    // An attribute that is absent leaves its member as the caller set it. formOption relies on
    // this: it may have set tokenAuthentication from the page's type before the call, and only an
    // auth-type on the option itself overrides that.
    if (attributes.hasAttribute("noaaa")) {
        group.aaaRequired = attributes.getAttributeValue("noaaa") != "0";
    }
    if (attributes.hasAttribute("auth-type")) {
        group.tokenAuthentication = IsTokenAuthType(attributes.getAttributeValue("auth-type"));
    }
    if (attributes.hasAttribute("username")) {
        group.username = attributes.getAttributeValue("username");
    }
    // The editable flags are cleared by the exact text "false" only, so "0" or an empty value
    // still reads as editable. second-auth works the other way round: just "1" turns it on.
    if (attributes.hasAttribute("username_editable")) {
        group.usernameEditable = attributes.getAttributeValue("username_editable") != "false";
    }
    if (attributes.hasAttribute("second-auth")) {
        group.secondAuthentication = attributes.getAttributeValue("second-auth") == "1";
    }
    if (attributes.hasAttribute("secondary_username")) {
        group.secondaryUsername = attributes.getAttributeValue("secondary_username");
    }
    if (attributes.hasAttribute("secondary_username_editable")) {
        group.secondaryUsernameEditable =
            attributes.getAttributeValue("secondary_username_editable") != "false";
    }
}

// The choice being collected from a select or from the radio inputs.
struct PendingChoice {
    // True from a select element until the first element that is not an option. Radio inputs leave
    // it false, which is how finishFormChoice tells the two kinds apart.
    bool inSelect = false;
    std::string name;
    std::string label;
    // Also the sign that something was collected: finishFormChoice builds no entry while this is
    // empty.
    std::string defaultValue;
    // The key is the text the user picks from, the mapped value is what the gateway gave for it,
    // or the same text again if it gave none.
    PromptEntryBase::LabelValueMap options;
    PromptEntryBase::GroupAttributeMap groups;

    // Group attributes are not part of the entry yet; the callers add them for a select and leave
    // them out for radio inputs. The entry is then handed to a screen and not deleted here.
    PromptEntry* makeEntry() const
    {
        return new PromptEntry(name, label, Prompt_Combo, defaultValue, options);
    }
    // Emptying the default keeps finishFormChoice from building the same choice a second time.
    // Name and label can stay, because the next select or radio input overwrites them.
    void clearOptions()
    {
        defaultValue.clear();
        options.clear();
    }
};

}  // namespace

// --- Reading elements ---

std::string ConnectMgr::translateElement(XmlElement* element, MsgWithArg& message)
{
    std::string text = element->getElementValue();
    if (!text.empty()) {
        static const std::string kBreak = "<BR>";
        // Each round replaces four characters by one, so the loop ends although it searches from
        // the start again: "a<BR>b<BR>c" becomes "a\rb\rc". Only the upper-case spelling is found.
        for (size_t at = text.find(kBreak); at != std::string::npos; at = text.find(kBreak)) {
            text.replace(at, kBreak.size(), "\r");
        }
        // The text cannot have become empty in the loop, as every break leaves a carriage return,
        // so back() is valid. One line feed at most is dropped: "x\n\n" keeps its first.
        if (text.back() == '\n') {
            text.pop_back();
        }
    }
    message.setMessage(text.c_str());
    SecureWipeText(text);

    NVAttributes& attributes = element->getElementAttributes();
    // With id, param1 and param2 the count is 3 and i takes 1 and 2, so both parameters are read.
    // An element without attributes skips the loop.
    const unsigned int count = attributes.numAttributes();
    // As the count takes in every attribute ("id" too), the parameter
    // numbered count is never read.
    for (unsigned int i = 1; i < count; ++i) {
        const std::string name = "param" + std::to_string(i);
        if (!attributes.hasAttribute(name)) {
            continue;
        }
        std::string value = attributes.getAttributeValue(name);
        message.addArgument(value);
        SecureWipeText(value);
    }
    std::string out;
    MsgCatalog::getMessage(message, out, true);
    return out;
}

// For callers that need just the text. formMessage uses the other overload, because it looks the
// same filled message up again for the error text.
std::string ConnectMgr::translateElement(XmlElement* element)
{
    MsgWithArg message;
    return translateElement(element, message);
}

// The returned reference is the caller's own out, so it lives as long as that string. A missing
// attribute overwrites out as well, so no value from an earlier element survives.
std::string& ConnectMgr::getAttribute(NVAttributes& attributes, XmlElement* /*element*/, std::string& out,
                                      const std::string& name)
{
    out = attributes.hasAttribute(name) ? attributes.getAttributeValue(name) : EmptyString;
    return out;
}

std::string& ConnectMgr::getNameAttribute(NVAttributes& attributes, XmlElement* element, std::string& out)
{
    return getAttribute(attributes, element, out, NameTag);
}

// The label does not come from the element's label attribute: the name attribute is looked up in
// m_defaultPromptLabels and the text found there is translated. An unknown name gives an empty
// label, on which the select, radio and input steps refuse the whole form. A new visible field
// name therefore needs an entry in that table first.
std::string& ConnectMgr::getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& out)
{
    getAttribute(attributes, element, out, NameTag);
    auto label = m_defaultPromptLabels.find(out);
    if (label == m_defaultPromptLabels.end()) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, 'E', "ConnectMgr::getLabelAttribute",
                               static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED), nullptr,
                               "authentication name not found.  label value =  %s, label name = %s",
                               out.c_str(), out.c_str());
        out.clear();
        return out;
    }
    out = Translated(label->second.c_str());
    return out;
}

// --- Form to screen ---

bool ConnectMgr::setPromptAttributes(XmlIfcMgr& form, ConnectPromptInfo& screen)
{
    return m_formReader->readForm(form, screen);
}

// The working values of one form page: what its "auth" element says, the
// choice being collected and the gateway's error, for the final steps.
struct ConnectMgrFormReader::FormPage {
    std::string pageId;
    std::string pageAuthType;
    bool successPage = false;
    bool sysPinPage = false;
    bool passwordChangePage = false;
    bool enrollmentPage = false;
    PendingChoice choice;
    // Stays "-1" when an error element has no id. processAuthError then matches none of its cases
    // and, as errorText is empty too, does nothing.
    std::string errorId = "-1";
    std::string errorText;
    std::string errorUrl;
    // Set by processAuthError for a few ids and passed on to the token manager, so the error has
    // to be processed before the token prompts.
    bool retry = false;
};

// Where the page goes after one step on an element.
enum class ConnectMgrFormReader::FormStep
{
    Go,  // the element's next step
    NextElement,  // the element is done
    Refuse  // the form is refused
};

// False means either that a step refused the form or that the finished screen is not valid. After
// a refusal the final steps are skipped and the screen stays partly filled, so the caller must not
// show it.
bool ConnectMgrFormReader::readForm(XmlIfcMgr& form, ConnectPromptInfo& screen)
{
    resetFormScreen(screen);
    FormPage page;
    const std::list<XmlElement*> elements = form.getElementList();
    for (XmlElement* element : elements) {
        if (readFormElement(element, page, screen) == FormStep::Refuse) {
            return false;
        }
    }
    // Must run before finishFormScreen. If the group select is the last thing in the form, its
    // entry is created only here, and the final step looks the group list up to fill in the
    // remembered group and set the tunnel group.
    finishFormChoice(page, screen);
    finishFormScreen(page, screen);
    return screen.valid();
}

void ConnectMgrFormReader::resetFormScreen(ConnectPromptInfo& screen)
{
    screen.reset();
    screen.setSubmitButtonName(Translated("Connect"));
    // This second prompt set holds the hidden fields. Without the reset, hidden values of the
    // previous page would be mixed with those of the new one.
    m_mgr.m_connectPromptInfo.reset();
    SecureWipeText(m_mgr.m_bannerText);
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    // formEnrollmentCA writes the address only when the authority is enabled, so the old one has
    // to be emptied here or it would outlive a page that no longer offers it.
    record.setEnrollmentCAHref(std::string());
    record.setUseEnrollmentCA(false);
}

ConnectMgrFormReader::FormStep ConnectMgrFormReader::readFormElement(XmlElement* element, FormPage& page,
                                                                     ConnectPromptInfo& screen)
{
    const std::string name = element->getElementName();
    NVAttributes& attributes = element->getElementAttributes();

    formBanner(element, name, page, screen);
    FormStep step = formElementKind(name, attributes, page, screen);
    // Anything but Go ends the work on this element: NextElement moves to the following one,
    // Refuse makes readForm give up.
    if (step != FormStep::Go) {
        return step;
    }
    formSuccessBanner(element, name, page);
    formEnrollmentCA(name, attributes, screen);
    formSingleSignOn(element, name, screen);
    formMessage(element, name, attributes, page, screen);
    step = formChoice(element, name, attributes, page, screen);
    if (step != FormStep::Go) {
        return step;
    }
    return formField(element, attributes, page, screen);
}

// 1. Banner.
void ConnectMgrFormReader::formBanner(XmlElement* element, const std::string& name, const FormPage& page,
                                      ConnectPromptInfo& screen)
{
    // The title and the place of the text depend on flags set by the auth element, so they apply
    // only to banners that follow it. On a success page the same banner is also kept in
    // m_bannerText by formSuccessBanner.
    if (name == "banner" && !element->getElementValue().empty()) {
        std::string text = m_mgr.translateElement(element);
        // On this page the text becomes the screen message and no Banner entry is made, so a later
        // message element does not find one and may replace the text.
        if (page.sysPinPage) {
            screen.setMessage(text);
        } else {
            const char* title = page.passwordChangePage ? "Change Password"
                                : page.enrollmentPage   ? "Certificate Enrollment"
                                                        : "Connection Banner";
            screen.addPromptEntry(
                new PromptEntry(PromptEntry::Banner, Translated(title), Prompt_Banner, text));
        }
        SecureWipeText(text);
    }
}

// 2. Element kinds.
ConnectMgrFormReader::FormStep ConnectMgrFormReader::formElementKind(const std::string& name,
                                                                     NVAttributes& attributes, FormPage& page,
                                                                     ConnectPromptInfo& screen)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    auto has = [&attributes](const std::string& attribute) { return attributes.hasAttribute(attribute); };
    auto value = [&attributes](const std::string& attribute) {
        return attributes.getAttributeValue(attribute);
    };

    if (name == ConnectMgr::RVDTag) {
        // Any one of the three conditions skips the element, so the token and ticket already in
        // the record stay as they are. The other element of the pair, below, is skipped on a
        // verified token only.
        if (record.isRVDTokenVerified() || record.hasRVDEventFired() || record.getUseRvdApi()) {
            return FormStep::NextElement;
        }
        if (has(ConnectMgr::TokenTag)) {
            record.m_rvdToken = value(ConnectMgr::TokenTag);
        }
        if (has(ConnectMgr::TicketTag)) {
            record.m_rvdTicket = value(ConnectMgr::TicketTag);
        }
    } else if (name == ConnectMgr::RVDMacTag) {
        if (record.isRVDTokenVerified()) {
            return FormStep::NextElement;
        }
        if (has(ConnectMgr::StubUrlTag)) {
            record.m_rvdStubUrl = value(ConnectMgr::StubUrlTag);
        }
        if (has(ConnectMgr::StartUrlTag)) {
            record.m_rvdStartUrl = value(ConnectMgr::StartUrlTag);
        }
    } else if (name == ConnectMgr::AuthTag) {
        formAuthElement(attributes, page);
    } else if (name == ConnectMgr::InputTag) {
        // Only the button's caption changes. The element still goes on to formField, which makes
        // no prompt for a submit input.
        if (value(ConnectMgr::TypeTag) == ConnectMgr::SubmitTag &&
            value(ConnectMgr::NameTag) == ConnectMgr::ContinueTag) {
            screen.setSubmitButtonName(Translated("Continue"));
        }
    } else if (name == ConnectMgr::FormTag) {
        if (has(ConnectMgr::ActionTag)) {
            record.setLocation(value(ConnectMgr::ActionTag));
        }
        if (has(ConnectMgr::MethodTag)) {
            // A form without a method keeps the opcode the record already has. A method that is
            // present must match one of the two tags exactly, otherwise the page is refused, even
            // though the location may have been changed by then.
            const std::string method = value(ConnectMgr::MethodTag);
            if (method == ConnectMgr::GetTag) {
                record.setOpcode(Operation_Get);
            } else if (method == ConnectMgr::PostTag) {
                record.setOpcode(Operation_Post);
            } else {
                APPLOG_DEBUG('E', "Invalid method received.");
                return FormStep::Refuse;
            }
        }
    }
    return FormStep::Go;
}

// The "auth" element: the page's id and authentication type.
void ConnectMgrFormReader::formAuthElement(NVAttributes& attributes, FormPage& page)
{
    // Ids other than the four below set no flag, but the id itself is kept: IsTokenPage and the
    // token manager both read it later.
    if (attributes.hasAttribute(ConnectMgr::IdTag)) {
        page.pageId = attributes.getAttributeValue(ConnectMgr::IdTag);
        if (page.pageId == ConnectMgr::SuccessTag) {
            page.successPage = true;
        } else if (page.pageId == ConnectMgr::SyspinTag) {
            page.sysPinPage = true;
        } else if (page.pageId == ConnectMgr::PswdExpTag) {
            page.passwordChangePage = true;
        } else if (page.pageId == ConnectMgr::CertEnrollTag) {
            page.enrollmentPage = true;
        }
    }
    if (attributes.hasAttribute(ConnectMgr::TypeTag)) {
        page.pageAuthType = attributes.getAttributeValue(ConnectMgr::TypeTag);
    }
}

// 3. Post-login banner.
void ConnectMgrFormReader::formSuccessBanner(XmlElement* element, const std::string& name,
                                             const FormPage& page)
{
    if (page.successPage && name == "banner") {
        std::string text = m_mgr.translateElement(element);
        // An empty translation keeps the banner stored before; of several non-empty ones the last
        // wins. The old text is wiped before the assignment so that its characters do not linger
        // in a buffer the string gives up.
        if (!text.empty()) {
            SecureWipeText(m_mgr.m_bannerText);
            m_mgr.m_bannerText = text;
        }
        SecureWipeText(text);
    }
}

// 4. Local certificate authority.
void ConnectMgrFormReader::formEnrollmentCA(const std::string& name, NVAttributes& attributes,
                                            ConnectPromptInfo& screen)
{
    if (name != ConnectMgr::CaTag) {
        return;
    }
    // The address is stored only if both attributes are there, the status is the enabled tag and
    // plain HTTP is not ruled out by the interface. Having no interface object counts as not ruled
    // out. In the other cases the address stays empty from resetFormScreen.
    if (!attributes.hasAttribute(ConnectMgr::StatusTag) || !attributes.hasAttribute(ConnectMgr::HrefTag)) {
        APPLOG_DEBUG('W', "Secure Gateway Local CA missing status or href tags");
    } else if (attributes.getAttributeValue(ConnectMgr::StatusTag) == ConnectMgr::EnabledTag &&
               (m_mgr.m_connectIfc == nullptr || !m_mgr.m_connectIfc->isHttpNotAllowed())) {
        APPLOG_DEBUG('I', "The certificate authority is enabled on the secure gateway.");
        screen.setHasEnrollmentCA(true);
        m_mgr.m_connectIfcData.setEnrollmentCAHref(attributes.getAttributeValue(ConnectMgr::HrefTag));
    } else {
        APPLOG_DEBUG('I', "The certificate authority is disabled on the secure gateway.");
    }
}

// 5. Single sign-on.
void ConnectMgrFormReader::formSingleSignOn(XmlElement* element, const std::string& name,
                                            ConnectPromptInfo& screen)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    const std::string text = element->getElementValue();
    // Both generations of login element write the same m_ssoLoginUrl, but only this one sets the
    // prompt type here. formInputField sets the type again for each input it adds, so the last
    // input decides.
    if (name == ConnectMgr::SsoLoginTag) {
        record.m_ssoLoginUrl = text;
        screen.setConnectPromptType(ConnectPrompt_SingleSignOnLogin);
    }
    if (name == ConnectMgr::SsoLogoutTag) {
        record.setSsoLogoutUrl(text);
    }
    if (name == ConnectMgr::SsoHashAlgorithmTag) {
        eHashAlg algorithm = static_cast<eHashAlg>(0);
        // A return of 0 means the name was recognised. The record only moves to a higher enum
        // value: if it holds 2, an element read as 1 changes nothing and one read as 3 replaces
        // it, so the order of the elements does not matter.
        if (ConnectMgr::getHashAlgorithmType(text, algorithm) == 0 &&
            static_cast<int>(algorithm) > static_cast<int>(record.m_hashAlgorithm)) {
            record.m_hashAlgorithm = algorithm;
        }
    }
    if (name == ConnectMgr::SsoV2LoginTag) {
        record.m_ssoLoginUrl = text;
    }
    if (name == ConnectMgr::SsoV2LoginFinalTag) {
        record.m_ssoLoginFinalUrl = text;
    }
    if (name == ConnectMgr::SsoV2LogoutTag) {
        record.setSsoLogoutUrl(text);
    }
    if (name == ConnectMgr::SsoV2LogoutFinalTag) {
        record.setSsoLogoutFinalUrl(text);
    }
    if (name == ConnectMgr::SsoV2TokenCookieNameTag) {
        record.m_ssoTokenCookieName = text;
    }
    if (name == ConnectMgr::SsoV2ErrorCookieNameTag) {
        record.m_ssoErrorCookieName = text;
    }
    if (name == ConnectMgr::SsoV2BrowserModeTag) {
        record.setSsoBrowserMode(text);
    }
}

// 6. Message and error.
void ConnectMgrFormReader::formMessage(XmlElement* element, const std::string& name, NVAttributes& attributes,
                                       FormPage& page, ConnectPromptInfo& screen)
{
    // Once the screen carries an authentication error, later messages and errors are ignored. A
    // plain message that came before the error can still be overwritten by it.
    if ((name != ConnectMgr::ErrorTag && name != ConnectMgr::MessageTag) || screen.hasAuthenticationError()) {
        return;
    }
    MsgWithArg message;
    std::string translated = m_mgr.translateElement(element, message);
    // Blank text is not shown, so it cannot erase a message already on the screen. An error
    // element with blank text still has its number recorded below.
    if (!IsBlank(translated)) {
        // A Banner entry already on the screen sends the text to the screen message, even on a
        // token page. So the first message of a token page becomes the Banner entry, and a second
        // one goes to the screen message.
        if (screen.getPromptEntry(PromptEntry::Banner) != nullptr) {
            screen.setMessage(translated);
        } else if (IsTokenPage(page.pageId)) {
            screen.addPromptEntry(new PromptEntry(PromptEntry::Banner, Translated("Authentication Message"),
                                                  Prompt_Banner, translated));
            screen.setMessage(" ");
        } else {
            screen.setMessage(translated);
        }
    }
    if (name == ConnectMgr::ErrorTag) {
        ConnectIfcData& record = m_mgr.m_connectIfcData;
        // The screen gets 24 if the element has no id, while page.errorId stays at "-1". The
        // screen is thus marked as failed, yet processAuthError shows nothing for it.
        std::string number = "24";
        if (record.hasRVDToken() && !record.getProcessedRVDData()) {
            record.setVerifyRVDTokenOnly();
        }
        if (attributes.hasAttribute(ConnectMgr::IdTag)) {
            number = attributes.getAttributeValue(ConnectMgr::IdTag);
            page.errorId = number;
            // Looks up the message that translateElement filled with text and parameters. It
            // happens only for an error with an id, so errorText is empty otherwise.
            MsgCatalog::getMessage(message, page.errorText, true);
        }
        if (attributes.hasAttribute(ConnectMgr::UriTag)) {
            // The two parts are joined as they are, with no separator added between them.
            page.errorUrl = record.getHostURL() + attributes.getAttributeValue(ConnectMgr::UriTag);
        }
        // An id that does not start with a number gives 0 here, while page.errorId keeps the
        // original text for processAuthError.
        screen.setAuthenticationError(atoi(number.c_str()));
        CAppLog::LogMessage(MID_ZVCAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG, translated.c_str());
    }
    SecureWipeText(translated);
}

// 7. Choice lists.
ConnectMgrFormReader::FormStep ConnectMgrFormReader::formChoice(XmlElement* element, const std::string& name,
                                                                NVAttributes& attributes, FormPage& page,
                                                                ConnectPromptInfo& screen)
{
    PendingChoice& choice = page.choice;
    if (choice.inSelect) {
        if (name == ConnectMgr::OptionTag) {
            formOption(element, attributes, page);
            return FormStep::NextElement;
        }
        // The first element that is not an option closes the select. The function then returns Go,
        // so that this element is not lost: it still passes through formField as an element of its
        // own.
        PromptEntry* entry = choice.makeEntry();
        entry->setGroupAttributeMap(choice.groups);
        entry->setEntryGroup(true);
        screen.insertPromptEntry(entry);
        choice.clearOptions();
        choice.inSelect = false;
    } else if (name == ConnectMgr::SelectTag) {
        if (!choice.defaultValue.empty()) {
            APPLOG_DEBUG('E', "Multiple selection object (i.e. combox) not currently supported.");
        }
        m_mgr.getNameAttribute(attributes, element, choice.name);
        m_mgr.getLabelAttribute(attributes, element, choice.label);
        if (choice.label.empty()) {
            APPLOG_DEBUG('E', "Empty or invalid label received.");
            return FormStep::Refuse;
        }
        choice.inSelect = true;
        return FormStep::NextElement;
    }
    return FormStep::Go;
}

// An option of the open select, with its group's attributes.
void ConnectMgrFormReader::formOption(XmlElement* element, NVAttributes& attributes, FormPage& page)
{
    PendingChoice& choice = page.choice;
    const std::string option = element->getElementValue();
    // The first option is the provisional default, so a select with a non-empty option has one
    // even if the gateway marks none. A marked option replaces it below.
    if (choice.defaultValue.empty()) {
        choice.defaultValue = option;
    }
    PromptEntryBase::GroupAttributes group;
    // An option with a value attribute maps its text to that value, and "selected" is not looked
    // at for it. Only an option without one can become the default by being marked.
    if (attributes.hasAttribute(ConnectMgr::ValueTag)) {
        choice.options.insert(std::make_pair(option, attributes.getAttributeValue(ConnectMgr::ValueTag)));
    } else {
        choice.options.insert(std::make_pair(option, option));
        if (attributes.hasAttribute("selected")) {
            choice.defaultValue = option;
            // finishFormScreen later fills the group list from the remembered default group.
            // Storing the gateway's choice now keeps an older remembered group from replacing it.
            if (PreferenceFileHold preferences = m_mgr.getUserPreferences()) {
                preferences->setDefaultGroup(option);
            }
            // The page's type describes the group the page was made for, so it is applied to the
            // selected option and not to the others.
            if (IsTokenAuthType(page.pageAuthType)) {
                group.tokenAuthentication = true;
            }
        }
    }
    ApplyGroupAttributes(attributes, group);
    // The key is the option's text, not its value. If a text appears twice, the attributes of the
    // later option win.
    choice.groups[option] = group;
}

// 8. Fields by type.
ConnectMgrFormReader::FormStep ConnectMgrFormReader::formField(XmlElement* element, NVAttributes& attributes,
                                                               FormPage& page, ConnectPromptInfo& screen)
{
    PendingChoice& choice = page.choice;
    if (choice.inSelect || !attributes.hasAttribute(ConnectMgr::TypeTag)) {
        return FormStep::NextElement;
    }
    const std::string type = attributes.getAttributeValue(ConnectMgr::TypeTag);
    if (type == ConnectMgr::TextTag || type == ConnectMgr::PasswordTag || type == "sso") {
        return formInputField(element, attributes, type, screen);
    }
    if (type == ConnectMgr::HiddenTag) {
        // Hidden fields go into the manager's own prompt set, not onto the screen. Their name
        // serves as label too, so no table lookup is made and an unknown hidden name does not
        // refuse the form.
        std::string fieldName;
        m_mgr.getNameAttribute(attributes, element, fieldName);
        std::string hidden = attributes.getAttributeValue(ConnectMgr::ValueTag);
        m_mgr.m_connectPromptInfo.addPromptEntry(
            new PromptEntry(fieldName, fieldName, Prompt_Hidden, hidden));
        SecureWipeText(hidden);
    } else if (type == ConnectMgr::RadioTag) {
        // Each radio input adds to the one pending choice and overwrites its name and label, so
        // the inputs of a page end up as a single entry carrying the last input's name.
        m_mgr.getNameAttribute(attributes, element, choice.name);
        m_mgr.getLabelAttribute(attributes, element, choice.label);
        if (choice.label.empty()) {
            APPLOG_DEBUG('E', "Empty or invalid label received.");
            return FormStep::Refuse;
        }
        const std::string radioLabel = attributes.getAttributeValue(ConnectMgr::LabelTag);
        if (attributes.hasAttribute(ConnectMgr::ValueTag) && attributes.hasAttribute(ConnectMgr::LabelTag)) {
            choice.options.insert(
                std::make_pair(radioLabel, attributes.getAttributeValue(ConnectMgr::ValueTag)));
        }
        // The first radio input with a label becomes the default. If none has a label the default
        // stays empty, and finishFormChoice creates no entry.
        if (choice.defaultValue.empty() && !radioLabel.empty()) {
            choice.defaultValue = radioLabel;
        }
    }
    return FormStep::NextElement;
}

// A text, password or single sign-on token field.
ConnectMgrFormReader::FormStep ConnectMgrFormReader::formInputField(XmlElement* element,
                                                                    NVAttributes& attributes,
                                                                    const std::string& type,
                                                                    ConnectPromptInfo& screen)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    auto value = [&attributes](const std::string& attribute) {
        return attributes.getAttributeValue(attribute);
    };
    std::string fieldName;
    std::string label;
    m_mgr.getNameAttribute(attributes, element, fieldName);
    m_mgr.getLabelAttribute(attributes, element, label);
    if (label.empty()) {
        APPLOG_DEBUG('E', "Empty or invalid label received.");
        return FormStep::Refuse;
    }
    PromptEntryBase::SingleAttributes single;
    single.secondAuthenticationField = value("second-auth") == "1";
    const bool token = type == "sso";
    if (token) {
        // The login address must have been read before this input; otherwise there is nowhere to
        // send the user and the page is refused.
        if (record.m_ssoLoginUrl.empty()) {
            APPLOG_DEBUG('E', "got sso input but no sso login url element.");
            return FormStep::Refuse;
        }
        // The values are taken from the record at this moment. A sign-on element that follows the
        // input still changes the record, but not this entry.
        single.ssoUrl = record.m_ssoLoginUrl;
        single.ssoFinalUrl = record.m_ssoLoginFinalUrl;
        single.ssoTokenCookieName = record.m_ssoTokenCookieName;
        single.ssoErrorCookieName = record.m_ssoErrorCookieName;
        single.userAgent = QZUserAgent::GenerateUserAgent(QZ_USERAGENT_BROWSER);
        const std::string browserMode = record.getSsoBrowserMode();
        single.externalBrowser = browserMode == "external";
        APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "browser mode: %s", browserMode.c_str());
    }
    const PromptType kind = token                             ? Prompt_SsoToken
                            : type == ConnectMgr::PasswordTag ? Prompt_Password
                                                              : Prompt_Input;
    std::string fieldValue = element->getElementValue();
    PromptEntry* entry = new PromptEntry(fieldName, label, kind, fieldValue);
    // Without aggregate authentication a field the gateway filled in
    // is read-only.
    entry->setEnabled(m_mgr.isAggAuthEnabled() ? value("disabled") != "true" : fieldValue.empty());
    // Wiped only now, because the read-only rule above still tests whether the field was empty.
    SecureWipeText(fieldValue);
    entry->setSingleAttributes(single);
    // Decided by the login address in the record, not by this field's own type: a plain user name
    // field also makes it a single sign-on screen when an address is known.
    screen.setConnectPromptType(record.m_ssoLoginUrl.empty() ? ConnectPrompt_Credentials
                                                             : ConnectPrompt_SingleSignOn);
    if (token) {
        entry->setVisible(false);
    }
    screen.addPromptEntry(entry);
    return FormStep::NextElement;
}

// The pending choice: a select still open goes first, a radio group last.
void ConnectMgrFormReader::finishFormChoice(FormPage& page, ConnectPromptInfo& screen)
{
    // A select is still open here only if the form ended with it or its options; one closed
    // earlier has cleared its default and is not added twice.
    PendingChoice& choice = page.choice;
    if (!choice.defaultValue.empty()) {
        PromptEntry* entry = choice.makeEntry();
        if (choice.inSelect) {
            entry->setEntryGroup(true);
            entry->setGroupAttributeMap(choice.groups);
            screen.insertPromptEntry(entry);
        } else {
            screen.addPromptEntry(entry);
        }
        choice.clearOptions();
    }
}

// Preferences, the gateway's error and the token prompts, once the page is read.
void ConnectMgrFormReader::finishFormScreen(FormPage& page, ConnectPromptInfo& screen)
{
    // Comes first because it can change the group list's value, which is read below for the tunnel
    // group. Without a preferences object the gateway's values simply stay.
    if (PreferenceFileHold preferences = m_mgr.getUserPreferences()) {
        m_mgr.getAutomaticPreferences(*preferences, screen);
    }
    PromptEntry* groupList = screen.getPromptEntry(PromptEntry::GroupList);
    PromptEntry* userName = screen.getPromptEntry(PromptEntry::Username);
    PromptEntry* password = screen.getPromptEntry(PromptEntry::Password);
    if (!m_mgr.isAggAuthEnabled() && groupList != nullptr) {
        screen.setTunnelGroup(groupList->getValue());
    }
    // Has to precede the token pass, which needs page.retry, and the wipe of errorText, which it
    // reads.
    if (screen.hasAuthenticationError()) {
        m_mgr.processAuthError(page.errorId, page.errorText, page.errorUrl, page.retry, screen);
    }
    SecureWipeText(page.errorText);
    // Error 98 leaves the prompts as the gateway sent them, as does a client without a token
    // manager.
    if (screen.getAuthenticationError() != 98 && m_mgr.m_sdiMgr != nullptr) {
        formTokenPrompts(page, groupList, userName, password, screen);
    }
}

// The token manager's pass over the screen's group, user name and password.
void ConnectMgrFormReader::formTokenPrompts(FormPage& page, PromptEntry* groupList, PromptEntry* userName,
                                            PromptEntry* password, ConnectPromptInfo& screen)
{
    // A working copy that the token manager may rewrite. It is compared with the screen's message
    // afterwards to see whether anything changed.
    std::string message = screen.getMessage();
    long rc = 0;
    // With a group list the manager works from that entry; without one it gets the page's id and
    // type instead. User name and password may be null in both calls. A failure is logged and the
    // screen is kept.
    if (groupList != nullptr) {
        rc = m_mgr.m_sdiMgr->ProcessPromptData(page.retry, *groupList, userName, password, message,
                                               m_mgr.m_connectPromptInfo);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "SDIMgr::processPromptData", rc, "Group List");
        }
    } else {
        rc = m_mgr.m_sdiMgr->ProcessPromptData(page.retry, page.pageId, page.pageAuthType, userName, password,
                                               message, m_mgr.m_connectPromptInfo);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "SDIMgr::processPromptData", rc, "Group URL");
        }
    }
    // On a page with an error the gateway's text stays, whatever the token manager proposes.
    if (!screen.hasAuthenticationError() && screen.getMessage() != message) {
        screen.setMessage(message);
    }
    SecureWipeText(message);
}

// --- Preferences and the gateway's errors ---

void ConnectMgr::getAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& screen)
{
    // Both stay false if the policy cannot be obtained, so the remembered values are then filled
    // in.
    bool credentialsRestricted = false;
    bool allRestricted = false;
    XmlLocalQZPolMgr* policy = XmlLocalQZPolMgr::acquireInstance();
    if (policy == nullptr) {
        APPLOG_DEBUG('E', "Failed to get a XmlLocalQZPolMgr instance");
    } else {
        const LocalQZPolicyInfo::CachingFlags flags = policy->GetLocalPolicyInfo().RestrictPrefCaching();
        allRestricted = flags[RestrictPrefCaching_All];
        // Restricting everything includes the credentials, but not the reverse. With only
        // RestrictPrefCaching_Credentials set, both user names keep what the gateway sent while
        // the group list is still filled from the preferences.
        credentialsRestricted = allRestricted || flags[RestrictPrefCaching_Credentials] ||
                                flags[RestrictPrefCaching_CredentialsAndThumbprints];
        policy->releaseInstance();
    }
    // One row per entry: its name, whether the policy blocks it and the getter for the remembered
    // value. Another remembered field needs a row here and one in setAutomaticPreferences.
    struct Fill {
        const std::string& name;
        bool restricted;
        std::string (UserPreferences::*get)();
    } const fills[] = {
        {PromptEntry::Username, credentialsRestricted, &UserPreferences::getDefaultUser},
        {PromptEntry::SecondaryUsername, credentialsRestricted, &UserPreferences::getDefaultSecondUser},
        {PromptEntry::GroupList, allRestricted, &UserPreferences::getDefaultGroup},
    };
    for (const Fill& fill : fills) {
        PromptEntry* entry = screen.getPromptEntry(fill.name);
        // A disabled entry holds a value the user may not change, so a remembered one must not
        // replace it.
        if (entry == nullptr || !entry->isEnabled() || fill.restricted) {
            continue;
        }
        const std::string remembered = (preferences.*fill.get)();
        if (!remembered.empty()) {
            entry->setValue(remembered);
        }
    }
}

void ConnectMgr::setAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& screen)
{
    // The reverse of getAutomaticPreferences, over the same three entries.
    struct Keep {
        const std::string& name;
        void (UserPreferences::*set)(const std::string&);
    } const keeps[] = {
        {PromptEntry::Username, &UserPreferences::setDefaultUser},
        {PromptEntry::SecondaryUsername, &UserPreferences::setDefaultSecondUser},
        {PromptEntry::GroupList, &UserPreferences::setDefaultGroup},
    };
    for (const Keep& keep : keeps) {
        PromptEntry* entry = screen.getPromptEntry(keep.name);
        // Disabled entries are left out, so a value fixed by the gateway does not become the
        // user's default. An empty value is passed on as well, unlike in the other direction,
        // where an empty one is ignored.
        if (entry != nullptr && entry->isEnabled()) {
            (preferences.*keep.set)(entry->getValue());
        }
    }
}

void ConnectMgr::processAuthError(const std::string& id, const std::string& text, const std::string& url,
                                  bool& retry, ConnectPromptInfo& screen)
{
    // A notice of the error, as a warning where the client keeps pop-ups for
    // connection errors away.
    auto showError = [this](const std::string& shown) {
        MessageType type = MsgType_Error;
        // The operating mode is set before the notice goes out, and the notice is lowered to a
        // warning instead of being dropped.
        if (m_clientIfc.isSuppressingConnectionErrorPopups()) {
            m_clientIfc.setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
            type = MsgType_Warn;
        }
        m_clientIfc.notice(shown, type, false, false, false, false);
    };
    // No notice for these ids; the retry flag alone carries the result to the token manager. For
    // other ids retry is left as it came in.
    if (id == "15" || id == "16" || id == "88") {
        retry = true;
        return;
    }
    if (id == "9" || id == "112") {
        if (text.empty()) {
            APPLOG_DEBUG('E', "Unexpected empty last error message with error id %s", id.c_str());
            return;
        }
        if (id == "9") {
            showError(text);
        } else {
            // Text and address travel as one JSON string with the keys "notice" and "url".
            // Building it with the library keeps quotes and backslashes in the gateway's text from
            // breaking the format.
            boost::property_tree::ptree document;
            document.put("notice", text);
            document.put("url", url);
            std::ostringstream json;
            boost::property_tree::write_json(json, document, true);
            m_clientIfc.notice(json.str(), MsgType_UrlError, false, false, false, false);
        }
        // The error itself has gone out as a notice, so the screen returns to its idle text. With
        // an empty text the function has already returned and the message is unchanged.
        screen.setMessage(Translated("Ready to connect"));
        return;
    }
    if (id == "86" || id == "92") {
        // While the client certificate list has entries, the current certificate is dropped and no
        // error is shown. Only without aggregate authentication is the response type also switched
        // to a certificate request. With an empty list the gateway's text is all that is left to
        // show.
        if (!m_clientCertList.empty()) {
            if (!isAggAuthEnabled()) {
                m_connectIfcData.setResponseType(ResponseType_RequestClientCert);
            }
            m_connectIfcData.clearClientAuthCert();
        } else if (!text.empty()) {
            showError(text);
        }
        return;
    }
    // All conditions must hold to stay silent. Over another protocol, without aggregate
    // authentication or with version 1 of it, id 98 falls through to the general notice below.
    if (id == "98" && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL && isAggAuthEnabled() &&
        static_cast<int>(m_aggAuth.GetAggAuthVersion()) != 1) {
        return;
    }
    // The general case, for ids not handled above. The notice is sent directly and not through
    // showError, so it stays an error even where pop-ups are suppressed, and the screen keeps the
    // text as well.
    if (!text.empty()) {
        m_clientIfc.notice(text, MsgType_Error, false, false, false, false);
        screen.setAuthenticationErrorMessage(text);
    }
}
