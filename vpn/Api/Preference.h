#pragma once
// The public preference class: PreferenceBase's data and its read and
// write operations, linked under a parent when one is given.

#include <list>
#include <map>
#include <string>

#include "Api/PreferenceBase.h"

class Preference : public PreferenceBase {
public:
    // When parent is not null, the new preference is listed among its
    // children (the parent does not own it).
    Preference(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
               const std::map<std::string, std::string>* options, Preference* parent);
    Preference(const Preference& other) = default;
    Preference& operator=(const Preference& other) = default;
    ~Preference();

    const std::string& getPreferenceValue() const { return PreferenceBase::getPreferenceValue(); }
    const PreferenceId& getPreferenceId() const { return PreferenceBase::getPreferenceId(); }
    bool setPreferenceValue(const std::string& value) { return PreferenceBase::setPreferenceValue(value); }
    const std::list<Preference*>& getChildren() const { return PreferenceBase::getChildren(); }
    const PromptEntry& getPromptEntry() const { return PreferenceBase::getPromptEntry(); }
};
