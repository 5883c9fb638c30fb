#pragma once
// One field of a prompt screen: its name, label, kind, value and, for choice
// fields, the option labels with the value each one submits. The kind
// decides which values the field takes and whether the value is a secret:
// free-text values (input, password, hidden, single-sign-on token) are
// zeroed whenever they are replaced, cleared or destroyed. Tunnel-group
// fields also carry per-group attributes; single-sign-on fields carry the
// browser flow's addresses.
//
// Copied by value, always deeply. No locks: one thread at a time.

#include <list>
#include <map>
#include <string>

// Kinds of field. Values above Prompt_SsoToken are accepted by nothing.
enum PromptType : unsigned int
{
    Prompt_Input = 0,
    Prompt_Password = 1,
    Prompt_Banner = 2,
    Prompt_Combo = 3,
    Prompt_Header = 4,
    Prompt_Hidden = 5,
    Prompt_Checkbox = 6,
    Prompt_SsoToken = 7
};

class PromptEntryBase {
public:
    // What one tunnel group asks of the credential fields.
    struct GroupAttributes {
        bool aaaRequired = true;  // false: the client certificate alone authenticates
        bool tokenAuthentication = false;
        bool usernameEditable = true;
        std::string username;  // preset for the "username" field
        bool secondaryUsernameEditable = true;
        std::string secondaryUsername;  // preset for the "secondary_username" field
        bool secondAuthentication = false;
    };

    // Extra attributes of one field.
    struct SingleAttributes {
        bool secondAuthenticationField = false;  // applies only to groups with a second authentication
        std::string ssoUrl;
        std::string ssoFinalUrl;
        std::string ssoTokenCookieName;
        std::string ssoErrorCookieName;
        unsigned int ssoCode = 0;  // 0 on a login token field, 5 on the logout field
        std::string userAgent;
        bool externalBrowser = false;  // the returned token must be decoded through the agent
    };

    typedef std::map<std::string, std::string> LabelValueMap;
    typedef std::map<std::string, GroupAttributes> GroupAttributeMap;

    PromptEntryBase(const std::string& name, const std::string& label, PromptType type,
                    const std::string& defaultValue = EmptyString, LabelValueMap options = EmptyLabelValues);
    PromptEntryBase(const PromptEntryBase& other);
    PromptEntryBase& operator=(const PromptEntryBase& other);
    ~PromptEntryBase();

    // False when the text is refused; the old value then stays.
    bool setValue(const std::string& text);
    // Zeroes and empties a free-text value; false when there was none.
    bool clearValue();

    const std::string& getValue() const { return m_value; }
    // The value to submit: the option value of a stored option label,
    // otherwise the stored value itself.
    const std::string& getTrueValue() const;
    const std::string& getPromptName() const { return m_promptName; }
    const std::string& getPromptLabel() const { return m_promptLabel; }
    void setPromptLabel(const std::string& label) { m_promptLabel = label; }
    const std::list<std::string>& getValueOptions() const { return m_valueOptions; }
    PromptType getPromptType() const { return m_promptType; }

    bool isEntryGroup() const { return m_entryGroup; }
    void setEntryGroup(bool entryGroup) { m_entryGroup = entryGroup; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    bool isReadOnly() const;

    // The attributes of a group label, or DefaultGroupAttributes for one
    // without an entry.
    const GroupAttributes& getGroupAttributes(const std::string& group) const;
    void setGroupAttributeMap(const GroupAttributeMap& groups);
    static void copyGroupAttributeMap(const GroupAttributeMap& source, GroupAttributeMap& target);
    unsigned int GetGroupAttributesCount() const
    {
        return static_cast<unsigned int>(m_groupAttributes.size());
    }

    const SingleAttributes& getSingleAttributes() const { return m_singleAttributes; }
    void setSingleAttributes(const SingleAttributes& attributes);

    // True for the kinds whose value is a secret typed or returned as text.
    static bool isFreeTextType(PromptType type);

    static const std::string EmptyString;
    static const LabelValueMap EmptyLabelValues;
    static const std::list<std::string> EmptyList;
    static const GroupAttributes DefaultGroupAttributes;

private:
    std::string m_promptName;
    std::string m_promptLabel;
    PromptType m_promptType;
    std::string m_value;
    LabelValueMap m_labelValues;  // kinds 3 and 6 only
    std::list<std::string> m_valueOptions;  // the labels of m_labelValues, in its order
    bool m_entryGroup;
    bool m_enabled;
    bool m_visible;
    GroupAttributeMap m_groupAttributes;  // keyed by the option label the user sees
    SingleAttributes m_singleAttributes;
};
