#pragma once
// How the preference manager's owner overrides preference values at each
// load. The manager calls these on the loading thread; the override calls
// run while it holds its member lock, so an implementation may call back
// into the manager but must not wait on another thread that does.

#include <string>

#include "Api/PreferenceIds.h"

class IPreferenceUpdateCB {
public:
    virtual ~IPreferenceUpdateCB() = default;

    // After every load's overrides, outside the manager's lock.
    virtual void OnLoadPreferencesComplete() = 0;
    virtual bool IsPreferenceOverridable(PreferenceId id) = 0;
    // value: the effective value in, the overriding value out; changed is
    // false on entry and set when value was replaced.
    virtual void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) = 0;
};
