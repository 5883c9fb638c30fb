/*
 * Stores a prompt field and enforces what its kind allows. The constructor sets the kind and, for
 * choice kinds, the options; setValue then checks a new text against them and keeps a choice as
 * its label, which getTrueValue turns back into the value to submit. Free text is wiped before it
 * is replaced, so assignment, setValue, clearValue and the destructor ask isFreeTextType first.
 */
#include "Api/PromptEntryBase.h"

#include "Api/ApiUtil.h"
#include "Common/Utility/SecureWipe.h"

const std::string PromptEntryBase::EmptyString;
const PromptEntryBase::LabelValueMap PromptEntryBase::EmptyLabelValues;
const std::list<std::string> PromptEntryBase::EmptyList;
const PromptEntryBase::GroupAttributes PromptEntryBase::DefaultGroupAttributes;

namespace {

bool IsChoiceType(PromptType type) { return type == Prompt_Combo || type == Prompt_Checkbox; }

}  // namespace

// The default is stored unchecked, so a choice may start with a text that is no option;
// getTrueValue then returns that text as it is.
PromptEntryBase::PromptEntryBase(const std::string& name, const std::string& label, PromptType type,
                                 const std::string& defaultValue, LabelValueMap options)
    : m_promptName(name),
      m_promptLabel(label),
      m_promptType(type),
      m_value(defaultValue),
      m_entryGroup(false),
      m_enabled(true),
      m_visible(true)
{
    if (type == Prompt_Checkbox) {
        // A checkbox has exactly these two options, whatever was given.
        options.clear();
        options["true"] = "true";
        options["false"] = "false";
    }
    if (!IsChoiceType(type)) {
        return;
    }
    m_labelValues.swap(options);
    // The map sorts by label, and the list follows it: a checkbox offers "false" before "true".
    for (const auto& option : m_labelValues) {
        m_valueOptions.push_back(option.first);
    }
}

// The kind needs a start value because the assignment reads it to decide on the wipe.
PromptEntryBase::PromptEntryBase(const PromptEntryBase& other)
    : m_promptType(Prompt_Input), m_entryGroup(false), m_enabled(true), m_visible(true)
{
    *this = other;
}

PromptEntryBase& PromptEntryBase::operator=(const PromptEntryBase& other)
{
    if (this == &other) {
        return *this;
    }
    // The value being replaced is wiped when either kind holds free text: a
    // secret of this field must not survive even when it takes a choice's
    // value.
    bool wipe = isFreeTextType(m_promptType) || isFreeTextType(other.m_promptType);
    m_promptName = other.m_promptName;
    m_promptLabel = other.m_promptLabel;
    m_promptType = other.m_promptType;
    if (wipe) {
        SecureWipeText(m_value);
    }
    m_value = other.m_value;
    ApiUtil::ApiStringMapCopy(other.m_labelValues, m_labelValues);
    ApiUtil::ApiStringListCopy(other.m_valueOptions, m_valueOptions);
    m_entryGroup = other.m_entryGroup;
    m_enabled = other.m_enabled;
    m_visible = other.m_visible;
    copyGroupAttributeMap(other.m_groupAttributes, m_groupAttributes);
    setSingleAttributes(other.m_singleAttributes);
    return *this;
}

PromptEntryBase::~PromptEntryBase()
{
    if (isFreeTextType(m_promptType)) {
        SecureWipeText(m_value);
    }
}

bool PromptEntryBase::isFreeTextType(PromptType type)
{
    return type == Prompt_Input || type == Prompt_Password || type == Prompt_Hidden ||
           type == Prompt_SsoToken;
}

// Labels are tried before submitted values. With an option labelled "Staff" that submits "grp1",
// either text stores "Staff"; if two options submit the same value, the first label in map order
// is taken.
bool PromptEntryBase::setValue(const std::string& text)
{
    if (isFreeTextType(m_promptType)) {
        if (&text == &m_value) {
            return true;  // storing the value over itself: wiping first would lose it
        }
        SecureWipeText(m_value);
        m_value = text;
        return true;
    }
    if (!IsChoiceType(m_promptType)) {
        return false;  // read-only kinds and unknown kinds
    }
    if (m_labelValues.find(text) != m_labelValues.end()) {
        m_value = text;
        return true;
    }
    // An option's submitted value is stored as that option's label.
    for (const auto& option : m_labelValues) {
        if (option.second == text) {
            m_value = option.first;
            return true;
        }
    }
    return false;
}

// A choice keeps its value: only free text is cleared, and one that is already empty gives false
// as well.
bool PromptEntryBase::clearValue()
{
    if (!isFreeTextType(m_promptType) || m_value.empty()) {
        return false;
    }
    SecureWipeText(m_value);
    return true;
}

const std::string& PromptEntryBase::getTrueValue() const
{
    auto option = m_labelValues.find(m_value);
    if (option != m_labelValues.end()) {
        return option->second;
    }
    return m_value;
}

// setValue does not ask this: a hidden field counts as read-only here yet still takes a value
// there.
bool PromptEntryBase::isReadOnly() const
{
    return m_promptType == Prompt_Banner || m_promptType == Prompt_Header || m_promptType == Prompt_Hidden;
}

// The reference points into the map or at the shared default; one into the map ends when
// setGroupAttributeMap or an assignment replaces the contents.
const PromptEntryBase::GroupAttributes& PromptEntryBase::getGroupAttributes(const std::string& group) const
{
    auto entry = m_groupAttributes.find(group);
    if (entry == m_groupAttributes.end()) {
        return DefaultGroupAttributes;
    }
    return entry->second;
}

void PromptEntryBase::setGroupAttributeMap(const GroupAttributeMap& groups)
{
    copyGroupAttributeMap(groups, m_groupAttributes);
}

void PromptEntryBase::copyGroupAttributeMap(const GroupAttributeMap& source, GroupAttributeMap& target)
{
    // Built apart, so that source and target may be the same map.
    GroupAttributeMap copy;
    for (const auto& group : source) {
        copy.insert(group);
    }
    target.swap(copy);
}

void PromptEntryBase::setSingleAttributes(const SingleAttributes& attributes)
{
    if (&attributes != &m_singleAttributes) {
        m_singleAttributes = attributes;
    }
}
