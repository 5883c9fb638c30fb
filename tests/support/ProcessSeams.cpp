#include "support/ProcessSeams.h"

#include <string>

#include "Api/AHS/SelectionCache.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProcessStateForTesting.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Common/IPC/IpcDepot.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"

namespace testseams {

namespace {

// The acquisition-counted singletons still held, by name. A singleton
// outlives its last holder's test only by a leak, and the next test would
// find it made over the wrong root.
std::string HeldSingletons()
{
    std::string held;
    auto note = [&held](const char* name, unsigned long count) {
        if (count != 0) {
            held += std::string(" ") + name + " (" + std::to_string(count) + ")";
        }
    };
    note("CStoragePath", CStoragePath::GetAcquisitionCount());
    note("XmlLocalQZPolMgr", XmlLocalQZPolMgr::GetAcquisitionCount());
    note("CIpcDepot", CIpcDepot::GetAcquisitionCount());
    note("CSingletonObfuscationMgr", CSingletonObfuscationMgr::GetAcquisitionCount());
    note("CCollectiveCertStore", CCollectiveCertStore::GetAcquisitionCount());
    note("CPublicProxiesCommon", CPublicProxiesCommon::GetAcquisitionCount());
    // Without a count of their own: an acquisition succeeds only while one exists.
    if (PreferenceMgr* preferences = PreferenceMgr::acquireInstance()) {
        preferences->releaseInstance();
        held += " PreferenceMgr";
    }
    if (CScriptingMgr* scripting = CScriptingMgr::acquireInstance()) {
        CScriptingMgr::releaseInstance(scripting);
        held += " CScriptingMgr";
    }
    if (CSelectionCache* cache = CSelectionCache::acquireInstance()) {
        cache->releaseInstance();
        held += " CSelectionCache";
    }
    return held;
}

}  // namespace

void ProcessSeamsListener::OnTestStart(const ::testing::TestInfo&)
{
    ResetProcessStateForTesting();
    m_heldAtStart = HeldSingletons();
}

void ProcessSeamsListener::OnTestEnd(const ::testing::TestInfo&)
{
    // Counted against the test that just ended (the result printer hears of
    // the end after this listener), and only against the test that left a
    // singleton behind, not every test after it.
    const std::string held = HeldSingletons();
    if (held != m_heldAtStart) {
        ADD_FAILURE() << "Singletons held after the test:" << held << "; before it:" << m_heldAtStart;
    }
    ResetProcessStateForTesting();
}

}  // namespace testseams
