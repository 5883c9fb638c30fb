#pragma once
// The settings of a headend selection, with the defaults a selection starts
// from. Only the first three are ever changed, from the preferences; the
// selection cache reads only the age limit of its entries.

#include <cstdint>

struct HS_SETTINGS {
    uint32_t enabled = 0;
    uint32_t suspendTime = 4;
    // Percentage by which another headend must beat the last one before a reconnection leaves it.
    uint32_t improvement = 20;
    // Age limit of a selection-cache entry.
    uint32_t cacheExpirationDays = 14;
    uint32_t selectionTimeoutMs = 7000;
    uint32_t reconnectSelectionTimeoutMs = 2000;
    uint32_t pingTimeoutMs = 1000;
    uint32_t pingCount = 3;
    uint32_t testPingTimeoutMs = 4000;
    uint32_t spareCount = 3;
};

// Reads the selection settings: the defaults above, then the three
// preferences that may change them.
class CAHSSettings {
public:
    // Any thread; takes the preference manager for the length of the call.
    static void GetSettings(HS_SETTINGS& settings);
    // Test seam: what GetSettings starts from, the values above unless a
    // test changed them. Tests lengthen the run's timers and its probes'
    // connect time-outs so that stand-in headends answering after a fixed
    // delay are all in before a run ends however loaded the machine is; a
    // run whose probes are in ends then, not at its timer. Changed only
    // while no run is being built.
    static HS_SETTINGS sm_defaults;
    // Test seam: the values above again.
    static void ResetDefaultsForTesting();
    // A missing manager or an unreadable preference keeps the value as it
    // was; refused values are logged and keep it too. The other two
    // preferences are read only when selection is enabled.
    static void getAHSPreferences(HS_SETTINGS& settings);
};
