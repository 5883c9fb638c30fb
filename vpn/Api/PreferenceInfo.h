/*
 * Adds no state to PreferenceInfoBase: each read method forwards to the base method of the same
 * name, and the defaulted copies go through the base, which builds new Preference objects.
 * Pointers handed out stay owned by the container, so callers must not delete them.
 */
#pragma once
// The public preference container: the read operations of
// PreferenceInfoBase.

#include <list>
#include <string>

#include "Api/PreferenceInfoBase.h"

class PreferenceInfo : public PreferenceInfoBase {
public:
    PreferenceInfo();
    PreferenceInfo(const PreferenceInfo& other) = default;
    PreferenceInfo& operator=(const PreferenceInfo& other) = default;
    ~PreferenceInfo();

    unsigned int countPreferences() const { return PreferenceInfoBase::countPreferences(); }
    bool getPreference(const PreferenceId& id, Preference*& out) const
    {
        return PreferenceInfoBase::getPreference(id, out);
    }
    const std::list<Preference*>& getListPreferences() const
    {
        return PreferenceInfoBase::getListPreferences();
    }
    std::string getPreferenceHeading() const { return PreferenceInfoBase::getPreferenceHeading(); }
};
