// The headend-selection cache reader on any cache text: the construction
// returns, and a table it read, once written, reads back as the same table
// (unless an empty element lets a value carry over, which the format allows).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Api/AHS/SelectionCache.h"
#include "Api/UserPreferences.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Platform/DynamicStore.h"
#include "support/FuzzSupport.h"

namespace {

class FuzzPrefSource : public ISelectionCachePrefSource {
public:
    long getAHSCacheXML(std::string& text) override
    {
        text = global->getAHSCacheXML();
        return 0;
    }
    long setAHSCacheXML(const std::string& text) override
    {
        global->setAHSCacheXML(text);
        return 0;
    }
    long getLocalPolicyInfo(LocalQZPolicyInfo& info) override
    {
        info = LocalQZPolicyInfo();
        return 0;
    }
    std::unique_ptr<UserPreferences> global;
};

FuzzPrefSource g_source;

// The table's text, or null when the construction failed.
std::unique_ptr<std::string> ReadTable(const std::string& text)
{
    g_source.global->setAHSCacheXML(text);
    CSelectionCache* cache = nullptr;
    if (CSelectionCache::createSingletonInstance(cache) != 0) {
        if (cache != nullptr || CSelectionCache::acquireInstance() != nullptr) {
            abort();  // a failed construction leaves nothing behind
        }
        return nullptr;
    }
    std::unique_ptr<std::string> table(new std::string(cache->toString()));
    long written = cache->updateCache();
    cache->releaseInstance();
    if (written != 0) {
        return nullptr;  // the writer refused a value the parser let through
    }
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    fuzzsupport::UseScratchStorage();
    // A network whose DNS servers the cache cannot see: the reader is what runs here.
    if (!fuzzsupport::WriteFile(fuzzsupport::ScratchDir() + "/store.json", std::string("{}"))) {
        abort();
    }
    Platform::CDynamicStore::UseFile(fuzzsupport::ScratchDir() + "/store.json");
    g_source.global.reset(
        new UserPreferences(PreferenceScope_Global, std::vector<bool>(RestrictPrefCaching_Count, false), ""));
    CSelectionCache::SetPreferenceSource(&g_source);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<std::string> first = ReadTable(std::string(reinterpret_cast<const char*>(data), size));
    if (first == nullptr) {
        return 0;
    }
    const std::string written = g_source.global->getAHSCacheXML();
    std::unique_ptr<std::string> second = ReadTable(written);
    if (second == nullptr) {
        abort();  // what the cache writes, it must read
    }
    for (const char* empty : {"<DNS></DNS>", "<Headend></Headend>", "<KnownHeadends></KnownHeadends>"}) {
        if (written.find(empty) != std::string::npos) {
            return 0;
        }
    }
    if (*first != *second) {
        abort();
    }
    return 0;
}
