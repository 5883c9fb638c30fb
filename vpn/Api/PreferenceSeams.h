#pragma once
// Answers, from the preference-manager singleton, the preference reads that
// proxy discovery, the headend-selection cache and the scripting manager
// make through their own seams, and installs itself into those seams. The
// API core installs it once the preference manager exists and removes it
// before releasing the manager.
//
// Every read acquires the singleton for its own length, so a read that
// comes when there is no manager fails with
// PREFERENCEMGR_ERROR_NO_INSTANCE instead of touching a deleted object.
// Any thread.

#include <string>

#include "Api/AHS/SelectionCache.h"
#include "Common/Proxy/IProxyPreferenceSource.h"

class CPreferenceSeams : public IProxyPreferenceSource, public ISelectionCachePrefSource {
public:
    // Installs the one process-wide adapter into every seam.
    static void Install();
    // Removes it from every seam; harmless when not installed.
    static void Remove();

    long GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override;
    long getPreferenceValue(PreferenceId id, std::string& value) override;
    bool isUserControllable(PreferenceId id) override;
    long getGlobalProxyHostAndPort(std::string& host, std::string& port) override;
    // The global file's cache text, read and written under the manager's lock.
    long getAHSCacheXML(std::string& text) override;
    long setAHSCacheXML(const std::string& text) override;
    long getLocalPolicyInfo(LocalQZPolicyInfo& info) override;
};
