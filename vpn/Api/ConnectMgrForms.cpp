// The connection manager's form operations: the texts and attributes of
// the form's elements, the pre-filled fields and the gateway's error ids.
// The page itself becomes the prompt screen in the form reader
// (ConnectMgrFormReader). Connect thread only.

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrFormReader.h"
#include "Api/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Xml/XmlElement.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "include/ResultCodes.h"

// --- Reading elements ---

std::string ConnectMgr::translateElement(XmlElement* element, MsgWithArg& message)
{
    // The text is edited as a local copy, so the element keeps the gateway's wording.
    std::string text = element->getElementValue();
    if (!text.empty()) {
        // The match is case-sensitive, and each pass searches from the front again and removes one
        // break, so the loop ends: "One<BR>Two<BR>Three" becomes "One\rTwo\rThree" after two
        // passes, while "<br>" stays as it is.
        static const std::string kBreak = "<BR>";
        for (size_t at = text.find(kBreak); at != std::string::npos; at = text.find(kBreak)) {
            text.replace(at, kBreak.size(), "\r");
        }
        // Just one trailing newline goes, so "Hello\n\n" keeps one. back() is valid here because
        // the breaks were replaced and not removed, so a text that was not empty is still not
        // empty.
        if (text.back() == '\n') {
            text.pop_back();
        }
    }
    message.setMessage(text.c_str());
    // The wipe has to follow setMessage, which reads the text through a pointer into this string.
    SecureWipeText(text);

    NVAttributes& attributes = element->getElementAttributes();
    const unsigned int count = attributes.numAttributes();
    // As the count takes in every attribute ("id" too), the parameter
    // numbered count is never read.
    for (unsigned int i = 1; i < count; ++i) {
        // A missing number is skipped and does not end the loop. With id, label, param1 and
        // param3, count is 4 and i runs from 1 to 3: param2 is passed over and the value of param3
        // becomes the second argument added.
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

// For callers that need just the finished text; the message with its arguments is local and goes
// when the call returns.
std::string ConnectMgr::translateElement(XmlElement* element)
{
    MsgWithArg message;
    return translateElement(element, message);
}

// A missing attribute empties out, so nothing from an earlier use of the string survives, and the
// caller cannot tell a missing attribute from an empty one. The reference returned is out itself.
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

// The label comes from the element's name, not from the text of the form: out first holds the name
// as the key into m_defaultPromptLabels and is then overwritten with the translated label.
std::string& ConnectMgr::getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& out)
{
    getAttribute(attributes, element, out, NameTag);
    auto label = m_defaultPromptLabels.find(out);
    if (label == m_defaultPromptLabels.end()) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, 'E', "ConnectMgr::getLabelAttribute",
                               static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED), nullptr,
                               "authentication name not found.  label value =  %s, label name = %s",
                               out.c_str(), out.c_str());
        // Cleared after the log call, which still prints the name out of this string. The caller
        // sees an unknown name as an empty label.
        out.clear();
        return out;
    }
    out = Translated(label->second.c_str());
    return out;
}

bool ConnectMgr::setPromptAttributes(XmlIfcMgr& form, ConnectPromptInfo& screen)
{
    return m_formReader->readForm(form, screen);
}

// --- Preferences and the gateway's errors ---

void ConnectMgr::getAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& screen)
{
    bool credentialsRestricted = false;
    bool allRestricted = false;
    XmlLocalQZPolMgr* policy = XmlLocalQZPolMgr::acquireInstance();
    if (policy == nullptr) {
        APPLOG_DEBUG('E', "Failed to get a XmlLocalQZPolMgr instance");
    } else {
        const LocalQZPolicyInfo::CachingFlags flags = policy->GetLocalPolicyInfo().RestrictPrefCaching();
        allRestricted = flags[RestrictPrefCaching_All];
        // A restriction on everything includes the credentials, but not the other way round: with
        // just RestrictPrefCaching_Credentials set, the two user names are not filled in while the
        // group still is.
        credentialsRestricted = allRestricted || flags[RestrictPrefCaching_Credentials] ||
                                flags[RestrictPrefCaching_CredentialsAndThumbprints];
        policy->releaseInstance();
    }
    // One row per field that can be filled: the entry's name, the restriction that applies to it
    // and the preference that supplies its value.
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
        if (entry == nullptr || !entry->isEnabled() || fill.restricted) {
            continue;
        }
        const std::string remembered = (preferences.*fill.get)();
        // With nothing remembered, the entry keeps the value it already has.
        if (!remembered.empty()) {
            entry->setValue(remembered);
        }
    }
}

// The counterpart of getAutomaticPreferences, over the same three entries. A missing or disabled
// entry leaves the remembered value alone, whereas an enabled one passes its value on even when it
// is empty.
void ConnectMgr::setAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& screen)
{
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
        if (m_clientIfc.isSuppressingConnectionErrorPopups()) {
            m_clientIfc.setOperatingMode(0x2000);
            type = MsgType_Warn;
        }
        m_clientIfc.notice(shown, type, false, false, false, false);
    };
    // These ids ask for another try and show nothing. retry is raised here and left as the caller
    // set it for the other ids.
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
            // Text and address travel together in one notice as JSON. The property tree writer
            // escapes quotes and control characters, so the gateway's text cannot break the
            // document.
            boost::property_tree::ptree document;
            document.put("notice", text);
            document.put("url", url);
            std::ostringstream json;
            boost::property_tree::write_json(json, document, true);
            m_clientIfc.notice(json.str(), MsgType_UrlError, false, false, false, false);
        }
        screen.setMessage(Translated("Ready to connect"));
        return;
    }
    // While the client still has certificates in its list, the error stays silent and the current
    // certificate is dropped. The user sees the text when the list is empty.
    if (id == "86" || id == "92") {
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
    // Swallowed only when all three conditions hold; otherwise id 98 falls through to the general
    // case below.
    if (id == "98" && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL && isAggAuthEnabled() &&
        static_cast<int>(m_aggAuth.GetAggAuthVersion()) != 1) {
        return;
    }
    // The general case tells the user at once and also marks the screen with the error. An empty
    // text does neither.
    if (!text.empty()) {
        m_clientIfc.notice(text, MsgType_Error, false, false, false, false);
        screen.setAuthenticationErrorMessage(text);
    }
}
