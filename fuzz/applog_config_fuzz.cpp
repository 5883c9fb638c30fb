// The verbose-logging configuration file (debuglogconfig.json in the install
// root): whatever the file holds, the configuration ends with the eleven
// components at levels 0 to 3 and the reader returns.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "Common/Logging/AppLog.h"
#include "Common/Logging/AppLogCustomConfig.h"
#include "Common/Utility/StoragePath.h"
#include "support/FuzzSupport.h"

// Runs once before the inputs. The storage root moves to a scratch directory, so the file written
// for each input stays out of the real install root, and the directory must exist before the first
// write.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    CStoragePath::SetRootPrefix(fuzzsupport::ScratchDir());
    if (system(("mkdir -p '" + CStoragePath::GetInstallRoot() + "'").c_str()) != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CAppLogCustomConfig config;
    std::string path;
    config.getConfigurationFilePath(path);
    // A failed write aborts, because the loader would otherwise run on something other than this
    // input.
    if (!fuzzsupport::WriteFile(path, data, size)) {
        abort();
    }
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> levels;
    config.loadConfigurationFromFile(levels);
    using Levels = std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>;
    const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& effective = config.GetConfiguration();
    // Both views must hold the rules: the map the loader filled and the configuration the object
    // reports. The cast gives the two list elements one pointer type.
    for (const Levels* map : {static_cast<const Levels*>(&levels), &effective}) {
        // The size catches a missing or extra component, the loop below a level out of range.
        if (map->size() != 11) {
            abort();
        }
        for (const auto& entry : *map) {
            if (entry.second < CUST_LOG_LEVEL_OFF || entry.second > CUST_LOG_LEVEL_3) {
                abort();
            }
        }
    }
    return 0;
}
