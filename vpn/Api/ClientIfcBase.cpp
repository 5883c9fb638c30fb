/*
 * Owns the parts of the API core and carries a client from attach to detach. The constructor
 * builds the parts in order of dependency and records failures for attach to report. attach finds
 * out the event mode, reads the preferences, brings up the agent link and the connect thread, then
 * marks the service ready and may connect at once. Agent messages come in through handleIpcMessage
 * and go to the connection manager or the enrollment link. Mode bits, entry marker and selection
 * flag are each read and changed under their own lock. detach is final: the shutdown mark it sets
 * makes a later attach fail.
 */
#include "Api/ClientIfcBase.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Api/AgentEndWatch.h"
#include "Api/AgentIfc.h"
#include "Api/ApiThread.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/EventMgr.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/PreferenceSeams.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "Api/SCEPIfc.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/FreeCallback.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ProductVersion.h"
#include "include/ResultCodes.h"

const char* const ClientIfcBase::ms_ComponentName = "vpnapi";
const std::string ClientIfcBase::ms_ThreadName = "MainThread";

namespace {

const Logging::MessageID MID_ZVCAPI_I_INITIALIZING_API = 3025;
const Logging::MessageID MID_ZVCAPI_E_EXECUTION_CONTEXT_LEAK = 3028;

// Agent message ids the core routes (the last byte of the header).
constexpr uint8_t kIdUserAuthentication = 24;
constexpr uint8_t kIdDownloaderArguments = 25;
constexpr uint8_t kIdCertificateEnrollment = 27;
constexpr uint8_t kIdRedirect = 28;
constexpr uint8_t kIdCertificateExpiry = 34;
constexpr uint8_t kIdDownloaderArguments2 = 38;

// Handed to ExitNoticeCB, whose default passes it to exit. On a POSIX system a waiting parent sees
// only the low eight bits: 100004 & 0xFF = 164.
constexpr int kExitServiceUnavailable = 100004;

// Name of a marker file. Only its existence counts; the content is not read.
const char* const kUntrustedServerMarker = "AllowUntrustedServers";

// The notice that the agent cannot be reached is shown once per process,
// whichever object and thread meet the unattached agent first.
std::atomic<bool> g_agentAttachMessageShown(false);

}  // namespace

// ---------------------------------------------------------------------------
// Construction

ClientIfcBase::ClientIfcBase()
    : m_pApiContext(nullptr),
      m_pConnectMgrContext(nullptr),
      m_attachLimitMs(AgentIfc::kNoAttachLimit),
      m_agentEndBoundMs(AgentEndWatch::kAgentEndBoundMs),
      m_pPreferenceMgr(nullptr),
      m_pScriptingMgr(nullptr),
      m_bAutoEnrollInformed(false),
      m_pStoragePath(nullptr),
      m_bPreferencesAvailable(true),
      m_bStandaloneConnection(false),
      m_bEventMode(true),
      m_bCaptivePortalNotified(false),
      m_bQuarantineNotice(false),
      m_bLastNoticeWasStateMessage(false),
      m_bUserResponse(false),
      m_bUserResponseSet(false),
      m_bSuppressConnectionErrorPopups(false),
      m_bCertImportResponse(false),
      m_bAutoConnectInProgress(false),
      m_operatingMode(0),
      m_netEnvState(static_cast<NETENV_STATE>(32)),
      m_previousNetEnvState(static_cast<NETENV_STATE>(1)),
      m_netCtrlState(static_cast<NETCTRL_STATE>(2)),
      m_netType(static_cast<NETWORK_TYPE>(2)),
      m_bQZBrowserForCPRemediation(true),
      m_apiEntryMarker("Unknown"),
      m_lastDisconnectTime(0),
      m_bAutoConnectAfterSelection(false),
      m_bCurlInitialized(false),
      m_lastVpnError(VPNERROR_NONE),
      m_ahsState(0),
      m_bSelectionStartPending(false),
      m_pendingSelectionReason(0)
{
    CAppLog::LogMessage(MID_ZVCAPI_I_INITIALIZING_API, ms_ComponentName, KEYSTRAND_CLIENT_VERSION_TEXT, "");
    // curl's global set-up is not thread-safe in every build, so it runs before this object starts
    // any thread.
    initializeLibraries();

    m_pEnrollmentLock = std::make_unique<CManualLock>(500);

    // A failed instance is set back to null, which makes the destructor skip its release. The
    // constructor cannot return an error, so attach refuses later when the API context or the
    // storage path is null.
    long rc = CExecutionContext::CreateMultitonInstance(m_pConnectMgrContext,
                                                        CExecutionContext::INSTANCE_ID_CONNECT_MGR);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CExecutionContext::createMultitonInstance", rc);
        m_pConnectMgrContext = nullptr;
    }
    rc = CExecutionContext::CreateMultitonInstance(m_pApiContext, CExecutionContext::INSTANCE_ID_API_IPC);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CExecutionContext::createMultitonInstance", rc);
        m_pApiContext = nullptr;
    }
    rc = CStoragePath::CreateSingletonInstance(m_pStoragePath, "");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStoragePath::CreateSingletonInstance", rc);
        m_pStoragePath = nullptr;
    }

    // The locks must exist before the preference block below, where setOperatingMode already takes
    // the mode lock, and before the parts that are handed a reference to this object.
    m_pStatusLock = std::make_unique<CManualLock>(500);
    m_pNetworkStateLock = std::make_unique<CManualLock>(500);
    m_pPromptLock = std::make_unique<CManualLock>(500);
    m_pModeLock = std::make_unique<CManualLock>(500);
    m_pSelectionLock = std::make_unique<CManualLock>(500);
    m_pStandaloneLock = std::make_unique<CManualLock>(500);

    UITranslator translator;
    m_pPromptInfo = std::make_unique<ConnectPromptInfo>(translator.translate(UITranslator::Connect));
    m_pEventMgr = std::make_unique<EventMgr>(static_cast<IEventMgrOwner*>(this));

    rc = PreferenceMgr::createSingletonInstance(
        m_pPreferenceMgr, false, static_cast<IPreferenceUpdateCB*>(this), VPN_TUNNEL_SCOPE_USER, false);
    // The pointer decides, not rc: only a missing manager clears m_bPreferencesAvailable, and that
    // makes every attach fail.
    if (m_pPreferenceMgr == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::createSingletonInstance", rc);
        m_bPreferencesAvailable = false;
    } else {
        if (rc != 0) {
            // The manager exists with its defaults; a failed load is not fatal.
            APPLOG_RETURN_CODE('E', "PreferenceMgr::createSingletonInstance", rc);
        }
        // Paired with Remove in the destructor, which runs while the manager is still held.
        CPreferenceSeams::Install();
        LocalQZPolicyInfo policy;
        rc = m_pPreferenceMgr->getLocalPolicyInfo(policy);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        }
        // The policy only sets mode bits here. attach acts on them later, in enableFipsIfSet and
        // in the SetStrict call.
        if (policy.UseFIPSMode()) {
            setOperatingMode(OperatingMode_FIPS);
        }
        if (policy.StrictCertTrustMode()) {
            setOperatingMode(OperatingMode_STRICT_CERT_TRUST);
        }
    }

    // The agent link comes first because the connection manager and the enrollment link are both
    // built with a reference to it.
    m_pAgentIfc = std::make_unique<AgentIfc>(static_cast<IAgentIfcOwner*>(this));
    m_pConnectMgr = std::make_unique<ConnectMgr>(*this, *m_pAgentIfc);
    m_pSCEPIfc = std::make_unique<SCEPIfc>(*this, *m_pAgentIfc);

    // Before the IPC thread exists: the event list belongs to that thread.
    if (m_pApiContext != nullptr) {
        rc = 0;
        m_pSelectionStartEvent = std::make_unique<CCEvent>(
            rc, &m_pApiContext->GetEventList(), CCEvent::EVENT_TYPE_PERMANENT, &ClientIfcBase::OnSelectionStartEvent,
            this, 0, 0, CCEvent::EVENT_HANDLE_NONE, "ClientIfcBase - Start Selection");
        if (rc != 0) {
            // The event logged its own failure.
            m_pSelectionStartEvent.reset();
        }
    }

    // moveUntrustedServerMarker uses the preference manager without a null test; this flag is
    // false when the manager is null.
    if (m_bPreferencesAvailable) {
        moveUntrustedServerMarker();
    }
}

void ClientIfcBase::initializeLibraries()
{
    // The memory functions must all work on the same heap: curl releases through the second one
    // what it got from the others.
    CURLcode code = curl_global_init_mem(CURL_GLOBAL_ALL, malloc, free_callback, realloc, strdup, calloc);
    if (code != CURLE_OK) {
        APPLOG_RETURN_CODE_MSG('E', "::curl_global_init_mem", code, "%s", curl_easy_strerror(code));
    } else {
        // Lets the destructor balance only an initialization that succeeded.
        m_bCurlInitialized = true;
    }
    COpensslUtility::InitOpenSSL(true);
}

// Turns the marker file into a stored preference, BlockUntrustedServers disabled, and then deletes
// the file. Without a storage path or without the file there is nothing to do. It runs at each
// construction, so whatever is left undone is met again at the next one.
void ClientIfcBase::moveUntrustedServerMarker()
{
    if (m_pStoragePath == nullptr) {
        return;
    }
    std::string path = m_pStoragePath->GetPreferencePath(true, "") + kUntrustedServerMarker;
    if (!fileExists(path)) {
        return;
    }
    bool keepMarker = false;
    // A preference that is already stored wins over the marker: nothing is written, keepMarker
    // stays false and the file is simply removed. Otherwise both the update and the save must
    // succeed. If the update returns 0 but the save does not, rc is non-zero, keepMarker becomes
    // true and the file stays.
    if (!m_pPreferenceMgr->IsPrefStoredControllablePref(BlockUntrustedServers)) {
        long rc = m_pPreferenceMgr->updatePreference(BlockUntrustedServers,
                                                     PreferenceBase::PreferenceDisabled, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::updatePreference", rc);
        } else {
            rc = m_pPreferenceMgr->savePreferences(PreferenceScope_User);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "PreferenceMgr::savePreferences", rc);
            }
        }
        // The marker is the only record of the user's choice until the
        // preference is really saved; keep it so the next start tries again.
        keepMarker = rc != 0;
    }
    if (keepMarker) {
        return;
    }
    if (unlink_file(path.c_str()) != 0) {
        APPLOG_RETURN_CODE('E', "unlink_file", errno);
    }
}

ClientIfcBase::~ClientIfcBase()
{
    // The client's derived part is already destroyed at this point. The mark makes EventAvailable
    // and ProcessEvents return early instead of delivering events to it.
    m_pEventMgr->setShutdown();
    // Runs even if the client has detached already: the second pass skips AgentDetach but still
    // looks for a connect thread and a selection run to stop.
    ClientIfcBase::detach();

    // Joins the IPC thread; from here on no thread but this one touches
    // the object, so the locks may go. The connection manager and the
    // enrollment link still hold a reference to the agent link until they
    // go below: with every thread that calls them joined, nothing reaches
    // it through them, and their destructors do not use it.
    m_pAgentIfc.reset();
    // The event hangs on the API context's event list, so it goes after the IPC thread that serves
    // the list is joined and before the context is released below.
    m_pSelectionStartEvent.reset();

    // Still null when the client never attached, as attach creates the scripting manager.
    if (m_pScriptingMgr != nullptr) {
        CScriptingMgr::releaseInstance(m_pScriptingMgr);
        m_pScriptingMgr = nullptr;
    }
    if (m_pPreferenceMgr != nullptr) {
        CPreferenceSeams::Remove();
        m_pPreferenceMgr->releaseInstance(static_cast<IPreferenceUpdateCB*>(this));
        m_pPreferenceMgr = nullptr;
    }

    m_pConnectMgr.reset();
    m_pEventMgr.reset();
    m_pPromptInfo.reset();
    m_pPreferenceInfo.reset();

    m_pStatusLock.reset();
    m_pNetworkStateLock.reset();
    m_pPromptLock.reset();
    m_pModeLock.reset();
    m_pHeadendSelectionThread.reset();
    m_pSelectionLock.reset();
    m_pStandaloneLock.reset();
    m_pEnrollmentLock.reset();
    m_headendList.clear();

    m_pSCEPIfc.reset();

    if (m_pApiContext != nullptr) {
        m_pApiContext->releaseInstance();
        m_pApiContext = nullptr;
        // Read after this object's own release, so a count above zero means that someone else
        // still holds the context. It is only logged; nothing is forced free.
        uint32_t count = CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID_API_IPC);
        if (count != 0) {
            CAppLog::LogMessage(MID_ZVCAPI_E_EXECUTION_CONTEXT_LEAK, "API", static_cast<int>(count));
        }
    }
    if (m_pConnectMgrContext != nullptr) {
        m_pConnectMgrContext->releaseInstance();
        m_pConnectMgrContext = nullptr;
        uint32_t count = CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID_CONNECT_MGR);
        if (count != 0) {
            CAppLog::LogMessage(MID_ZVCAPI_E_EXECUTION_CONTEXT_LEAK, "Connection Manager",
                                static_cast<int>(count));
        }
    }
    if (m_pStoragePath != nullptr) {
        m_pStoragePath->releaseInstance();
        m_pStoragePath = nullptr;
    }
    if (m_bCurlInitialized) {
        curl_global_cleanup();
    }
}

// ---------------------------------------------------------------------------
// Attach and detach

bool ClientIfcBase::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect)
{
    if (m_pApiContext == nullptr) {
        APPLOG_DEBUG('E', "API does not have an execution context instance");
        return false;
    }
    if (m_pStoragePath == nullptr) {
        APPLOG_DEBUG('E', "API could not create a StoragePath instance");
        return false;
    }
    // Takes ClientType_MGMT as the highest type. A type added after it would be refused here, and
    // setClientTypeMode would need a case for it, since a type without one passes there with no
    // mode set.
    if (clientType > ClientType_MGMT) {
        APPLOG_DEBUG('E', "Unsupported client type - %u", static_cast<unsigned int>(clientType));
        return false;
    }
    bool managementAttach = false;
    if (!setClientTypeMode(clientType, requestFullCapabilities, managementAttach)) {
        return false;
    }
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('E', "Improper use of API. Attach may not be called after detach.");
        return false;
    }
    // An object derived straight from this class never had its marker emptied by the ClientIfc
    // constructor, so it is turned away here.
    if (!isApiEntryOpen()) {
        APPLOG_DEBUG('E', "Improper use of API. ClientIfc is the intended interface to the API.");
        return false;
    }
    const bool alreadyAttached = m_pAgentIfc->isConnectedToAgent();
    if (alreadyAttached) {
        APPLOG_DEBUG('W', "Programming error: Attach already called.");
    } else {
        // A probe for the event mode as well as a signal. The call is virtual: a client's override
        // leaves m_bEventMode true, while the core's version clears it. It has to come before
        // startConnectThreadIfNeeded, which decides by that flag whether to start a thread.
        EventAvailable();
    }
    // Read before the agent is contacted, so a disabled service ends the attach without bringing
    // up the link.
    if (!loadAttachPreferences(managementAttach)) {
        return false;
    }

    // The link is up and its IPC thread runs: attaching it again would start a
    // second IPC thread on the same link and lose the first one's handle.
    if (!alreadyAttached &&
        !m_pAgentIfc->AgentAttach(requestFullCapabilities, managementAttach, m_attachLimitMs)) {
        APPLOG_DEBUG('E', "Client[%u] failed to attach.", static_cast<unsigned int>(clientType));
        // The default ExitNoticeCB ends the process, so the lines after this call run only for a
        // client whose override returns.
        ExitNoticeCB("The VPN Service is not available.  Exiting.", kExitServiceUnavailable);
        APPLOG_RETURN_CODE_MSG('E', "The VPN service is not responding or available.",
                               kExitServiceUnavailable, nullptr);
        return false;
    }
    APPLOG_DEBUG('I', "Client[%u] successfully attached.", static_cast<unsigned int>(clientType));

    if (!startConnectThreadIfNeeded()) {
        return false;
    }

    if (!enableFipsIfSet()) {
        return false;
    }
    // Passed on whether the bit is set or not, so the verifier follows the current mode on each
    // attach.
    CFipsVerifier::SetStrict(isOperatingMode(OperatingMode_STRICT_CERT_TRUST));

    // Set only now that the link, the connect thread and FIPS mode have all succeeded; from here
    // on isVPNServiceReady can answer true.
    m_pEventMgr->setServiceReady();
    m_pEventMgr->setAttached();

    handleAHSPreferences(4);
    // In this mode attach succeeds without trying the default host. A connect that follows a
    // selection has its own flag, m_bAutoConnectAfterSelection, which autoConnectIfEnabled treats
    // as a demand.
    if (isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION)) {
        return true;
    }
    if (autoConnectIfEnabled(suppressAutoConnect)) {
        return true;
    }
    APPLOG_DEBUG('E', "autoConnectIfEnabled() failed");
    // A failed auto connect fails the attach only for the management tunnel's client. Other
    // clients stay attached and can still call connect themselves.
    return !isOperatingMode(OperatingMode_MGMT_TUNNEL);
}

// The operating modes of the client type; managementAttach for the
// management tunnel's client, which never gets full capabilities.
bool ClientIfcBase::setClientTypeMode(ClientType clientType, bool requestFullCapabilities,
                                      bool& managementAttach)
{
    switch (clientType) {
        case ClientType_GUI:
            setOperatingMode(OperatingMode_GUI);
            break;
        case ClientType_GUI_SECOND:
            // Both bits are set, so code that tests for a GUI also holds for the second one.
            setOperatingMode(OperatingMode_GUI);
            setOperatingMode(OperatingMode_SECOND_GUI);
            break;
        case ClientType_CLI:
            setOperatingMode(OperatingMode_CLI);
            break;
        case ClientType_MGMT:
            // Refused before the mode bit is set, so a rejected request does not leave the object
            // marked as the management tunnel's client.
            if (requestFullCapabilities) {
                APPLOG_DEBUG('E', "Full capabilities not allowed for mananagement tunnel client");
                return false;
            }
            setOperatingMode(OperatingMode_MGMT_TUNNEL);
            managementAttach = true;
            break;
    }
    return true;
}

// The preferences (the management tunnel's own for its client), the
// scripting manager and the preferences read at attach; false when the
// preferences are missing or the service is disabled.
bool ClientIfcBase::loadAttachPreferences(bool managementAttach)
{
    if (!m_bPreferencesAvailable) {
        notice("Failed to load preferences.", MsgType_Error, false, false, false, false);
        return false;
    }
    if (managementAttach) {
        // The constructor loaded the user scope; this client works with the management profile
        // instead. Unlike the load there, a failure here ends the attach.
        long rc =
            m_pPreferenceMgr->loadPreferences("", kMgmtTunnelProfileName, false, VPN_TUNNEL_SCOPE_MANAGEMENT);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::loadPreferences", rc);
            return false;
        }
    }
    // Created by the first attach and kept by a repeated one. A failure is logged and the attach
    // goes on without scripting; the next attach would try again.
    if (m_pScriptingMgr == nullptr) {
        long rc = CScriptingMgr::createSingletonInstance(m_pScriptingMgr,
                                                         isOperatingMode(OperatingMode_SECOND_GUI));
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CScriptingMgr::createSingletonInstance", rc);
        }
    }
    return readAttachPreferences();
}

// The service-disable and manual host input preferences; false when the
// service is disabled.
bool ClientIfcBase::readAttachPreferences()
{
    // Cleared first, so that an attach after the preference has changed does not keep the old
    // answer.
    unsetOperatingMode(OperatingMode_SERVICE_DISABLED);
    if (PreferenceBase::isValidPreference(ServiceDisable)) {
        std::string value;
        // A value that cannot be read is logged and counts as not disabled, so a damaged
        // preference does not lock the user out.
        long rc = readPreference(ServiceDisable, value);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "ServiceDisable");
        } else if (value == PreferenceBase::PreferenceEnabled) {
            setOperatingMode(OperatingMode_SERVICE_DISABLED);
            APPLOG_DEBUG('I', "VPN has been set to disabled");
            return false;
        }
    }
    unsetOperatingMode(OperatingMode_MANUAL_HOST_INPUT);
    std::string manualInput;
    long rc = readPreference(AllowManualHostInput, manualInput);
    // Here a failed read leaves the feature off, because the bit was cleared above and only an
    // explicit "enabled" sets it.
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "AllowManualHostInput");
    } else if (manualInput == PreferenceBase::PreferenceEnabled) {
        setOperatingMode(OperatingMode_MANUAL_HOST_INPUT);
    }
    return true;
}

// The connect thread in event mode (waited for only when just started);
// event locking off otherwise.
bool ClientIfcBase::startConnectThreadIfNeeded()
{
    long rc = 0;
    // A client that may not connect needs no connect thread, so this succeeds with nothing done.
    // The management tunnel's client never has full capabilities and needs the second test.
    if (hasFullCapabilities() || m_pAgentIfc->isMgmtAgentConnection()) {
        if (m_bEventMode) {
            // Only a thread just started is waited for: the start event is
            // used up by the first wait.
            if (m_pConnectThread == nullptr) {
                m_pConnectThread = std::make_unique<ApiThread>(m_pConnectMgr.get());
                m_pConnectThread->start();
                rc = m_pConnectMgr->WaitForConnectThreadToStart();
                // The thread stays in m_pConnectThread after a failed wait, so that detach still
                // stops and joins it.
                if (rc != 0) {
                    APPLOG_RETURN_CODE('E', "ConnectMgr::WaitForConnectThreadToStart", rc);
                    return false;
                }
            }
        } else {
            m_pEventMgr->setLockingEnabled(false);
        }
    }
    return true;
}

// FIPS mode, when set; a failure is told to the user and ends the client.
bool ClientIfcBase::enableFipsIfSet()
{
    long rc = 0;
    if (isOperatingMode(OperatingMode_FIPS)) {
        CFipsVerifier verifier;
        rc = verifier.EnableFips();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CFipsVerifier::EnableFips", rc);
            std::string text;
            MsgCatalog::getMessage(CFipsVerifier::MapStatusToString(rc), text);
            // Called directly and before ExitNoticeCB: the default exit notice ends the process,
            // here with status 0, and a later message would not be shown.
            NoticeCB(text, MsgType_Error, false);
            ExitNoticeCB(text, 0);
            return false;
        }
    }
    return true;
}

// Starts a connection at attach if one is demanded or the preference asks for it. True does not
// mean connected: it also covers the cases where nothing was to be done, such as a pending
// terminate request, a shutdown or a state other than disconnected. False means that a connect was
// tried and failed.
bool ClientIfcBase::autoConnectIfEnabled(bool suppressAutoConnect)
{
    if (m_pAgentIfc->isTerminateRequestPending()) {
        return true;
    }
    // Copied at the start because the request is cleared after the connect, and the copy also
    // picks the reason code.
    bool agentAsked = m_pAgentIfc->isConnectRequestPending();
    m_bAutoConnectInProgress = false;
    bool afterSelection = false;
    {
        // Held for the copy only, not across the connect below.
        CManualLockGuard guard(*m_pSelectionLock);
        afterSelection = m_bAutoConnectAfterSelection;
    }
    bool management = isOperatingMode(OperatingMode_MGMT_TUNNEL);
    // A demand overrides both the caller's suppression and the AutoConnectOnStart preference. With
    // suppressAutoConnect true and an agent request pending, the connect still goes ahead; with no
    // demand, the same call returns true at the suppression test.
    bool demanded = agentAsked || management || afterSelection;
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "API service not ready");
        return true;
    }
    if (getCurrentState() != VPNSTATE_DISCONNECTED) {
        return true;
    }
    if (suppressAutoConnect && !demanded) {
        return true;
    }
    if (demanded) {
        m_bAutoConnectInProgress = true;
    } else {
        std::string value;
        long rc = readPreference(AutoConnectOnStart, value);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "AutoConnectOnStart");
        } else if (value != PreferenceBase::PreferenceEnabled) {
            m_bAutoConnectInProgress = false;
            return true;
        }
    }
    std::string host = getDefaultHostName();
    if (m_pPreferenceMgr != nullptr) {
        // Loaded before the connect, so that the attempt runs with the preferences for this host
        // and scope. A failure is only a warning and the connect is still tried.
        long rc = m_pPreferenceMgr->loadPreferencesForHost(
            host, management ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER);
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "Preferencemgr::loadPreferencesForHost", rc);
        }
    }
    // The agent's request takes precedence: asked by the agent and in management mode gives 0,
    // management mode alone gives 3, and a connect after a selection or by preference gives 1.
    unsigned int reason = agentAsked ? 0 : (management ? 3 : 1);
    bool connected = connect(host, reason);
    // Cleared whether the connect worked or not, so that one agent request does not set off
    // another attempt at the next call.
    m_pAgentIfc->setConnectRequestPending(false);
    m_bAutoConnectInProgress = false;
    if (!connected) {
        APPLOG_DEBUG('E', "Connection attempt failed.");
        return false;
    }
    return true;
}

void ClientIfcBase::detach()
{
    // First, so that events stop reaching the client while the threads wind down. The mark also
    // makes a later attach fail.
    m_pEventMgr->setShutdown();
    // A wait for the agent's report of a session end reports through what
    // the destructor frees: it ends here, unreported, as the client is gone.
    m_pConnectMgr->stopAgentEndWatch();
    // The agent link is detached once, although the client's call and the destructor both come
    // through here.
    if (mb_deleteFirstPass) {
        mb_deleteFirstPass = false;
        APPLOG_DEBUG('I', "Shutting down %s", ms_ComponentName);
        m_pAgentIfc->AgentDetach();
    }
    // Whatever pass this is, a connect thread this object started is
    // stopped and joined here, before the destructor frees what it uses.
    if (m_pConnectThread != nullptr) {
        // The loop must be told to end before the join, which would otherwise wait for a thread
        // that keeps running.
        m_pConnectMgr->stopEventLoop();
        m_pConnectThread->join();
        m_pConnectThread.reset();
    }
    // Last: the run's result may still reach the connection manager. With
    // the IPC thread gone its timer no longer fires, so the run ends when
    // its probes do.
    stopHeadendSelection();
}

void ClientIfcBase::EventAvailable()
{
    if (m_pEventMgr->isShutdown()) {
        return;
    }
    // exchange returns the old value, so the message is logged on the first call only, even if
    // several threads arrive together.
    if (m_bEventMode.exchange(false)) {
        APPLOG_DEBUG('I', "The API is operating in non event model mode.");
    }
    ProcessEvents();
}

void ClientIfcBase::ProcessEvents()
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Called when API service not ready.");
        return;
    }
    m_pEventMgr->ProcessEvents();
}

// ---------------------------------------------------------------------------
// Capabilities and availability

bool ClientIfcBase::hasFullCapabilities()
{
    {
        // One hold for the test and the emptying: an exit notice in between
        // must not be emptied away.
        CManualLockGuard guard(*m_pStandaloneLock);
        // Works once. With the flag up, the first call finds "Unknown", empties the marker and
        // returns true; a second call finds it empty and falls through to the agent link.
        if (m_apiEntryMarker == "Unknown" && m_bStandaloneConnection) {
            m_apiEntryMarker.clear();
            return true;
        }
    }
    // Asked after the guard's scope has ended, so the standalone lock is not held during a call
    // into the agent link.
    return m_pAgentIfc->isFullAgentConnection();
}

bool ClientIfcBase::isApiEntryOpen()
{
    CManualLockGuard guard(*m_pStandaloneLock);
    return m_apiEntryMarker.empty();
}

// Wider than hasFullCapabilities: the management tunnel's client is refused full capabilities but
// still has to connect.
bool ClientIfcBase::hasConnectCapabilities()
{
    return hasFullCapabilities() || m_pAgentIfc->isMgmtAgentConnection();
}

bool ClientIfcBase::hasMgmtCapabilities() { return m_pAgentIfc->isMgmtAgentConnection(); }

bool ClientIfcBase::isStandaloneConnection()
{
    CManualLockGuard guard(*m_pStandaloneLock);
    return m_bStandaloneConnection;
}

void ClientIfcBase::setStandaloneConnection(bool standalone)
{
    CManualLockGuard guard(*m_pStandaloneLock);
    m_bStandaloneConnection = standalone;
}

bool ClientIfcBase::isAvailable()
{
    // More than a query: each call reads the preference again and brings the SERVICE_DISABLED bit
    // into line with it. A preference that cannot be read counts as available.
    std::string value;
    long rc = readPreference(ServiceDisable, value);
    unsetOperatingMode(OperatingMode_SERVICE_DISABLED);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "ServiceDisable");
        return true;
    }
    if (value == PreferenceBase::PreferenceEnabled) {
        setOperatingMode(OperatingMode_SERVICE_DISABLED);
        APPLOG_DEBUG('I', "VPN has been set to disabled");
        return false;
    }
    return true;
}

bool ClientIfcBase::isVPNServiceReady()
{
    CManualLockGuard guard(*m_pStatusLock);
    return m_pEventMgr->isAttached();
}

bool ClientIfcBase::isEventShutdown() { return m_pEventMgr->isShutdown(); }

long ClientIfcBase::readPreference(PreferenceId id, std::string& value)
{
    // Gives callers an ordinary error code for a missing manager, so they handle it like a failed
    // read.
    if (m_pPreferenceMgr == nullptr) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    return m_pPreferenceMgr->getPreferenceValue(id, value);
}

// ---------------------------------------------------------------------------
// Operating mode

void ClientIfcBase::setOperatingMode(uint32_t bits)
{
    CManualLockGuard guard(*m_pModeLock);
    // The lock covers the whole read and write; without it, two threads adding different bits
    // could lose one. For example, 0x1 with 0x4 added becomes 0x5.
    m_operatingMode |= bits;
}

void ClientIfcBase::unsetOperatingMode(uint32_t bits)
{
    CManualLockGuard guard(*m_pModeLock);
    m_operatingMode &= ~bits;
}

bool ClientIfcBase::isOperatingMode(uint32_t bits)
{
    CManualLockGuard guard(*m_pModeLock);
    // True if at least one of the bits asked for is set, not only if all are: with the mode at
    // 0x1, asking for 0x5 gives true.
    return (m_operatingMode & bits) != 0;
}

VPN_TUNNEL_SCOPE ClientIfcBase::getVpnTunnelScope()
{
    return isOperatingMode(OperatingMode_MGMT_TUNNEL) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
}

// ---------------------------------------------------------------------------
// Agent messages and the owned parts

bool ClientIfcBase::handleIpcMessage(CIpcMessage* message)
{
    if (message == nullptr) {
        return false;
    }
    // The cast keeps the low byte only, so 0x0118 becomes 0x18, which is 24, and is routed as user
    // authentication. Ids that differ only in the higher bytes are treated alike.
    switch (static_cast<uint8_t>(message->getMessageId())) {
        case kIdUserAuthentication:
        case kIdDownloaderArguments:
        case kIdDownloaderArguments2:
        case kIdRedirect:
        case kIdCertificateExpiry: {
            long rc = connectMgrChecked()->SetInboundIpcMessage(message, m_bEventMode);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::SetInboundIpcMessage", rc);
                return false;
            }
            return true;
        }
        case kIdCertificateEnrollment:
            return processSCEPIpcMessage(message);
        default:
            // False stands for an id not handled here as well as for a null message or a failed
            // handler; the caller cannot tell them apart by the result.
            return false;
    }
}

bool ClientIfcBase::processSCEPIpcMessage(CIpcMessage* message)
{
    long rc = m_pSCEPIfc->ProcessIpcMessage(message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::processIpcMessage", rc);
        return false;
    }
    return true;
}

ConnectMgr* ClientIfcBase::connectMgrChecked()
{
    // Only warns: the pointer is returned attached or not, and this object keeps ownership.
    if (!m_pAgentIfc->isConnectedToAgent()) {
        CAppLog::LogDebugMessage("getConnectMgr", __FILE__, __LINE__, 'W',
                                 "Call to getConnectMgr when not connected to Agent.");
    }
    return m_pConnectMgr.get();
}

ConnectMgr* ClientIfcBase::getConnectMgr() { return connectMgrChecked(); }

AgentIfc* ClientIfcBase::getAgentIfc()
{
    // The link is returned even when it is not attached, so callers must still expect their calls
    // on it to fail.
    if (!m_pAgentIfc->isConnectedToAgent()) {
        displayAgentAttachMessage();
    }
    return m_pAgentIfc.get();
}

void ClientIfcBase::displayAgentAttachMessage()
{
    // Test and set are one atomic step, so two threads that meet the missing agent together
    // produce a single notice.
    if (g_agentAttachMessageShown.exchange(true)) {
        return;
    }
    notice("Unable to proceed.\nCannot contact the VPN service.", MsgType_Error, true, false, false, false);
}

// The flag outlives every API object, so tests sharing a process must clear it to see the notice
// again.
void ClientIfcBase::ResetAgentAttachMessageForTesting() { g_agentAttachMessageShown = false; }

// ---------------------------------------------------------------------------
// Base callbacks

void ClientIfcBase::PreConnectReminderCB(const std::string& /*text*/) {}

// exit does not return and does not unwind the stack: destructors of local objects are not run,
// while those of static objects are.
void ClientIfcBase::ExitNoticeCB(const std::string& /*text*/, int code) { exit(code); }

void ClientIfcBase::deliverWebLaunchHostCB(const std::string& /*host*/) {}
