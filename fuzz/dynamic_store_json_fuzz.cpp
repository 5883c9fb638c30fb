// The dynamic store's JSON file back-end: any document is either refused
// with a reason or gives a store whose every listed key has a value.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Common/Utility/auto_cfref.h"
#include "Platform/DynamicStore.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    std::string error;
    std::unique_ptr<Platform::CDynamicStore> store = Platform::CDynamicStore::CreateFromJson(
        std::string(reinterpret_cast<const char*>(data), size), error);
    if (!store) {
        if (error.empty()) {
            abort();
        }
        return 0;
    }
    for (const std::string& key : store->CopyKeyList(".*")) {
        auto_cfref<CFDictionaryRef> value(store->CopyValue(key));
        if (value.get() == nullptr || CFGetTypeID(value.get()) != CFDictionaryGetTypeID()) {
            abort();
        }
    }
    return 0;
}
