#include "support/ProcessSeams.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Api/AHS/SelectionCache.h"
#include "Api/CertObj.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/PreferenceMgr.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/xml/AggAuth.h"
#include "Common/IPC/IpcDepot.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/Utility/NetInterface.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/SCEP/libscep/scep.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"
#include "Platform/BrowserOpener.h"
#include "Platform/Gestalt.h"
#include "Platform/Keychain.h"
#include "Platform/MachineIdentity.h"
#include "Platform/SystemLog.h"

namespace testseams {

namespace {

// The values a seam without a reset of its own had when the program
// started, taken by the listener's constructor.
struct StartValues {
    uid_t agentUid = 0;
    uint32_t scepTimeout = 0;
    bool strictCertTrust = false;
    bool sierraOrGreater = true;
    ConnectMgrSideProgram::SideProgramLimits sideProgramLimits;
};

StartValues& Start()
{
    static StartValues values;
    return values;
}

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

void ResetProcessSeams()
{
    const StartValues& start = Start();
    // The helper holds stores made over the root of the test that made it.
    CertObj::ResetCertHelperForTesting();
    CStoragePath::SetRootPrefix("");
    Platform::ResetKeychainSearchListsForTesting();
    Platform::SetTrustEvaluatorForTesting(nullptr);
    Platform::ResetOSVersionForTesting();
    Platform::SetSerialNumberSourcesForTesting({});
    SetBrowserOpenerForTesting("", "");
    SystemLog::SetWriter(nullptr);
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::FollowOpenSSL);
    CFipsVerifier::SetStrict(start.strictCertTrust);
    CIpcTransport::SetExpectedAgentUid(start.agentUid);
    scep_default_timeout_set_for_testing(start.scepTimeout);
    CNetInterface::sm_bMacOSSierraOrGreater = start.sierraOrGreater;
    ConnectMgrSideProgram::sm_sideProgramLimits = start.sideProgramLimits;
    AggAuth::SetQZIdexParameters({}, {});
    // Installed by a client's constructor and removed by its destructor.
    CPublicProxies::SetPreferenceSource(nullptr);
    CSelectionCache::SetPreferenceSource(nullptr);
    CScriptingMgr::SetPreferenceReader(CScriptingMgr::PreferenceReader());
}

ProcessSeamsListener::ProcessSeamsListener()
{
    StartValues& start = Start();
    start.agentUid = CIpcTransport::GetExpectedAgentUid();
    start.scepTimeout = scep_default_timeout_get();
    start.strictCertTrust = CFipsVerifier::IsStrict();
    start.sierraOrGreater = CNetInterface::sm_bMacOSSierraOrGreater;
    start.sideProgramLimits = ConnectMgrSideProgram::sm_sideProgramLimits;
}

void ProcessSeamsListener::OnTestStart(const ::testing::TestInfo&)
{
    ResetProcessSeams();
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
    ResetProcessSeams();
}

}  // namespace testseams
