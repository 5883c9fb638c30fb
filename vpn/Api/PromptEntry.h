#pragma once
// The prompt field as the client sees it: the public subset of
// PromptEntryBase, plus the well-known field names by which the replying
// code, the prompt screen and the client find fields.

#include <list>
#include <string>

#include "Api/PromptEntryBase.h"

class PromptEntry : public PromptEntryBase {
public:
    PromptEntry(const std::string& name, const std::string& label, PromptType type,
                const std::string& defaultValue = EmptyString, LabelValueMap options = EmptyLabelValues);
    ~PromptEntry();

    bool isEntryGroup() const { return PromptEntryBase::isEntryGroup(); }
    const std::string& getValue() const { return PromptEntryBase::getValue(); }
    bool setValue(const std::string& text) { return PromptEntryBase::setValue(text); }
    const std::string& getPromptName() const { return PromptEntryBase::getPromptName(); }
    const std::string& getPromptLabel() const { return PromptEntryBase::getPromptLabel(); }
    const std::list<std::string>& getValueOptions() const { return PromptEntryBase::getValueOptions(); }
    PromptType getPromptType() const { return PromptEntryBase::getPromptType(); }
    bool isEnabled() const { return PromptEntryBase::isEnabled(); }
    bool isVisible() const { return PromptEntryBase::isVisible(); }
    bool isReadOnly() const { return PromptEntryBase::isReadOnly(); }

    static const std::string Username;
    static const std::string Password;
    static const std::string SecondaryUsername;
    static const std::string SecondaryPassword;
    static const std::string GroupList;
    static const std::string Banner;
    static const std::string Pin;
    static const std::string VerifyPin;
    static const std::string NetAccess;
};
