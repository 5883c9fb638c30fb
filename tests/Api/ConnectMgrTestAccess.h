#pragma once
// The tests' and fuzz targets' way into the connection manager's state of
// an attempt (the manager names CertSsoTestAccess its friend). No test
// framework here, so a fuzz target may use it too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "Api/AgentEndWatch.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrIkev2Relay.h"
#include "Api/ConnectMgrSingleSignOn.h"
#include "Api/ConnectMgrUserAnswer.h"
#include "Api/LocalRequest.h"
#include "Api/SDIMgr.h"
#include "Api/xml/AggAuth.h"
#include "Common/IPC/CEvent.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"

// The manager's state the operations under test read and write.
struct CertSsoTestAccess {
    static ConnectIfcData& Record(ConnectMgr& mgr) { return mgr.m_connectIfcData; }
    // The gateway transport the manager makes on demand; a test may hand it
    // one already connected.
    static std::unique_ptr<ConnectIfc>& Transport(ConnectMgr& mgr) { return mgr.m_connectIfc; }
    static AggAuth& Agg(ConnectMgr& mgr) { return mgr.m_aggAuth; }
    static std::list<CertObj*>& Candidates(ConnectMgr& mgr) { return mgr.m_clientCertList; }
    static std::atomic<bool>& CertAuthHasFailed(ConnectMgr& mgr) { return mgr.m_certAuthHasFailed; }
    // Read by a test between the manager's steps, while no other thread
    // replaces it.
    static std::unique_ptr<LocalRequest>& Request(ConnectMgr& mgr) NO_THREAD_SAFETY_ANALYSIS
    {
        return mgr.m_localRequest;
    }
    // The certificate an enrollment brought for the attempt to "Gateway",
    // waiting to be imported with the password "right". bundle outlives
    // the import.
    static void PlaceCertificateToImport(ConnectMgr& mgr, const std::string& bundle)
    {
        mgr.m_connectIfcData.setURL("https://Gateway");
        CManualLockGuard hold(mgr.m_mgrLock);
        mgr.m_localRequest = std::make_unique<LocalRequest>(LocalRequest::REQUEST_CERT_ENROLL);
        mgr.m_localRequest->certificateData = reinterpret_cast<const unsigned char*>(bundle.data());
        mgr.m_localRequest->certificateDataLength = static_cast<uint32_t>(bundle.size());
        mgr.m_localRequest->certificatePassword = "right";
    }
    static std::atomic<uint32_t>& ConnectionType(ConnectMgr& mgr) { return mgr.m_connectionType; }
    static ConnectPromptType& LastConnectType(ConnectMgr& mgr) { return mgr.m_lastConnectType; }
    static uint32_t FailureState(ConnectMgr& mgr) { return mgr.m_connectFailureState; }
    static void SetConnectHost(ConnectMgr& mgr, const std::string& host) { mgr.SetConnectHost(host); }
    // The IKEv2 relay's write of the user's preferences after an authentication.
    static void StoreIkev2Preferences(ConnectMgr& mgr) { mgr.m_ikev2Relay->storeUserPreferences(); }
    // The IKEv2 relay's start of a connection to host, as the connect thread
    // runs it.
    static long SendIkev2StartParams(ConnectMgr& mgr, const std::string& host)
    {
        return mgr.m_ikev2Relay->sendIkev2StartParams(host, false);
    }
    // The token-prompt manager, used by a test on the connect thread's behalf.
    static SDIMgr& Sdi(ConnectMgr& mgr) { return *mgr.m_sdiMgr; }
    // The single-sign-on poll as the connect thread last left it; read from
    // any thread, so that a test judges a stopped poll when the stop is done
    // instead of waiting out the poll's time.
    static ConnectMgr::SsoPollState SsoPollState(ConnectMgr& mgr) { return mgr.m_ssoPollState.load(); }
    // The manager's own single-sign-on steps.
    static ConnectMgrSingleSignOn& Sso(ConnectMgr& mgr) { return *mgr.m_singleSignOn; }
    // The manager's one test hook, run at each ConnectMgr::TestPoint (each
    // says the hold it runs in); nullptr takes it away.
    static void SetTestHook(ConnectMgr& mgr, ConnectMgr::TestHook hook) { mgr.setTestHook(std::move(hook)); }
    // The hook of a test that needs one point alone: run, at point.
    static void SetTestHookAt(ConnectMgr& mgr, ConnectMgr::TestPoint point, std::function<void()> run)
    {
        SetTestHook(mgr, [point, run = std::move(run)](ConnectMgr::TestPoint at) {
            if (at == point) {
                run();
            }
        });
    }
    // What the connect thread's take of an ended request's attempt finds
    // (event 2's step): read from the hook at that point, inside the hold
    // the take runs in. A reader: it runs no step.
    static bool EndedAttemptPending(ConnectMgr& mgr) NO_THREAD_SAFETY_ANALYSIS
    {
        return mgr.m_requestLife.eventTwoAttemptPending();
    }
    // The number the latest take handed out, for a test that answers a
    // screen of that request after the fact. A reader: it runs no step.
    static uint64_t LatestRequestNumber(ConnectMgr& mgr)
    {
        CManualLockGuard guard(mgr.m_mgrLock);
        return mgr.m_requestLife.requestNumber();
    }
    // The request the latest take made (what a user's cancel is for now),
    // held as its road holds it. A reader: it runs no step.
    static RoadRequest LatestRequest(ConnectMgr& mgr)
    {
        CManualLockGuard guard(mgr.m_mgrLock);
        return mgr.m_requestLife.latestRequest();
    }
    // The agent's connect session of the request, as an attempt opens it
    // and a clean-up releases it.
    static void OpenAgentConnectSession(ConnectMgr& mgr) { mgr.setAgentConnectSessionOpen(true); }
    static bool AgentConnectSessionOpen(ConnectMgr& mgr) { return mgr.isAgentConnectSessionOpen(); }
    // Whether the agent-end watch still awaits the agent's report (its own
    // report is then still to come).
    static bool AgentEndAwaited(ConnectMgr& mgr) { return mgr.m_agentEndWatch->awaiting(); }
    // Whether an attempt's state is still held; read once detach has
    // joined the threads that end a request.
    static bool HasAttempt(ConnectMgr& mgr)
    {
        CManualLockGuard guard(mgr.m_mgrLock);
        return mgr.m_attempt != nullptr;
    }
    // The failed end of an answer's road of request, as that road ends it.
    static void FailedEnd(ConnectMgr& mgr, RoadRequest request)
    {
        mgr.m_userAnswer->failedEnd(std::move(request));
    }
    // An attempt started by the road of request, as the road starts it.
    static void StartAttempt(ConnectMgr& mgr, RoadRequest request) { mgr.startAttempt(request); }
    // A request taken here and its IKEv2 attempt started, as a connect's
    // road starts it and sends the agent its start parameters: the screens
    // the agent relays from here on are that request's. Its number.
    static uint64_t StartRelayedAttempt(ConnectMgr& mgr)
    {
        mgr.setConnectRequestActive(true);
        const RoadRequest request = LatestRequest(mgr);
        mgr.startAttempt(request);
        mgr.m_connectionType = ConnectMgr::CONNECTION_TYPE_IKEV2;
        mgr.startRelayedAttempt();
        return request.number();
    }
    // The manager's own lock, for a test that waits until a thread sleeps
    // on it and hands it over to that thread (TakingContender).
    static CManualLock& MgrLock(ConnectMgr& mgr) { return mgr.m_mgrLock; }
    // The same lock, for a test that holds it to order the manager's
    // threads around a step it runs itself.
    static CManualLock& MgrLockToHold(ConnectMgr& mgr) { return mgr.m_mgrLock; }
    // The read pipe of the event a user-response wait sleeps on, or -1
    // before the wait has made it: from then on a detach ends that wait
    // instead of refusing to start it.
    static int UserResponseWaitPipe(ConnectMgr& mgr)
    {
        CManualLockGuard guard(mgr.m_mgrLock);
        return mgr.m_userResponseEvent != nullptr ? mgr.m_userResponseEvent->GetReadPipe() : -1;
    }

    // The manager's own steps that tests drive one at a time, forwarded
    // unchanged (arguments, result, thread).
#define CERT_SSO_TEST_STEP(name)                                \
    template <typename... Args>                                 \
    static decltype(auto) name(ConnectMgr& mgr, Args&&... args) \
    {                                                           \
        return mgr.name(std::forward<Args>(args)...);           \
    }
#define CERT_SSO_TEST_STATIC(name)                            \
    template <typename... Args>                               \
    static decltype(auto) name(Args&&... args)                \
    {                                                         \
        return ConnectMgr::name(std::forward<Args>(args)...); \
    }
    CERT_SSO_TEST_STEP(buildRVDStubCmdLine)
    CERT_SSO_TEST_STEP(doRVDStubLaunch)
    CERT_SSO_TEST_STEP(doRvdApiLaunch)
    CERT_SSO_TEST_STEP(freeRvdApi)
    CERT_SSO_TEST_STEP(logAndRetreiveRVDOrScoutletErrorText)
    CERT_SSO_TEST_STEP(processRVDData)
    CERT_SSO_TEST_STEP(launchRVDStub)
    CERT_SSO_TEST_STEP(createMultiCertAuthReplyXML)
    CERT_SSO_TEST_STEP(getCertForSslProtocol)
    CERT_SSO_TEST_STEP(getHashAlgorithmString)
    CERT_SSO_TEST_STEP(getNextAggAuthClientCert)
    CERT_SSO_TEST_STEP(getNextClientCert)
    CERT_SSO_TEST_STEP(peekNextClientCert)
    CERT_SSO_TEST_STEP(setMultiClientCertRequestMessageData)
    CERT_SSO_TEST_STEP(resetCertRegistration)
    CERT_SSO_TEST_STEP(generateSsoSessionId)
    CERT_SSO_TEST_STEP(generateSsoSessionIdHash)
    CERT_SSO_TEST_STEP(getSsoLoginUrl)
    CERT_SSO_TEST_STEP(launchDefaultBrowser)
    CERT_SSO_TEST_STEP(resendAuthPollRequest)
    CERT_SSO_TEST_STEP(endFailedRequest)
    CERT_SSO_TEST_STEP(setConnectRequestActive)
    CERT_SSO_TEST_STEP(setAuthCancelled)
    CERT_SSO_TEST_STEP(handleSsoLogout)
    CERT_SSO_TEST_STEP(certAuthHasFailed)
    CERT_SSO_TEST_STEP(getCertPasswordRequestPrompts)
    CERT_SSO_TEST_STEP(isCertExpiringWithinThreshold)
    CERT_SSO_TEST_STEP(promptForCertPassword)
    CERT_SSO_TEST_STEP(processResponseStringFromSGIkev2)
    CERT_SSO_TEST_STEP(updateConnectPromptForManualSCEP)
    CERT_SSO_TEST_STEP(warnClientCertExpiry)
    CERT_SSO_TEST_STEP(needsCertEnrollment)
    CERT_SSO_TEST_STEP(verifyServerCert)
    CERT_SSO_TEST_STEP(processDnldrArgsRequest)
    CERT_SSO_TEST_STEP(setPromptAttributes)
    CERT_SSO_TEST_STEP(getAggAuthCachedConnectGroup)
    CERT_SSO_TEST_STEP(getConnectGroup)
    CERT_SSO_TEST_STEP(setAggAuthCachedConnectGroup)
    CERT_SSO_TEST_STEP(setConnectGroup)
    CERT_SSO_TEST_STEP(getGroupInfo)
    CERT_SSO_TEST_STEP(isConnectHostAGroupURL)
    CERT_SSO_TEST_STEP(reloadPreferencesAfterUpdates)
    CERT_SSO_TEST_STEP(setConnectionDataCertificatePins)
    CERT_SSO_TEST_STEP(getUserPreferences)
    CERT_SSO_TEST_STATIC(Split)
    CERT_SSO_TEST_STATIC(getRVDInstalledVersion)
    CERT_SSO_TEST_STATIC(handleRvdApiStateCB)
    CERT_SSO_TEST_STATIC(getRVDCacheDir)
    CERT_SSO_TEST_STATIC(createCertConfirmEnumMap)
    CERT_SSO_TEST_STATIC(GetCertConfirmReasonEnums)
    CERT_SSO_TEST_STATIC(getHashAlgorithmType)
    CERT_SSO_TEST_STATIC(NewVersionAvailable)
    CERT_SSO_TEST_STATIC(copySDIAttributes)
#undef CERT_SSO_TEST_STEP
#undef CERT_SSO_TEST_STATIC
    // A braced list of candidates does not pass through a forwarding template.
    static void setClientCertList(ConnectMgr& mgr, const std::list<CertObj*>& certs)
    {
        mgr.setClientCertList(certs);
    }
    // The gateway vocabulary's empty text and the confirm-reason map.
    static inline const std::string& EmptyString = ConnectMgr::EmptyString;
    static inline const std::map<unsigned int, CertConfirmReason>& sm_certConfirmEnumMap =
        ConnectMgr::sm_certConfirmEnumMap;
};
