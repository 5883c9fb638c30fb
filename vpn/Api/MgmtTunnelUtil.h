#pragma once
// The preference values the management tunnel always runs with, whatever
// the profile and the preference files say. The API front's preference
// callback forwards its override questions here while the preferences are
// loaded for the management tunnel.
//
// Static members only. The map is filled once, under a lock, on first use
// and only read afterwards, so any thread may ask.

#include <map>
#include <string>

#include "Api/PreferenceIds.h"

class CMgmtTunnelUtil {
public:
    CMgmtTunnelUtil() = delete;

    static void initMandatoryValueMap();
    static bool IsPreferenceOverridable(PreferenceId id);
    // Replaces value by the mandatory one when they differ (exact
    // comparison); overridden tells whether it did.
    static void OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden);

private:
    static std::map<PreferenceId, std::string> sm_preferenceToMandatoryValue;
};
