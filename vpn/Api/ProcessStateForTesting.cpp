/*
 * Puts process-wide settings and test overrides back in one call, so that what one test changed
 * does not reach the next. It holds no state itself: the modules that own the statics are called
 * in turn, some through a dedicated reset function and others through their ordinary setter with
 * an empty or null value.
 */
#include "Api/ProcessStateForTesting.h"

#include "Api/AHS/AHSSettings.h"
#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrPostureModule.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/PreferenceSeams.h"
#include "Api/xml/AggAuth.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/Utility/NetInterface.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "Common/i18n/MsgCatalog.h"
#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/SCEP/libscep/scep.h"
#include "Platform/BrowserOpener.h"
#include "Platform/DynamicStore.h"
#include "Platform/Gestalt.h"
#include "Platform/Keychain.h"
#include "Platform/MachineIdentity.h"
#include "Platform/SystemLog.h"

// Call this between tests, with no client alive: the last step takes out the preference seams,
// which a living client still relies on. New process-wide state that a test can change needs its
// reset added here, or it carries over.
void ResetProcessStateForTesting()
{
    // The helper holds stores made over the root of the test that made it.
    CertObj::ResetCertHelperForTesting();
    CStoragePath::SetRootPrefix("");

    Platform::ResetKeychainSearchListsForTesting();
    Platform::ResetKeychainCallbacksForTesting();
    // Null takes out the evaluator a test set, so later tests do not inherit it.
    Platform::SetTrustEvaluatorForTesting(nullptr);
    Platform::CDynamicStore::UseFile("");
    Platform::ResetOSVersionForTesting();
    Platform::SetSerialNumberSourcesForTesting({});
    SetBrowserOpenerForTesting("", "");
    SystemLog::SetWriter(nullptr);

    CFipsVerifier::ResetForTesting();
    CIpcTransport::ResetForTesting();
    scep_default_timeout_set_for_testing(0);
    CNetInterface::ResetForTesting();
    ResetSignalHandlersForTesting();

    ConnectMgrSideProgram::ResetLimitsForTesting();
    CAHSSettings::ResetDefaultsForTesting();
    ConnectIfc::ResetRVDApiStateTimeoutValuesForTesting();
    ConnectMgrPostureModule::ResetRvdLibraryForTesting();
    ConnectMgr::ResetLoopWarningForTesting();
    ClientIfcBase::ResetAgentAttachMessageForTesting();

    MsgCatalog::ResetForTesting();
    AggAuth::SetQZIdexParameters({}, {});
    // Installed by a client's constructor and removed by its destructor.
    CPreferenceSeams::Remove();
}
