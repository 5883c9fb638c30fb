/*
 * Fills the selection settings by laying user preferences over the defaults. GetSettings copies
 * the defaults first, because getAHSPreferences leaves a field alone whenever its preference is
 * missing, unreadable or refused.
 */
#include "Api/AHS/AHSSettings.h"

#include <cstdlib>
#include <string>

#include "Api/PreferenceMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/InstanceSmartPtr.h"

namespace {

// The preference as a number: text that does not begin with digits counts
// as 0, like the profile reader's numbers. false when it cannot be read or is empty.
bool readNumberPreference(PreferenceMgr& manager, PreferenceId id, unsigned long& value)
{
    std::string text;
    long rc = manager.getPreferenceValue(id, text);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceValue", rc);
        return false;
    }
    if (text.empty()) {
        return false;
    }
    // The first character is checked because strtoul alone would skip leading blanks and accept a
    // minus sign. "12abc" gives 12, while " 5", "-3" and "abc" give 0.
    value = (text[0] >= '0' && text[0] <= '9') ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    return true;
}

}  // namespace

HS_SETTINGS CAHSSettings::sm_defaults;

void CAHSSettings::ResetDefaultsForTesting() { sm_defaults = HS_SETTINGS(); }

void CAHSSettings::GetSettings(HS_SETTINGS& settings)
{
    settings = sm_defaults;
    getAHSPreferences(settings);
}

void CAHSSettings::getAHSPreferences(HS_SETTINGS& settings)
{
    CInstanceSmartPtr<PreferenceMgr> manager(PreferenceMgr::acquireInstance());
    if (manager.get() == nullptr) {
        APPLOG_DEBUG('E', "PreferenceMgr::acquireInstance failed");
        return;
    }

    std::string enabled;
    long rc = manager->getPreferenceValue(EnableAutomaticServerSelection, enabled);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceValue", rc);
    } else {
        // Only the exact text "true" enables selection; "TRUE" or an empty value disables it.
        // After a failed read the default decides.
        settings.enabled = (enabled == "true") ? 1 : 0;
    }
    if (settings.enabled == 0) {
        return;
    }

    unsigned long value = 0;
    if (readNumberPreference(*manager, AutoServerSelectionSuspendTime, value)) {
        // Text that is not a number arrives here as 0 too, so it is refused in the same way.
        if (value == 0) {
            APPLOG_DEBUG('E', "Invalid value %d for preference AutoServerSelectionSuspendTime",
                         static_cast<int>(value));
        } else {
            settings.suspendTime = static_cast<uint32_t>(value);
        }
    }
    if (readNumberPreference(*manager, AutoServerSelectionImprovement, value)) {
        // 10 is the smallest improvement accepted: 9 is logged and the earlier value stays.
        if (value < 10) {
            APPLOG_DEBUG('E', "Invalid value %d for preference AutoServerSelectionImprovement",
                         static_cast<int>(value));
        } else {
            settings.improvement = static_cast<uint32_t>(value);
        }
    }
}
