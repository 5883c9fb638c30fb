/*
 * Builds a preference through its base, which ignores the parent argument, and then lists it under
 * the parent itself.
 */
#include "Api/Preference.h"

Preference::Preference(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                       const std::map<std::string, std::string>* options, Preference* parent)
    : PreferenceBase(id, label, type, value, options, parent)
{
    if (parent != nullptr) {
        parent->addChildPreference(this);
    }
}

Preference::~Preference() {}
