#include "support/ProcessSeams.h"

#include <sys/types.h>

#include <cstdint>

#include "Api/AHS/SelectionCache.h"
#include "Api/CertObj.h"
#include "Api/ConnectMgr.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/xml/AggAuth.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/Utility/NetInterface.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/SCEP/libscep/scep.h"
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
    ConnectMgr::SideProgramLimits sideProgramLimits;
};

StartValues& Start()
{
    static StartValues values;
    return values;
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
    ConnectMgr::sm_sideProgramLimits = start.sideProgramLimits;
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
    start.sideProgramLimits = ConnectMgr::sm_sideProgramLimits;
}

void ProcessSeamsListener::OnTestStart(const ::testing::TestInfo&) { ResetProcessSeams(); }

void ProcessSeamsListener::OnTestEnd(const ::testing::TestInfo&) { ResetProcessSeams(); }

}  // namespace testseams
