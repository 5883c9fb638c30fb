// The gateway response dispatch: processIfcData, the next step of an
// attempt after each exchange with the gateway, and the steps of the
// response dispatch (see ConnectMgrResponseDispatch.h) it takes. Runs on
// the connect thread (the caller's thread without one).

#include "Api/ConnectMgrResponseDispatch.h"

#include <cstring>
#include <memory>
#include <string>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrSingleSignOn.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SDIMgr.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/OSVersion.h"
#include "Common/Utility/SecureString.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "include/ResultCodes.h"

namespace {
// The exit code a start-before-logon client is told with a failed tunnel start.
constexpr int kTunnelStartExitCode = 100000;

// General text, used where a failure has no better one: as the warning of noticeAttemptFailed, as
// an error text for showConnectError, and as the first notice of a failed tunnel start.
const char kAttemptFailed[] = "Connection attempt has failed.";

// Picks the failures that go to dispatchUnreachable, where another address or a backup server may
// be tried. Certificate errors, a captive portal and plain failures are left out because
// dispatchFailure has its own branches for them.
bool IsUnreachable(ResponseType rt)
{
    switch (rt) {
        case ResponseType_HostUnreachable:
        case ResponseType_NotSupportedByProfile:
        case ResponseType_DnsResolutionFailed:
        case ResponseType_NoSourceAddress:
        case ResponseType_Ipv6NotSupported:
        case ResponseType_NoNetworkConnectivity:
        case ResponseType_InternalError:
        case ResponseType_LocalProxyNotAllowed:
        case ResponseType_SslHandshakeFailed:
        case ResponseType_NoAgentAnswer:
            return true;
        default:
            return false;
    }
}

bool IsZeroAddress(const CIPAddr& address)
{
    // The length follows the address family: 16 bytes for IPv6, 4 for IPv4. dispatchUnreachable
    // takes a zero secondary address to mean that there is none to try.
    return std::memcmp(address.getAddressBytes(), CIPAddr::sm_zeroAddr, address.isIPv6() ? 16 : 4) == 0;
}

// Texts of a failed tunnel start: the long one for the user, the short
// one for the logout reason.
void TunnelFailureTexts(long rc, std::string& longText, std::string& reason)
{
    switch (rc) {
        case CONNECTMGR_ERROR_PROFILE_MISMATCH:
            longText =
                "Automatic profile updates are disabled and the local VPN profile does not match the secure "
                "gateway VPN profile.  Contact your system administrator.";
            reason =
                "Automatic profile updates are disabled and the local VPN profile does not match the secure "
                "gateway VPN profile.";
            return;
        case CONNECTMGR_ERROR_PROFILE_DOWNLOAD_FAILED:
            longText = "Failed to download the Keystrand profile. Please retry.";
            // The user gets a text but the logout gets an empty reason. The string is cleared so
            // that nothing the caller left in it is sent.
            reason.clear();
            return;
        case CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER:
        case CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND:
            longText =
                "The Keystrand package on the secure gateway could not be located. You may be experiencing "
                "network connectivity issues. Please try connecting again.";
            reason = "Keystrand package on the secure gateway could not be located.";
            return;
        case CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED:
            longText =
                "Failed accessing Keystrand package.\nThis may be due to IE security settings that are set too "
                "high.";
            reason = "Failed to access Keystrand package.";
            return;
        // Any other code ends here, so both texts are set on every path and tunnelFailed needs no
        // check of its own.
        default:
            longText =
                "Keystrand was not able to establish a connection to the specified secure gateway. Please try "
                "connecting again.";
            reason = "Unable to establish VPN.";
            return;
    }
}
}  // namespace

// The result is the dispatch's d.ok. The second output is m_newConnectionRequired in the record,
// which says whether the next exchange needs a fresh connection.
bool ConnectMgr::processIfcData(RoadRequest request) { return m_responseDispatch->dispatch(request); }

void ConnectMgrResponseDispatch::noticeAttemptFailed(const char* text)
{
    // The mode is set before the notice is raised, so that it is already in force for it. This
    // method does not take it back.
    if (m_mgr.m_agentIfc.suppressConnectionErrorPopups()) {
        m_mgr.m_clientIfc.setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    }
    m_mgr.m_clientIfc.notice(text, MsgType_Warn, false, false, false, false);
}

// One DispatchState carries the outcome through the steps: ok is the result, rt the response type,
// which a step may rewrite, and errorText, skipPrompt and proceed steer the later steps. A step's
// Next value decides how far the dispatch goes: Posture carries on, Finish skips what is left but
// still runs the closing step, Return leaves at once with false.
bool ConnectMgrResponseDispatch::dispatch(RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    DispatchState d(Translated("Connect"), request);
    // Cleared first, because a value left from the previous exchange would make the posture and
    // prompt steps skip themselves. The branches that want a new connection set it again.
    record.m_newConnectionRequired = false;
    const bool modernOs = IsOS_MacOSX_10_10_OrGreater();

    // 1. The content.
    const ContentType content = record.getContentType();
    dispatchContent(d, content);

    // 2.
    d.rt = record.getResponseType();
    const long lastError = record.getLastErrorCode();

    // 3. The gateway could not parse our extended request: fall back to the base dialogue.
    if (fallBackToBaseDialogue(d)) {
        return true;
    }

    // 4. While the single sign-on poll runs, failures stay quiet.
    const bool ssoLogin = m_mgr.isLastConnectType(ConnectPrompt_SingleSignOnLogin);
    // d.suppressed is set only when this call switched the mode on. If the mode was already on, it
    // stays on after the dispatch, since the closing step looks at d.suppressed and not at the
    // mode.
    if (ssoLogin && !m_mgr.m_clientIfc.isOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS)) {
        m_mgr.m_clientIfc.setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
        d.suppressed = true;
    }

    // 5. A reply that is no document.
    const bool certificatePin = dispatchNonDocument(d, content, lastError);

    // 6. Failures.
    if (!certificatePin) {
        dispatchFailure(d, lastError);
    }

    // 7. Error and poll.
    if (ssoLogin && !d.ok) {
        d.errorText = "Authentication status check failed, retrying...";
        m_mgr.m_singleSignOn->startSsoPoll(d.request);
    }
    // Stays Posture when an error text is shown, so the posture and prompt steps still run after
    // showConnectError; only dispatchOutcome is left out.
    Next next = Next::Posture;
    if (!d.errorText.empty()) {
        m_mgr.showConnectError(d.errorText, false, true);
    } else {
        // Reached only with an empty error text. A failure that should be told through
        // showConnectError must therefore set d.errorText; setting d.ok to false alone leads here.
        next = dispatchOutcome(d);
        if (next == Next::Return) {
            return false;
        }
    }
    if (next == Next::Posture) {
        next = dispatchPosture(d);
    }
    if (next == Next::Posture) {
        dispatchPrompt(d, modernOs);
    }

    // 12.
    if (ssoLogin && d.suppressed) {
        // Does nothing after a successful sign-on, because dispatchAuthenticated has by then
        // restored the mode and cleared d.suppressed.
        m_mgr.m_clientIfc.unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    }
    return d.ok;
}

// Step 1: the reply's content, through the dialogue when it is a document.
void ConnectMgrResponseDispatch::dispatchContent(DispatchState& d, ContentType content)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    if (content == ContentType_Xml) {
        // The dialogue takes over the flag of this reply before the reply is handed to
        // processResponseStringFromSG.
        m_mgr.m_aggAuth.m_aggAuthFlag = record.m_aggAuthFlag;
        // An empty document is accepted: there is nothing to parse, d.prompt stays as it was
        // created, and the response type decides the rest.
        if (record.getResponseString().empty()) {
            d.ok = true;
        } else {
            // Copies of the reply and of the document built from it hold
            // session secrets: wiped before they go.
            std::string reply = record.getResponseString();
            std::string document;
            bool clearCert = false;
            bool clearAggAuthCert = false;
            d.ok = m_mgr.processResponseStringFromSG(reply, d.prompt, document, clearCert, clearAggAuthCert,
                                                     d.request);
            SecureString<std::string>::Reset(reply);
            SecureString<std::string>::Reset(document);
            if (!d.ok) {
                // Two texts are chosen separately. The notice tells a certificate timeout from
                // other failures, the error text tells a captive portal from other failures. A
                // timeout outside a portal therefore gives the timeout notice and then the general
                // error text.
                const bool timedOut =
                    record.getResponseType() == ResponseType_Connected && record.isCertAuthTimedOut();
                noticeAttemptFailed(timedOut ? "Connection attempt timed out. Please try again."
                                             : kAttemptFailed);
                APPLOG_DEBUG('E', "ConnectMgr::processResponseStringFromSG failed");
                d.errorText = m_mgr.m_clientIfc.getCurrentNetEnvState() == NETENV_CAPTIVE_PORTAL
                                  ? m_mgr.m_clientIfc.getCaptivePortalDetectedMsg()
                                  : std::string(kAttemptFailed);
            }
        }
    } else if (content == ContentType_Pkcs12) {
        bool enroll = false;
        {
            // The check and the hand-over of the data share one hold, so no other holder of the
            // lock can change the local request between them. The import itself runs after the
            // hold has ended.
            CManualLockGuard guard(m_mgr.m_mgrLock);
            enroll = m_mgr.isCertEnrollRequest();
            if (enroll) {
                m_mgr.m_localRequest->certificateData = record.getResponseBlob();
                m_mgr.m_localRequest->certificateDataLength = record.getResponseBlobLength();
            }
        }
        if (enroll) {
            m_mgr.processCertImport(false, d.request);
            d.ok = true;
        } else {
            // A certificate nobody asked for is dropped. No error text is set, so the response
            // type still goes through the failure and outcome steps.
            APPLOG_DEBUG('E', "Unexpected PKCS12 Cert received.");
            d.ok = false;
        }
    } else {
        // Provisional: dispatchNonDocument looks at the same content later and turns this to false
        // unless the reply was empty or asks for the certificate's password.
        d.ok = true;
    }
}

// Step 3: the gateway could not parse our extended request, so the base
// dialogue starts again on a new connection; true when it does.
bool ConnectMgrResponseDispatch::fallBackToBaseDialogue(DispatchState& d)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    // The version test keeps this from repeating. Error 98 under version 2 switches to version 1
    // and returns true; the same error under version 1 fails the test and is handled as an
    // ordinary authentication error.
    if (d.rt == ResponseType_Connected && d.prompt.getAuthenticationError() == 98 &&
        m_mgr.m_aggAuth.GetAggAuthVersion() != AGGAUTH_VERSION_1) {
        std::string group;
        std::string groupUrl;
        m_mgr.getGroupInfo(group, groupUrl, true);
        // The group, its URL and the version must be in place before
        // CreateInitXMLusingCachedAggAuthVersion, which takes no arguments and builds from what
        // m_aggAuth holds.
        m_mgr.m_aggAuth.SetInitXMLParameters(group, groupUrl);
        APPLOG_DEBUG('I', "Encountered ServerRequestParseError, Fall back to using AggAuth version 1");
        m_mgr.m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_1);
        // Wiped explicitly, because the assignment that follows would replace the old request
        // without clearing its memory.
        SecureString<std::string>::Reset(record.m_aggAuthRequest);
        record.m_aggAuthRequest = m_mgr.m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
        record.m_newConnectionRequired = true;
        return true;
    }
    return false;
}

// Step 5: a reply that is no document; true when it asks for the
// certificate's password.
bool ConnectMgrResponseDispatch::dispatchNonDocument(DispatchState& d, ContentType content, long lastError)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    bool certificatePin = false;
    // An empty reply is left out here: dispatchFailure answers it with a new connection, and a
    // warning now would announce a failure that is about to be retried.
    if (content != ContentType_Xml && content != ContentType_Pkcs12 &&
        lastError != CTRANSPORT_ERROR_EMPTY_REPLY) {
        if (d.rt == ResponseType_RequestClientCertPin) {
            d.ok = true;
            certificatePin = true;
        } else {
            noticeAttemptFailed(kAttemptFailed);
            // The reply goes through AggAuth::Mask before it is logged, as it can carry session
            // secrets.
            APPLOG_DEBUG('E', "Content type (%s) received.\nResponse type (%s) from %s:\n%s",
                         ConnectIfcData::GetContentTypeString(content),
                         ConnectIfcData::GetResponseTypeString(d.rt), record.getHost().c_str(),
                         AggAuth::Mask(record.getResponseString()).c_str());
            d.ok = false;
        }
    }
    return certificatePin;
}

// The chain acts on d.rt, and a type that matches no branch, such as Connected, passes through
// unchanged. In this dispatch m_connectFailureState becomes 2 for a rejected server certificate or
// banner and 1 for the other failures that set it.
void ConnectMgrResponseDispatch::dispatchFailure(DispatchState& d, long lastError)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    const bool ssoLogin = m_mgr.isLastConnectType(ConnectPrompt_SingleSignOnLogin);
    if (d.rt == ResponseType_RvdFailed) {
        m_mgr.m_connectFailureState = 1;
        m_mgr.m_clientIfc.notice(m_mgr.logAndRetreiveRVDOrScoutletErrorText(), MsgType_Error, true, false,
                                 false, false);
        d.ok = false;
        // No error text is set, so dispatchOutcome still runs; skipPrompt is what keeps
        // dispatchPrompt from showing a screen after the notice.
        d.skipPrompt = true;
    } else if (d.rt == ResponseType_ServerCertError || d.rt == ResponseType_CaptivePortal) {
        m_mgr.m_connectFailureState = 1;
        // Taken as the record has it. If it is empty, showConnectError is not called and the
        // dispatch goes on to the outcome step.
        d.errorText = record.getLastError();
        d.ok = false;
    } else if (d.rt == ResponseType_ServerCertRejected) {
        m_mgr.m_connectFailureState = 2;
        // A rejected certificate ends the attempt without an error text, so no connect error is
        // shown for it.
        d.ok = false;
    } else if (IsUnreachable(d.rt)) {
        dispatchUnreachable(d, ssoLogin);
    } else if (d.rt == ResponseType_Failed || d.rt == ResponseType_SignHashFailed) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::processIfcData", lastError, "%s",
                               record.getLastError().c_str());
        if (ssoLogin) {
            d.ok = false;
        } else if (record.hasClientAuthCert()) {
            // Once more, without the certificate.
            record.clearClientAuthCert();
            record.m_newConnectionRequired = true;
            d.ok = true;
            // The rewritten type sends dispatchOutcome to its RequestClientCert case, where
            // getCertForSslProtocol is called. d.ok is true and no error text is set, so the
            // dispatch does get there.
            d.rt = ResponseType_RequestClientCert;
        } else if (lastError == CTRANSPORT_ERROR_EMPTY_REPLY) {
            record.m_newConnectionRequired = true;
            d.ok = true;
        } else if (lastError == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT) {
            d.errorText = m_mgr.m_clientIfc.getCurrentNetEnvState() == NETENV_CAPTIVE_PORTAL
                              ? m_mgr.m_clientIfc.getCaptivePortalDetectedMsg()
                              : std::string(kAttemptFailed);
            m_mgr.m_connectFailureState = 1;
            d.ok = false;
        } else {
            // The general text stands in for an empty one, so this branch always has something for
            // showConnectError.
            d.errorText = record.getLastError().empty() ? std::string(kAttemptFailed) : record.getLastError();
            m_mgr.m_connectFailureState = 1;
            d.ok = false;
        }
    }
    // Stands outside the chain above, which has no branch for this type. The proxy object is owned
    // here and lives until the prompts have been set from it.
    if (d.rt == ResponseType_RequestProxyAuth) {
        if (std::unique_ptr<ProxyIfc> proxy = record.getProxy()) {
            m_mgr.m_clientIfc.setProxyAuthPrompts(proxy.get(), record.getLastError(), d.request);
        } else {
            APPLOG_DEBUG('E', "Proxy Authentication signaled with no Proxy object set.");
            d.errorText = "Programming Error: Proxy Authentication failed.";
        }
    }
}

// Tries the cheapest way on first: the secondary address of the same host, then the next backup
// server, then giving up. Both retries return with d.ok true, no error text and a new connection
// required, so the failure is not shown as a connect error.
void ConnectMgrResponseDispatch::dispatchUnreachable(DispatchState& d, bool ssoLogin)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    if (ssoLogin) {
        // The poll tries again.
        d.ok = false;
        return;
    }
    const std::unique_ptr<ProxyIfc> proxy = record.getProxy();
    // The secondary address is tried only on a direct connection; through a proxy it is the proxy
    // that gets contacted, so the choice of gateway address would not help.
    const bool noProxy = proxy == nullptr || proxy->getProxyType() == Proxy_None;
    if (noProxy && d.rt == ResponseType_HostUnreachable && record.m_usePrimaryAddress &&
        !IsZeroAddress(record.getSecondaryAddress())) {
        APPLOG_DEBUG('W', "Connection to primary address %s has failed, will try the secondary address %s",
                     IPAddrText(record.getPrimaryAddress()).c_str(),
                     IPAddrText(record.getSecondaryAddress()).c_str());
        // Clearing this flag limits the detour to one per host. If the secondary address fails
        // too, the test above is false and the next step is a backup server, which sets the flag
        // back to true.
        record.m_usePrimaryAddress = false;
        m_mgr.m_usePeerPrimaryIP = false;
        record.m_newConnectionRequired = true;
        d.ok = true;
        return;
    }
    std::string backup;
    // Without any network a backup would fail as well. The test comes first, so
    // takeNextBackupServer is not called and no entry is taken for nothing.
    if (d.rt != ResponseType_NoNetworkConnectivity && m_mgr.takeNextBackupServer(backup)) {
        // Must come before setHost, since the message names both the host that failed and the one
        // that follows.
        m_mgr.showBackupServerAttemptMsg(record.getHost(), backup);
        record.setHost(backup);
        {
            CManualLockGuard guard(m_mgr.m_mgrLock);
            m_mgr.m_connectHostCurrent = backup;
        }
        record.m_usePrimaryAddress = true;
        m_mgr.m_usePeerPrimaryIP = true;
        // The proxy belonged to the attempt on the previous host and is not carried over to the
        // backup.
        record.clearProxy();
        // getURL is read after setHost, so the request is built for the backup. The version
        // returns to 2, because a fallback to version 1 on the previous gateway says nothing about
        // this one.
        m_mgr.m_aggAuth.SetInitXMLParameters("", record.getURL());
        m_mgr.m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
        SecureString<std::string>::Reset(record.m_aggAuthRequest);
        record.m_aggAuthRequest = m_mgr.m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
        record.m_newConnectionRequired = true;
        d.ok = true;
        return;
    }
    m_mgr.m_connectFailureState = 1;
    MsgWithArg message("Unable to contact %1$s.");
    message.addArgument(record.getHost());
    m_mgr.m_clientIfc.notice(message, MsgType_Warn, false, false, false, false);
    APPLOG_DEBUG('W', "Unable to contact %s\n%s", record.getHost().c_str(),
                 AggAuth::Mask(record.getResponseString()).c_str());
    d.errorText = record.getLastError();
    d.ok = false;
}

// A cookie for this request is looked at first and outweighs the response type; only without one
// does d.rt pick the step. The popup restore and the final result stay with dispatch.
ConnectMgrResponseDispatch::Next ConnectMgrResponseDispatch::dispatchOutcome(DispatchState& d)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    // Only a cookie this road's own reply gave: one a relayed session of
    // another request left would pass a refused login off as success.
    if (record.hasAuthCookieFor(d.request.number())) {
        return dispatchAuthenticated(d);
    }
    switch (d.rt) {
        case ResponseType_Connected:
            // The login took too long: the connection is reset, and Finish keeps both the posture
            // check and the prompt from following.
            if (record.isCertAuthTimedOut()) {
                m_mgr.resetConnection(true);
                d.ok = false;
                return Next::Finish;
            }
            {
                long daysLeft = 0;
                CertObj* certificate = record.getClientAuthCert();
                // The null test stands before the expiry check, which needs a certificate. One
                // that is needed, not failed and close to expiry updates the prompt for manual
                // enrollment; a failed one does so whatever its dates.
                const bool expiring = record.m_clientAuthCertNeeded && certificate != nullptr &&
                                      !record.m_clientAuthCertFailed &&
                                      m_mgr.isCertExpiringWithinThreshold(certificate, daysLeft);
                if (expiring || record.m_clientAuthCertFailed) {
                    m_mgr.updateConnectPromptForManualSCEP(m_mgr.m_clientIfc.getDefaultHostName(),
                                                           d.prompt);
                }
            }
            return Next::Posture;
        case ResponseType_RequestClientCert:
            m_mgr.getCertForSslProtocol(d.prompt);
            return Next::Posture;
        case ResponseType_RequestClientCertPin:
            // A management tunnel does not ask for the password. It drops the certificate and
            // connects again without it.
            if (m_mgr.m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
                APPLOG_DEBUG('I', "Management tunnel connection, skip certificate requiring password prompt");
                record.clearClientAuthCert();
                record.m_newConnectionRequired = true;
            } else {
                // The password is asked for by a screen of its own, so Finish below keeps
                // dispatchPrompt from showing another one.
                m_mgr.promptForCertPassword(d.request);
                record.m_newConnectionRequired = false;
            }
            d.ok = true;
            return Next::Finish;
        case ResponseType_ProcessingError:
            m_mgr.m_clientIfc.notice("Error processing data received from secure gateway.", MsgType_Error,
                                     false, false, false, false);
            d.ok = false;
            // The only case that returns Return: the user has been told, and no later step runs.
            return Next::Return;
        case ResponseType_AuthPending:
            m_mgr.m_singleSignOn->startSsoPoll(d.request);
            d.ok = true;
            return Next::Posture;
        case ResponseType_MultiCertRequest:
            // A further certificate is looked for only once the first has been accepted; otherwise
            // the first is chosen again.
            if (record.hasClientAuthCert() && record.isClientAuthCertAccepted()) {
                // A second certificate already held is kept only if it was there and the request
                // is marked as answered. In the other three combinations it is cleared and the
                // next candidate taken, which may be none.
                if (!(record.hasAggAuthClientCert() && record.m_multiCertRequestAnswered)) {
                    record.clearAggAuthClientCert();
                    record.setAggAuthClientCert(m_mgr.getNextAggAuthClientCert());
                }
                if (record.hasAggAuthClientCert()) {
                    APPLOG_DEBUG(
                        'I',
                        "[MCA] Second certificate for Multiple Certificate Authentication found - now "
                        "sending 2nd certificate");
                    record.m_newConnectionRequired = false;
                    // Sends the certificate without asking the user, by the same way as an
                    // answered screen. With the event model this only raises an event; without it
                    // the response is sent before the call returns.
                    m_mgr.userResponse(m_mgr.m_clientIfc.isUsingEventModel());
                } else {
                    APPLOG_DEBUG(
                        'E',
                        "[MCA] No more users certificates found.  Multiple Certificate Authentication has "
                        "failed.");
                    // The list of candidates is used up, so the request's data is dropped before
                    // the failure is written into the prompt.
                    record.clearMultiClientCertRequestInfo();
                    m_mgr.certAuthHasFailed(d.prompt);
                }
            } else {
                m_mgr.getCertForSslProtocol(d.prompt);
            }
            return Next::Posture;
        default:
            return Next::Posture;
    }
}

// Carries an accepted login to a running tunnel: the banner, the stored preferences, the tunnel
// start, then one of three endings. Zero means the start was accepted, an interrupted wait ends
// quietly, and any other code goes to tunnelFailed.
ConnectMgrResponseDispatch::Next ConnectMgrResponseDispatch::dispatchAuthenticated(DispatchState& d)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    APPLOG_DEBUG('I', "Authentication succeeded");
    if (m_mgr.isLastConnectType(ConnectPrompt_SingleSignOnLogin)) {
        // Restored now rather than at the end, so that notices about the banner or the tunnel are
        // not held back. Clearing d.suppressed stops the closing step from doing it again.
        if (d.suppressed) {
            m_mgr.m_clientIfc.unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
            d.suppressed = false;
        }
        m_mgr.m_clientIfc.setWMHint(static_cast<WMHint>(6), WMHintReason_None);
    }

    // The post-authentication banner.
    if (!m_mgr.m_bannerText.empty() && !bannerAccepted(d)) {
        return Next::Posture;
    }

    m_mgr.m_clientIfc.setState(VPNSTATE_CONNECTING, m_mgr.m_clientIfc.getCurrentState(), VPNSUBSTATE_NONE,
                               true, false);

    storeAuthenticatedPreferences();

    // The sign-on data is of no further use once the login is accepted, so it is dropped before
    // the possibly long wait for the tunnel.
    m_mgr.releaseAgentConnectSession();
    record.clearAggAuthData();

    const long tunnel = m_mgr.initiateTunnel(d.request);
    // A tunnel the agent ended during its wait did not start: its
    // Disconnected was reported and the attempt cancelled already, and the
    // refresh here would report it a second time.
    if (tunnel == 0 && !m_mgr.m_tunnelNotStarted) {
        afterTunnelStarted();
    }
    // Its own request only: one taken while this road waited for its tunnel
    // (the road's ended) runs on.
    m_mgr.clearOwnRequest(d.request, "tunnel started");

    // Also taken when m_tunnelNotStarted is set: that end has been reported already, so it is not
    // treated as a new failure here.
    if (tunnel == 0) {
        m_mgr.resetConnection(true);
        d.ok = true;
        return Next::Posture;
    }
    if (tunnel == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        // The cookies go, because hasAuthCookieFor decides first in dispatchOutcome and a leftover
        // one could be taken for a fresh login. An interruption is no failure, so d.ok is true and
        // no notice is raised.
        record.clearAuthCookie();
        record.clearConfigCookie();
        d.ok = true;
        return Next::Finish;
    }
    return tunnelFailed(d, tunnel);
}

// The user answers the post-authentication banner; false when it was
// rejected or could not be shown (the attempt then ends with a logout).
bool ConnectMgrResponseDispatch::bannerAccepted(DispatchState& d)
{
    m_mgr.m_clientIfc.notice("Please respond to banner.", MsgType_Info, false, false, false, false);
    m_mgr.m_clientIfc.setBanner(m_mgr.m_bannerText);
    // Doubles as the verdict: it stays empty when the banner was accepted, and any text in it
    // means the session must be logged out.
    std::string reason;
    // Blocks this thread until there is an answer. A nonzero result means the wait itself failed,
    // so the user's answer is read only when it is zero.
    long rc = m_mgr.waitForUserResponse();
    if (rc != 0) {
        reason = "Failed to display the post-authentication banner.";
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::bannerRequest", rc, "%s", reason.c_str());
    } else if (!m_mgr.m_clientIfc.getUserResponse()) {
        reason = "User rejected the post-authentication banner.";
        m_mgr.m_connectFailureState = 2;
    }
    // Done for both outcomes, so that the same banner is not put up a second time and no prompt
    // data from before it remains.
    m_mgr.m_bannerText.clear();
    d.prompt.reset();
    m_mgr.m_connectPromptInfo.reset();
    if (!reason.empty()) {
        m_mgr.m_clientIfc.notice("Connection attempt terminated.", MsgType_Info, false, false, false, false);
        m_mgr.requestLogout(reason);
        m_mgr.handleSsoLogout();
        m_mgr.resetConnection(false);
        d.proceed = false;
        return false;
    }
    return true;
}

// The client certificate's thumbprint and the automatic preferences of the
// user's file.
void ConnectMgrResponseDispatch::storeAuthenticatedPreferences()
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    // Read before the hold: it is the connection manager's.
    const std::string hash = m_mgr.getClientAuthCertHash();
    // The hold lasts for this block only. If it cannot be had, neither the thumbprint nor the
    // preferences are stored and the connection goes on.
    if (PreferenceFileHold user{PreferenceScope_User}) {
        if (!hash.empty()) {
            user->setClientCertThumbprint(hash);
        } else {
            // Without a hash there is no certificate worth remembering, so the record lets go of
            // its own. The expiry warning in afterTunnelStarted is then skipped too.
            record.clearClientAuthCert();
        }
        user->storeAutomaticPreferences();  // a failed write is logged there
    }
}

// The tunnel is up: the certificate's expiry warning and the scripting
// manager's settings.
void ConnectMgrResponseDispatch::afterTunnelStarted()
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    if (record.hasClientAuthCert() && !record.m_clientAuthCertFailed) {
        m_mgr.warnClientCertExpiry(record.getClientAuthCert());
    }
    // Must be paired with releaseInstance below. A missing instance is only logged, since
    // scripting is not needed for the tunnel.
    CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
    if (scripting != nullptr) {
        // The enrollment setting is passed on before PreferencesReloaded, so that it is in place
        // when the manager is told of the reload.
        scripting->SetSCEPAutoEnrollment(m_mgr.ShouldAutoSCEPEnroll(false));
        scripting->PreferencesReloaded();
    } else {
        APPLOG_RETURN_CODE('W', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    }
    m_mgr.m_clientIfc.refreshOperatingModeForCurrentNetStates();
    if (scripting != nullptr) {
        CScriptingMgr::releaseInstance(scripting);
    }
}

// The tunnel did not start: the user is told and the session logged out.
ConnectMgrResponseDispatch::Next ConnectMgrResponseDispatch::tunnelFailed(DispatchState& d, long tunnel)
{
    std::string longText;
    std::string reason;
    TunnelFailureTexts(tunnel, longText, reason);
    // This kind of client gets the text together with an exit code in place of the two notices.
    if (m_mgr.m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI)) {
        m_mgr.m_clientIfc.ExitNotice(longText, kTunnelStartExitCode);
    } else {
        m_mgr.m_clientIfc.notice(kAttemptFailed, MsgType_Info, false, false, false, false);
        m_mgr.m_clientIfc.notice(longText, MsgType_Error, false, false, false, false);
    }
    APPLOG_RETURN_CODE('E', "ConnectMgr::initiateTunnel", tunnel);
    // The same closing order as after a rejected banner: gateway logout, single sign-on logout,
    // then the reset of the connection.
    m_mgr.requestLogout(reason);
    m_mgr.handleSsoLogout();
    m_mgr.resetConnection(false);
    d.ok = false;
    d.proceed = false;
    return Next::Posture;
}

// Returns Posture both when there is nothing to assess and when the assessment succeeded; Finish
// means it failed and no prompt may follow.
ConnectMgrResponseDispatch::Next ConnectMgrResponseDispatch::dispatchPosture(DispatchState& d)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    // The assessment runs only if data for it is there and not yet processed, and no other way has
    // dealt with it: a verified token, a fired event or the API. A pending new connection puts it
    // off.
    if (record.m_newConnectionRequired || record.isRVDTokenVerified() || record.hasRVDEventFired() ||
        record.getUseRvdApi() || !record.hasRVDData() || record.getProcessedRVDData() ||
        d.rt == ResponseType_RvdFailed) {
        return Next::Posture;
    }
    if (std::unique_ptr<ProxyIfc> proxy = record.getProxy()) {
        ProxyIfc::UnprotectedCredential user = proxy->getProxyQualifiedUser();
        ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd();
        // Either part is enough to refuse: a proxy with a user name but no password counts as
        // authenticating. A proxy without both passes.
        if (user.length() != 0 || password.length() != 0) {
            m_mgr.m_clientIfc.notice("Posture assessment with authenticating proxy is not implemented.",
                                     MsgType_Error, false, false, false, false);
            d.ok = false;
            return Next::Finish;
        }
    }
    if (!m_mgr.processRVDData()) {
        APPLOG_DEBUG('E', "Scoutlet Processing Failed");
        record.clearUseRvdApi();
        d.ok = false;
        return Next::Finish;
    }
    // Marks the data as used, so that the next dispatch on the new connection passes the test at
    // the top and does not assess again. The required connection also makes dispatchPrompt return
    // at once this time.
    record.setProcessedRVDData();
    record.m_newConnectionRequired = true;
    d.ok = true;
    return Next::Posture;
}

// Decides whether the prompt is answered here, dropped or shown. It may still turn d.ok false: an
// error the user cannot answer changes the screen to ConnectPrompt_State, which is shown for
// information.
void ConnectMgrResponseDispatch::dispatchPrompt(DispatchState& d, bool modernOs)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    ConnectPromptInfo& prompt = d.prompt;
    if (record.m_newConnectionRequired || d.skipPrompt) {
        return;
    }
    // Answered here without being shown, it is still the road's request's
    // screen: its answer, cancel and poll are that request's.
    prompt.setConnectRequest(d.request);
    if (m_mgr.m_sdiMgr != nullptr && m_mgr.m_sdiMgr->isAutomaticResponse()) {
        // The true argument is skipToken: the response comes from the token software and not from
        // a person.
        m_mgr.sendResponse(prompt, true);
        return;
    }
    // Nothing to fill in and no error to report. A sign-on login is answered straight away; for
    // other types the result is d.ok, unless d.proceed was cleared by a rejected banner or a
    // failed tunnel.
    if (prompt.countPromptEntry() == 0 && !prompt.hasAuthenticationError()) {
        if (prompt.getConnectPromptType() == ConnectPrompt_SingleSignOnLogin) {
            m_mgr.m_clientIfc.notice(prompt.getMessage(), MsgType_Info, false, false, false, false);
            record.setVerifyRVDTokenOnly();
            m_mgr.sendResponse(prompt, false);
            d.ok = true;
        } else {
            d.ok = d.ok && d.proceed;
        }
        return;
    }

    const bool alwaysOn = m_mgr.m_clientIfc.isOperatingMode(OperatingMode_ALWAYS_ON);
    if (alwaysOn) {
        m_mgr.m_clientIfc.insertStateToConnectPrompt(prompt);
    }
    if (prompt.hasAuthenticationError()) {
        const int error = prompt.getAuthenticationError();
        // Stays true when no branch below objects. A prompt with two entries and an ordinary error
        // matches none of them, so the user may try again as long as d.ok holds.
        bool keepGoing = true;
        if (error == 91) {
            m_mgr.m_clientIfc.setLastVpnError(VPNERROR_AUTHENTICATION);
        } else if (error == 9 || error == 112) {
            keepGoing = false;
        } else if (m_mgr.isLastConnectType(ConnectPrompt_SingleSignOn)) {
            std::string message = prompt.getAuthenticationErrorMessage();
            if (message.empty()) {
                message = "Authentication failed due to unexpected error.";
                m_mgr.m_clientIfc.notice(message, MsgType_Error, false, false, false, false);
            }
            // A failed single sign-on can be tried again only if the prompt lets the user pick
            // another group; otherwise d.ok becomes false and the screen is turned into a state
            // message below.
            if (!ConnectMgrSingleSignOn::offersGroupChoice(prompt)) {
                d.ok = false;
            }
            // The token entry is taken out so that the refused token is not offered again. The
            // message is then written back, since it may have been empty and replaced above.
            prompt.removeMatchingPromptEntry(Prompt_SsoToken);
            prompt.setAuthenticationErrorMessage(message);
            prompt.setResponseError(static_cast<UserResponseError>(0));
        } else if (prompt.countPromptEntry() == 0) {
            // With no entry left, only enrollment can carry on. Error 86 with an enrollment
            // authority and d.ok true continues; the same prompt with error 87 stops.
            keepGoing = prompt.hasEnrollmentCA() && error == 86 && d.ok;
        } else if (prompt.countPromptEntry() == 1 &&
                   prompt.getPromptEntry(PromptEntry::Password) == nullptr &&
                   !ConnectMgrSingleSignOn::offersGroupChoice(prompt)) {
            keepGoing = !alwaysOn && prompt.hasEnrollmentCA() && d.ok;
        }
        // d.ok is tested as well, so an earlier failure gives a state screen even when the error
        // itself would allow another try.
        if (!keepGoing || !d.ok) {
            prompt.setConnectPromptType(ConnectPrompt_State);
            d.ok = false;
        }
    }

    if (prompt.getConnectPromptType() == ConnectPrompt_SingleSignOnLogin) {
        // The login screen needs no input of its own, so it is marked to submit itself.
        prompt.setAutoSubmit(true);
    } else if (prompt.getConnectPromptType() == ConnectPrompt_SingleSignOn) {
        // A refusal ends the attempt only when there is no other group to choose; with a choice
        // the screen stays usable. The type is tested after the error handling, so a screen
        // already turned into a state message is not checked here.
        if (m_mgr.m_singleSignOn->refuseSingleSignOn(prompt, modernOs) &&
            !ConnectMgrSingleSignOn::offersGroupChoice(prompt)) {
            prompt.setConnectPromptType(ConnectPrompt_State);
            d.ok = false;
        }
    }
    // Shown for the road's request, not whichever is live by now; not at all
    // once that request has ended.
    record.setUserPromptDisplayed();
    m_mgr.showRoadScreen(prompt, d.request);
}
