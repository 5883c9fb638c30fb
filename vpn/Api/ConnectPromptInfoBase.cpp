/*
 * Keeps one prompt screen: the list of fields, which it owns as raw pointers, and the state that
 * goes with them. Fields come in through addPromptEntry or insertPromptEntry and leave through
 * removeMatchingPromptEntry or reset, which assignment and the destructor also run. Choosing a
 * group through setTunnelGroup rewrites the login fields' values, enabled state and visibility,
 * and getMessage picks its text by the same group attributes. Lookups by name and by type walk the
 * list in order, but differ in which duplicate they return.
 */
#include "Api/ConnectPromptInfoBase.h"

#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

ConnectPromptInfoBase::ConnectPromptInfoBase(const std::string& defaultSubmitButtonName)
    : m_defaultSubmitButtonName(defaultSubmitButtonName),
      m_submitButtonName(defaultSubmitButtonName),
      m_connectPromptType(ConnectPrompt_None),
      m_canceled(false),
      m_responseError(UserResponseError_None),
      m_authError(0),
      m_enrollmentCAAvailable(false),
      m_enrollmentCASelected(false),
      m_agentRequest(false),
      m_agentRequestId(0),
      m_autoSubmit(false),
      m_activity(1),
      m_selectionScreenId(0),
      m_enrollmentRequestId(0)
{
    MsgCatalog::getMessage("Your client certificate will be used for authentication", m_certAuthMessage);
}

// The flags and numbers get starting values here, then the assignment operator does the real
// copying, so a new member has to be added there as well.
ConnectPromptInfoBase::ConnectPromptInfoBase(const ConnectPromptInfoBase& other)
    : m_connectPromptType(ConnectPrompt_None),
      m_canceled(false),
      m_responseError(UserResponseError_None),
      m_authError(0),
      m_enrollmentCAAvailable(false),
      m_enrollmentCASelected(false),
      m_agentRequest(false),
      m_agentRequestId(0),
      m_autoSubmit(false),
      m_activity(1),
      m_selectionScreenId(0),
      m_enrollmentRequestId(0)
{
    *this = other;
}

// Whatever reset clears must be copied again below it. Null entries are skipped, so the copy's
// list can be shorter than the source's.
ConnectPromptInfoBase& ConnectPromptInfoBase::operator=(const ConnectPromptInfoBase& other)
{
    // Without this check, reset would delete the very entries about to be copied.
    if (this == &other) {
        return *this;
    }
    reset();
    for (const PromptEntry* entry : other.m_promptEntries) {
        if (entry != nullptr) {
            m_promptEntries.push_back(new PromptEntry(*entry));
        }
    }
    SecureWipeText(m_message);
    m_message = other.m_message;
    m_certAuthMessage = other.m_certAuthMessage;
    m_authErrorMessage = other.m_authErrorMessage;
    m_defaultSubmitButtonName = other.m_defaultSubmitButtonName;
    m_submitButtonName = other.m_submitButtonName;
    m_connectPromptType = other.m_connectPromptType;
    m_canceled = other.m_canceled;
    m_responseError = other.m_responseError;
    m_authError = other.m_authError;
    m_enrollmentCAAvailable = other.m_enrollmentCAAvailable;
    m_enrollmentCASelected = other.m_enrollmentCASelected;
    m_agentRequest = other.m_agentRequest;
    m_agentRequestId = other.m_agentRequestId;
    m_proxyShownFor = other.m_proxyShownFor;
    m_autoSubmit = other.m_autoSubmit;
    m_activity = other.m_activity;
    m_selectionScreenId = other.m_selectionScreenId;
    m_enrollmentRequestId = other.m_enrollmentRequestId;
    m_connectRequest = other.m_connectRequest;
    return *this;
}

ConnectPromptInfoBase::~ConnectPromptInfoBase() { reset(); }

// Values are cleared before their entries are deleted. The response error, auto-submit flag,
// activity, certificate message and default button name survive a reset; assignment overwrites
// them itself.
void ConnectPromptInfoBase::reset()
{
    for (PromptEntry* entry : m_promptEntries) {
        if (entry != nullptr) {
            entry->clearValue();
            delete entry;
        }
    }
    m_promptEntries.clear();
    m_connectPromptType = ConnectPrompt_None;
    m_canceled = false;
    m_submitButtonName = m_defaultSubmitButtonName;
    SecureWipeText(m_message);
    m_authError = 0;
    m_enrollmentCAAvailable = false;
    m_enrollmentCASelected = false;
    m_agentRequest = false;
    m_agentRequestId = 0;
    m_proxyShownFor.clear();
    m_selectionScreenId = 0;
    m_enrollmentRequestId = 0;
    m_connectRequest = RoadRequest();
    m_authErrorMessage.clear();
}

void ConnectPromptInfoBase::setMessage(const std::string& message)
{
    // getMessage can return a reference to m_message; passed back in here, it would be wiped
    // before it could be copied.
    if (&message == &m_message) {
        return;
    }
    SecureWipeText(m_message);
    m_message = message;
}

// An authentication error with a text comes first. Otherwise the screen's own message is used,
// unless a group field is present and its current group needs no AAA login; then the certificate
// message replaces it. An error number without a text falls through to these later choices.
const std::string& ConnectPromptInfoBase::getMessage() const
{
    if (m_authError != 0 && !m_authErrorMessage.empty()) {
        return m_authErrorMessage;
    }
    const PromptEntry* group = getPromptEntry(PromptEntry::GroupList);
    if (group == nullptr) {
        return m_message;
    }
    if (group->getGroupAttributes(group->getValue()).aaaRequired) {
        return m_message;
    }
    return m_certAuthMessage;
}

// The screen takes ownership and later calls delete on the entry, so it must come from new and
// belong to no other screen.
void ConnectPromptInfoBase::addPromptEntry(PromptEntry* entry) { m_promptEntries.push_back(entry); }

void ConnectPromptInfoBase::insertPromptEntry(PromptEntry* entry) { m_promptEntries.push_front(entry); }

// Deletes every entry of the type, so pointers obtained earlier for them become invalid. erase
// returns the next position, which is why only the other branch advances.
void ConnectPromptInfoBase::removeMatchingPromptEntry(PromptType type)
{
    for (auto it = m_promptEntries.begin(); it != m_promptEntries.end();) {
        if (*it != nullptr && (*it)->getPromptType() == type) {
            delete *it;
            it = m_promptEntries.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectPromptInfoBase::clearPasswordData()
{
    for (PromptEntry* entry : m_promptEntries) {
        if (entry != nullptr && entry->getPromptType() == Prompt_Password) {
            entry->clearValue();
        }
    }
}

// Appends to the caller's list without clearing it; a name shared by two fields appears twice.
void ConnectPromptInfoBase::getListPromptNames(std::list<std::string>& names) const
{
    for (const PromptEntry* entry : m_promptEntries) {
        names.push_back(entry->getPromptName());
    }
}

// The walk runs to the end, so the last field of a name wins: with fields a, b, a the third is
// returned for a. The result is null if no name matches.
PromptEntry* ConnectPromptInfoBase::getPromptEntry(const std::string& name) const
{
    PromptEntry* found = nullptr;
    for (PromptEntry* entry : m_promptEntries) {
        if (entry->getPromptName() == name) {
            found = entry;
        }
    }
    return found;
}

// Stops at the first match, unlike the lookup by name.
PromptEntry* ConnectPromptInfoBase::getFirstPromptEntryOfType(PromptType type) const
{
    for (PromptEntry* entry : m_promptEntries) {
        if (entry != nullptr && entry->getPromptType() == type) {
            return entry;
        }
    }
    return nullptr;
}

// Any one of these is enough, and a screen of type None passes even with nothing on it. getMessage
// is asked rather than m_message, so an error text counts too.
bool ConnectPromptInfoBase::valid() const
{
    return !getMessage().empty() || !m_promptEntries.empty() || m_enrollmentCAAvailable ||
           m_connectPromptType == ConnectPrompt_None;
}

// Tells whether the user has nothing to fill in, not whether the list is empty: a banner plus a
// disabled password field gives true, and one enabled, visible input gives false.
bool ConnectPromptInfoBase::isEmpty() const
{
    for (const PromptEntry* entry : m_promptEntries) {
        PromptType type = entry->getPromptType();
        bool fillable = type != Prompt_Banner && type != Prompt_Header && type != Prompt_Hidden &&
                        type != Prompt_Checkbox;
        if (entry->isEnabled() && entry->isVisible() && fillable) {
            return false;
        }
    }
    return true;
}

bool ConnectPromptInfoBase::setTunnelGroup(const std::string& group)
{
    PromptEntry* groupEntry = getPromptEntry(PromptEntry::GroupList);
    if (groupEntry == nullptr || group.empty()) {
        return false;
    }
    // A refused group returns before any login field or the error text has been touched.
    if (!groupEntry->setValue(group)) {
        APPLOG_RETURN_CODE('E', "PromptEntry::setValue", GLOBAL_ERROR_BAD_PARAMETER);
        return false;
    }
    // With the text gone, getMessage stops showing the earlier error and follows the new group,
    // even though the error number remains.
    m_authErrorMessage.clear();

    // Looked up by the text passed in: an option's value finds no label's
    // entry and so gives the defaults.
    const PromptEntryBase::GroupAttributes& attributes = groupEntry->getGroupAttributes(group);
    for (PromptEntry* entry : m_promptEntries) {
        PromptType type = entry->getPromptType();
        if (type != Prompt_Input && type != Prompt_Password) {
            continue;
        }
        // A group that needs AAA but no second authentication enables the ordinary fields and
        // disables those marked as second-authentication fields. Without AAA, every input and
        // password field becomes inactive.
        bool active = attributes.aaaRequired && (attributes.secondAuthentication ||
                                                 !entry->getSingleAttributes().secondAuthenticationField);
        const std::string* preset = &PromptEntryBase::EmptyString;
        if (entry->getPromptName() == PromptEntry::Username) {
            active = active && attributes.usernameEditable;
            preset = &attributes.username;
        } else if (entry->getPromptName() == PromptEntry::SecondaryUsername) {
            active = active && attributes.secondaryUsernameEditable;
            preset = &attributes.secondaryUsername;
        }
        // What the user typed survives only if the field was enabled before and stays active. A
        // field being switched on or off takes the preset instead, so this test must run before
        // setEnabled changes the old state.
        if (!(entry->isEnabled() && active)) {
            entry->setValue(*preset);
        }
        entry->setEnabled(active);
        // Reads the value after the preset is applied: a username the group fixes stays visible
        // though disabled, while an inactive field with no value is hidden.
        entry->setVisible(active || !entry->getValue().empty());
    }
    return true;
}

std::string ConnectPromptInfoBase::toString() const
{
    // One line per name, in the order names first appear, showing the last
    // field of that name (the one getPromptEntry finds).
    std::vector<std::string> names;
    for (const PromptEntry* entry : m_promptEntries) {
        bool seen = false;
        for (const std::string& name : names) {
            seen = seen || name == entry->getPromptName();
        }
        if (!seen) {
            names.push_back(entry->getPromptName());
        }
    }
    std::string text;
    // Fields a, b, a give two lines, a then b, and the a line shows the third field.
    for (const std::string& name : names) {
        const PromptEntry* entry = getPromptEntry(name);
        // Comparing addresses picks out the first element, so the line break goes between lines
        // and none trails at the end.
        if (&name != &names.front()) {
            text += "\n";
        }
        text += "label: " + entry->getPromptLabel() + "\tvalue: " + entry->getValue() +
                "\ttrue value: " + entry->getTrueValue();
    }
    return text;
}
