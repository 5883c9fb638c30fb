/*
 * Checks how the automatic server selection preference in a profile turns into the settings the
 * selection runs with. Each case writes a profile, loads it through a newly created preference
 * manager, reads the settings and releases the manager, so no case sees the values of the one
 * before.
 */
#include <gtest/gtest.h>

#include <string>

#include "Api/AHS/AHSSettings.h"
#include "Api/PreferenceMgr.h"
#include "support/PreferenceFixture.h"

namespace {

class AHSSettingsTest : public testprefs::PreferenceFixture {};

// The three preferences that change the settings, with their refusals.
TEST_F(AHSSettingsTest, SettingsComeFromThePreferences)
{
    struct Case {
        std::string enable;
        std::string nested;
        uint32_t enabled, suspendTime, improvement;
    };
    // Only the exact text "true" enables selection; with "True" the nested improvement of 50 is
    // ignored too. An improvement of 9 is refused and 10 accepted, and a suspend time of 0 or
    // "abc" leaves the default of 4.
    const Case cases[] = {
        {"true", "", 1, 4, 20},
        {"True", "<AutoServerSelectionImprovement>50</AutoServerSelectionImprovement>", 0, 4, 20},
        {"true", "<AutoServerSelectionImprovement>9</AutoServerSelectionImprovement>", 1, 4, 20},
        {"true", "<AutoServerSelectionImprovement>10</AutoServerSelectionImprovement>", 1, 4, 10},
        {"true", "<AutoServerSelectionSuspendTime>0</AutoServerSelectionSuspendTime>", 1, 4, 20},
        {"true", "<AutoServerSelectionSuspendTime>abc</AutoServerSelectionSuspendTime>", 1, 4, 20},
        {"true", "<AutoServerSelectionSuspendTime>8</AutoServerSelectionSuspendTime>", 1, 8, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable + " " + c.nested);
        WriteProfile("<EnableAutomaticServerSelection UserControllable=\"false\">" + c.enable + c.nested +
                     "</EnableAutomaticServerSelection>");
        Create();
        ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        HS_SETTINGS settings;
        CAHSSettings::GetSettings(settings);
        EXPECT_EQ(settings.enabled, c.enabled);
        EXPECT_EQ(settings.suspendTime, c.suspendTime);
        EXPECT_EQ(settings.improvement, c.improvement);
        // No preference in the table affects this time-out, so it must be the same in every case.
        EXPECT_EQ(settings.selectionTimeoutMs, 7000u);
        Release();
    }
}

}  // namespace
