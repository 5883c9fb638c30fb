/*
 * Loads the verbose-log levels from a JSON file on top of built-in defaults. The first query runs
 * initConfigurationMap, which loads the file, logs the resulting levels or falls back to the
 * defaults, and then marks the object as loaded. Loading reads a bounded number of bytes, checks
 * size and nesting, and only then parses; the maps built by the constructor translate the file's
 * keys into component ids.
 */
#include "Common/Logging/AppLogCustomConfig.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <sstream>

#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {

// The file is one flat object of eleven small members. Anything far larger,
// or nested deeper, is refused before the JSON reader sees it: that reader
// recurses once per level and a deeply nested file would overflow the stack,
// which no exception handler can catch.
const size_t kMaxConfigFileSize = 64 * 1024;
const unsigned int kMaxNesting = 1;

// True when brackets and braces outside strings nest deeper than maxDepth.
bool nestsDeeperThan(const std::string& text, unsigned int maxDepth)
{
    // With maxDepth 1, {"a":"[["} passes because brackets inside a string are skipped, while
    // {"a":{}} is refused at its second brace.
    unsigned int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) {
                return true;
            }
        } else if ((c == '}' || c == ']') && depth > 0) {
            // A stray closer at depth 0 is ignored. Otherwise the unsigned counter would wrap, the
            // next opener would bring it back to 0, and one level would go uncounted.
            --depth;
        }
    }
    return false;
}

}  // namespace

// This table feeds the name, id and default maps as well as the report. A component without a row
// here is an unknown key in the file and reads as level 0. Keys must match these names exactly,
// including case.
const CAppLogCustomConfig::ComponentRecord CAppLogCustomConfig::sm_componentsList[11] = {
    {"vpn_ipsec_ikev2", CUST_LOG_VPN_IPSEC_IKEV2, CUST_LOG_LEVEL_OFF},
    {"vpn_android_ani", CUST_LOG_VPN_ANDROID_ANI, CUST_LOG_LEVEL_OFF},
    {"vpn_pbr", CUST_LOG_VPN_PBR, CUST_LOG_LEVEL_OFF},
    {"cirrusgate_config", CUST_LOG_CIRRUSGATE_CONFIG, CUST_LOG_LEVEL_OFF},
    {"vpn_strap", CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_OFF},
    {"vpn_network_env", CUST_LOG_VPN_NETWORK_ENV, CUST_LOG_LEVEL_OFF},
    {"vpn_curl", CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_OFF},
    {"vpn_dtls_mtu", CUST_LOG_VPN_DTLS_MTU, CUST_LOG_LEVEL_OFF},
    {"vpn_saml", CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_OFF},
    {"vpn_state", CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_OFF},
    {"web_helper", CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_OFF},
};

CAppLogCustomConfig::CAppLogCustomConfig()
{
    for (const ComponentRecord& record : sm_componentsList) {
        m_componentIds[record.name] = record.id;
        m_componentNames[record.id] = record.name;
        m_defaultLevels[record.id] = record.defaultLevel;
    }
}

const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& CAppLogCustomConfig::GetConfiguration()
{
    initConfigurationMap();
    return m_configuration;
}

void CAppLogCustomConfig::initConfigurationMap()
{
    // A filled map means the load has been done. Both outcomes below fill it, so even a missing
    // file is looked for only once, and later edits to the file have no effect on this object.
    if (!m_configuration.empty()) {
        return;
    }
    long rc = loadConfigurationFromFile(m_configuration);
    if (rc == 0) {
        logConfigurationMap();
    } else {
        if (rc != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
            CAppLog::LogReturnCode("initConfigurationMap", __FILE__, __LINE__, 'E',
                                   "CAppLogCustomConfig::loadConfigurationFromFile",
                                   static_cast<unsigned int>(rc), nullptr, nullptr);
        }
        // Replaces the whole map, because a failed load may have stored some levels already. With
        // {"vpn_pbr":2,"vpn_curl":"x"}, vpn_pbr is set to 2 before "x" makes the parse fail, and
        // it goes back to 0 here.
        m_configuration = m_defaultLevels;
    }
    // Must stay last: the release store pairs with the acquire in IsLoaded, so a thread that sees
    // true also sees the finished map.
    m_loaded.store(true, std::memory_order_release);
}

long CAppLogCustomConfig::loadConfigurationFromFile(
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& configuration)
{
    configuration = m_defaultLevels;
    std::string contents;
    long rc = getConfigurationFileContents(contents);
    if (rc != 0) {
        if (rc != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
            CAppLog::LogReturnCode("loadConfigurationFromFile", __FILE__, __LINE__, 'E',
                                   "CAppLogCustomConfig::getConfigurationFileContents",
                                   static_cast<unsigned int>(rc), nullptr, nullptr);
        }
        return rc;
    }
    // No bytes count as success with the defaults; the JSON reader would throw on them.
    if (contents.empty()) {
        return 0;
    }
    // The contents arrive cut to at most 65537 bytes, so a file of 1 MB is refused here just like
    // one of 65537, while one of exactly 65536 passes.
    if (contents.size() > kMaxConfigFileSize) {
        APPLOG_DEBUG('E', "Failed to parse configuration file (larger than %zu bytes).", kMaxConfigFileSize);
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    if (nestsDeeperThan(contents, kMaxNesting)) {
        APPLOG_DEBUG('E', "Failed to parse configuration file (nested deeper than %u level).", kMaxNesting);
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    try {
        boost::property_tree::ptree root;
        std::istringstream stream(contents);
        boost::property_tree::read_json(stream, root);
        // Document order: a key given twice ends with its later value.
        for (const auto& member : root) {
            const std::string& key = member.first;
            CUST_LOG_COMPONENT id = GetComponentID(key);
            if (id == CUST_LOG_COMPONENT_NONE) {
                APPLOG_DEBUG('E', "Skipping entry because of unknown component: %s.", key.c_str());
                continue;
            }
            // The tree keeps values as text, so 2 and "2" both read as 2. Text that is no integer
            // throws and ends the whole load, not just this entry.
            int value = member.second.get_value<int>();
            // The cast turns negative values into very large ones, so this one comparison refuses
            // both -1 and 4.
            if (static_cast<unsigned int>(value) < 4) {
                configuration[id] = static_cast<CUST_LOG_LEVEL>(value);
            } else {
                APPLOG_DEBUG('E', "Unexpected value for component \"%s\". Default value will be used.",
                             key.c_str());
                // Overwrites an earlier valid value too: vpn_pbr given as 3 and then as 9 ends at
                // 0.
                configuration[id] = CUST_LOG_LEVEL_OFF;
            }
        }
    } catch (const std::exception& e) {
        APPLOG_DEBUG('E', "Failed to parse configuration file (%s).", e.what());
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    return 0;
}

void CAppLogCustomConfig::logConfigurationMap()
{
    // The report goes out in one log call and has to fit the 2048 characters of the caller's part;
    // eleven short lines stay far below that.
    std::string report;
    for (const ComponentRecord& record : sm_componentsList) {
        auto it = m_configuration.find(record.id);
        int level = it != m_configuration.end() ? it->second : 0;
        report += record.name;
        report += " : ";
        report += std::to_string(level);
        report += "\n";
    }
    CAppLog::LogDebugMessage("logConfigurationMap", __FILE__, __LINE__, 'I',
                             "Custom debug log configuration file found:\n%s", report.c_str());
}

CUST_LOG_COMPONENT CAppLogCustomConfig::GetComponentID(const std::string& name) const
{
    auto it = m_componentIds.find(name);
    return it != m_componentIds.end() ? it->second : CUST_LOG_COMPONENT_NONE;
}

std::string CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT id) const
{
    auto it = m_componentNames.find(id);
    return it != m_componentNames.end() ? it->second : std::string("unknown");
}

long CAppLogCustomConfig::getConfigurationFilePath(std::string& path) const
{
    // Only builds the path and returns 0 in every case; whether the file exists is for
    // getConfigurationFileContents to find out.
    path = CStoragePath::GetInstallRoot() + "/" + "debuglogconfig.json";
    return 0;
}

long CAppLogCustomConfig::getConfigurationFileContents(std::string& contents) const
{
    contents.clear();
    std::string path;
    getConfigurationFilePath(path);
    // A missing file has its own result code, which the callers treat as normal and do not log.
    if (!fileExists(path)) {
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND;
    }
    if (!fileIsReadable(path)) {
        APPLOG_DEBUG('E', "The configuration file for customizing debug logs is empty or is not readable.");
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE;
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        APPLOG_DEBUG('E', "Unable to open the configuration file for customizing debug logs.");
        return APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE;
    }
    // One byte past the bound is enough to refuse the file; the rest is
    // never read.
    contents.resize(kMaxConfigFileSize + 1);
    in.read(&contents[0], static_cast<std::streamsize>(contents.size()));
    // A file shorter than the buffer leaves the stream in a failed state, so the byte count
    // decides: 300 bytes read leave a string of 300.
    contents.resize(static_cast<size_t>(in.gcount()));
    return 0;
}
