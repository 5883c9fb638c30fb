#pragma once
// The verbose-log configuration: a level from 0 (off) to 3 for each of
// eleven components, read once from "debuglogconfig.json" in the install
// root, on the first query rather than at construction. The facade owns the
// one object (first CAppLog object creates it, last deletes it). The object
// takes no lock: the facade makes sure that only one thread makes the first
// query; after it the maps are only read.

#include <atomic>
#include <map>
#include <string>

#include "Common/Logging/AppLog.h"

class CAppLogCustomConfig {
public:
    struct ComponentRecord {
        const char* name;
        CUST_LOG_COMPONENT id;
        CUST_LOG_LEVEL defaultLevel;
    };
    // The eleven components in the order of the configuration report.
    static const ComponentRecord sm_componentsList[11];

    CAppLogCustomConfig();
    virtual ~CAppLogCustomConfig() = default;

    // The effective levels, loaded from the file on first use.
    const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& GetConfiguration();
    void initConfigurationMap();
    // True once the file has been read (whatever the outcome); safe to ask
    // from any thread, so that only a first query needs the facade lock.
    bool IsLoaded() const { return m_loaded.load(std::memory_order_acquire); }

    // Fills configuration (first with the defaults) from the file's members.
    long loadConfigurationFromFile(std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& configuration);
    void logConfigurationMap();

    // CUST_LOG_COMPONENT_NONE (0) for a name not in the list.
    CUST_LOG_COMPONENT GetComponentID(const std::string& name) const;
    // "unknown" for an id not in the list.
    std::string GetComponentName(CUST_LOG_COMPONENT id) const;

    long getConfigurationFilePath(std::string& path) const;
    long getConfigurationFileContents(std::string& contents) const;

private:
    std::map<std::string, CUST_LOG_COMPONENT> m_componentIds;
    std::map<CUST_LOG_COMPONENT, std::string> m_componentNames;
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_defaultLevels;
    // Empty until the first query; then always all eleven components.
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_configuration;
    std::atomic<bool> m_loaded{false};
};
