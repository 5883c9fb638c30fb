// The downloader's launch: its argument, the installed and the fetched
// launch with the cancel-wait event that ends them, the decision between
// the two on this connection's facts (what the gateway offers, what is
// installed, whether the user turned updates off), and the answer to the
// downloader's argument request; the manager's operations with the
// downloader launch's steps (see ConnectMgrDownloaderLaunch.h). The signer
// policy and the waits are the side programs' (ConnectMgrSideProgram).

#include "Api/ConnectMgrDownloaderLaunch.h"
#include "Api/ConnectMgrSideProgram.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/TLV/DnldrArgsTlv.h"
#include "Common/Utility/ConfigCookie.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/VerifyFileSignatureCollective.h"
#include "include/ResultCodes.h"

namespace {
// Downloaders this process launched and still waits for. The agent relays a
// downloader's request for its arguments (session token, proxy credentials)
// from any local program that asks; outside this window nobody of ours asked.
//
// The answer is built under the lock, and a window closes under it. What
// the answer reads (the record, the aggregate-auth state, the transport)
// the connect thread leaves alone while it waits for its downloader, and
// writes again once the window is closed: so the answer never reads it
// while it is written, and one that comes too late is refused. Never
// destroyed, as the record's own lock: a thread may still close a window
// while the process exits.
CManualLock& s_ownDownloaderLock = *new CManualLock();
int s_ownDownloadersRunning GUARDED_BY(s_ownDownloaderLock) = 0;
class OwnDownloaderWindow {
public:
    OwnDownloaderWindow()
    {
        CManualLockGuard guard(s_ownDownloaderLock);
        ++s_ownDownloadersRunning;
    }
    // Waits for an answer being built.
    ~OwnDownloaderWindow()
    {
        CManualLockGuard guard(s_ownDownloaderLock);
        --s_ownDownloadersRunning;
    }
    OwnDownloaderWindow(const OwnDownloaderWindow&) = delete;
    OwnDownloaderWindow& operator=(const OwnDownloaderWindow&) = delete;
};
// Logs a failed attribute once and passes its code on.
long checked(long rc, const char* attribute)
{
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CDnldrArgsTlv", rc, "%s", attribute);
    }
    return rc;
}
std::string addressOrEmpty(const CIPAddr& address)
{
    const uint8_t* bytes = address.getAddressBytes();
    for (size_t i = 0; i < 16; ++i) {
        if (bytes[i] != 0) {
            CIPAddr copy(address);
            return copy.getIPAddrStr();
        }
    }
    return std::string();
}
}  // namespace

// --- The downloader's argument and its runs ---

std::string ConnectMgr::buildDownloaderCmdLine(bool withCd)
{
    const char* mode = ConnectMgrDownloaderLaunch::getDownloaderModeCode(
        m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI), m_clientIfc.isOperatingMode(OperatingMode_GUI),
        m_clientIfc.isOperatingMode(OperatingMode_CLI));
    return ConnectMgrDownloaderLaunch::makeDownloaderCmdLine(m_connectIfcData, mode, withCd);
}

uint32_t ConnectMgr::launchCachedDownloader()
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (storage.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return 1;
    }
    const std::string path = storage->GetBinariesPath() + "pkgfetcher.app/Contents/MacOS/pkgfetcher";
    // A stop or a cancel ends the wait for the program.
    CCEvent* cancel = getCancelWaitEvent();
    const uint32_t exitCode =
        ConnectMgrDownloaderLaunch::runInstalledDownloader(path, buildDownloaderCmdLine(true), cancel);
    deleteCancelWaitEvent();
    return exitCode;
}

long ConnectMgr::launchRemoteDownloader(uint32_t& exitCode)
{
    exitCode = 1;
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (storage.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    ConnectIfc* transport = getConnectIfc();
    if (transport == nullptr) {
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    // Made before the fetch, so that a stop during the fetch already ends
    // the wait that follows.
    CCEvent* cancel = getCancelWaitEvent();
    long rc = ConnectMgrDownloaderLaunch::fetchAndRunDownloader(
        *transport, m_connectIfcData, [this] { return buildDownloaderCmdLine(false); }, cancel, exitCode);
    deleteCancelWaitEvent();
    // Each failure is logged at its step; the tunnel start logs the outcome.
    return rc;
}

CCEvent* ConnectMgr::getCancelWaitEvent()
{
    CManualLockGuard guard(m_mgrLock);
    m_cancelWaitEvent.reset();
    long rc = 0;
    m_cancelWaitEvent =
        std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - Cancel Wait Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        m_cancelWaitEvent.reset();
    }
    // Owned by this object until deleteCancelWaitEvent.
    return m_cancelWaitEvent.get();
}

void ConnectMgr::setCancelWaitEvent()
{
    CManualLockGuard guard(m_mgrLock);
    if (m_cancelWaitEvent != nullptr) {
        m_cancelWaitEvent->SetEvent(true);
    }
}

void ConnectMgr::deleteCancelWaitEvent()
{
    CManualLockGuard guard(m_mgrLock);
    m_cancelWaitEvent.reset();
}

const char* ConnectMgrDownloaderLaunch::getDownloaderModeCode(bool startBeforeLogon, bool gui,
                                                              bool commandLine)
{
    if (startBeforeLogon) {
        return "vg";
    }
    if (gui) {
        return "gc";
    }
    return commandLine ? "tc" : "mc";
}

std::string ConnectMgrDownloaderLaunch::makeDownloaderCmdLine(const ConnectIfcData& record,
                                                              const std::string& modeCode, bool withCd)
{
    if (record.getURL().empty() || record.getAuthCookie().empty() ||
        (record.m_aggAuthFlag.empty() && record.getConfigCookie().empty())) {
        return std::string();
    }
    std::string argument = "\"-ipc\t" + modeCode;
    if (withCd) {
        argument += "\t-cd";
    }
    return argument + "\"";
}

bool ConnectMgrDownloaderLaunch::isWaitingForOwnDownloader()
{
    CManualLockGuard guard(s_ownDownloaderLock);
    return s_ownDownloadersRunning > 0;
}

uint32_t ConnectMgrDownloaderLaunch::runInstalledDownloader(const std::string& path,
                                                            const std::string& argument, CCEvent* cancel)
{
    uint32_t exitCode = 1;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        APPLOG_DEBUG('E', "Installed downloader %s: %d %s", path.c_str(), errno, strerror(errno));
        return exitCode;
    }
    if (argument.empty()) {
        APPLOG_DEBUG('E', "No argument for the installed downloader");
        return exitCode;
    }

    CProcessApi launcher;
    CVerifyFileSignatureCollective verifier;
    CProcessApi::ProcessAttributes attributes;
    long rc = ConnectMgrSideProgram::requireMakerSignature(launcher, verifier, attributes,
                                                           ConnectMgrSideProgram::MakerSigners::TeamOnly);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SetVerifyFileSigner", rc);
        return exitCode;
    }
    APPLOG_DEBUG('W', "Launching Cached Downloader:\npath: '%s'\ncmd:  '%s'", path.c_str(), argument.c_str());
    OwnDownloaderWindow window;
    rc = launcher.Launch(attributes, path.c_str(), argument.c_str(), nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", rc, "Failed to launch the cached downloader");
        return exitCode;
    }
    APPLOG_DEBUG('I', "Successfully launched the cached downloader");
    rc = ConnectMgrSideProgram::waitForSideProgram(
        launcher, attributes.processId, cancel, ConnectMgrSideProgram::sm_sideProgramLimits.downloaderMs,
        "Failure in waiting for cached downloader, pid: " + std::to_string(attributes.processId), nullptr,
        exitCode);
    if (exitCode == 0) {
        APPLOG_DEBUG('I', "Cached Downloader terminated normally");
    } else if (exitCode == 2) {
        APPLOG_DEBUG('I', "Cached Downloader terminated - get new Downloader");
    } else {
        APPLOG_DEBUG('E', "Cached Downloader terminated abnormally");
    }
    return exitCode;
}

long ConnectMgrDownloaderLaunch::runFetchedDownloader(const std::string& scriptPath,
                                                      const std::string& argument, CCEvent* cancel,
                                                      uint32_t& exitCode)
{
    exitCode = 1;
    long rc = 0;
    if (argument.empty()) {
        // Nothing was run, so nothing was brought up to date: no success.
        rc = CONNECTMGR_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::buildDownloaderCmdLine", rc, "No downloader argument");
    } else {
        CProcessApi launcher;
        CVerifyFileSignatureCollective verifier;
        CProcessApi::ProcessAttributes attributes;
        // The fetched script runs with this process's real user id: it is
        // never raised to run code from the network as another user.
        rc = ConnectMgrSideProgram::requireMakerSignature(
            launcher, verifier, attributes, ConnectMgrSideProgram::MakerSigners::OrganizationOrTeam);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "SetVerifyFileSigner", rc);
        } else {
            APPLOG_DEBUG('W', "Launching Remote Downloader:\npath: '%s'\ncmd:  '%s'", scriptPath.c_str(),
                         argument.c_str());
            OwnDownloaderWindow window;
            rc = launcher.Launch(attributes, "/bin/sh", scriptPath.c_str(), argument.c_str(), nullptr);
            if (rc != 0) {
                APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", rc, "Failed to launch the downloader.");
            } else {
                APPLOG_DEBUG('I', "Successfully launched the downloader.");
                rc = ConnectMgrSideProgram::waitForSideProgram(
                    launcher, attributes.processId, cancel,
                    ConnectMgrSideProgram::sm_sideProgramLimits.downloaderMs,
                    "Failure in waiting for downloader.", "Downloader wait interrupted.", exitCode);
                if (rc != 0) {
                    // Logged by the wait.
                } else if (exitCode != 0) {
                    rc = CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT;
                    APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::launchRemoteDownloader", rc,
                                           "Downloader terminated abnormally (%u)", exitCode);
                } else {
                    APPLOG_DEBUG('I', "Downloader terminated normally.");
                }
            }
        }
    }

    // Whatever happened, the fetched copy goes: nothing else may run it.
    unlink(scriptPath.c_str());
    const size_t slash = scriptPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        rmdir(scriptPath.substr(0, slash).c_str());
    }
    return rc;
}

long ConnectMgrDownloaderLaunch::fetchAndRunDownloader(ConnectIfc& transport, ConnectIfcData& record,
                                                       const std::function<std::string()>& argument,
                                                       CCEvent* cancel, uint32_t& exitCode)
{
    exitCode = 1;
    // The gateway's policy forbids fetching through the transport: no
    // directory, no fetch. The caller logs the code.
    if (transport.isHttpNotAllowed()) {
        return CONNECTMGR_ERROR_HTTPS_NOT_ALLOWED;
    }
    std::string directory;
    long rc = ConnectMgrSideProgram::makeDownloadDirectory(directory);
    if (rc != 0) {
        return rc;
    }
    const std::string script = directory + "/pkgfetcher.sh";
    record.setDestFilePath(script);
    rc = transport.getDownloader(record);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::getDownloader", rc);
        // A partial download must not stay behind for anyone to run.
        unlink(script.c_str());
        rmdir(directory.c_str());
        return rc;
    }
    APPLOG_DEBUG('I', "Successfully downloaded the downloader.");
    return runFetchedDownloader(record.getDestFilePath(), argument(), cancel, exitCode);
}

// --- The downloader's arguments, IPC thread ---

long ConnectMgr::processDnldrArgsRequest(const CIpcMessage& /*request*/)
{
    // Read before the window's lock: it is the manager's (a lock above).
    const std::string connectHost = getConnectHost();
    // The message is not encrypted: the downloader reads the session token
    // and id as plain attributes, and only our own downloader is answered.
    long rc = 0;
    CDnldrArgsTlv answer(rc);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDnldrArgsTlv::CDnldrArgsTlv", rc);
        return rc;
    }
    {
        // Held until the answer is built: the connect thread's waiting
        // downloader keeps its state still only until the window closes.
        CManualLockGuard window(s_ownDownloaderLock);
        // The agent relays any local program's request; the session token
        // and the proxy credentials go only to the downloader this API
        // started.
        if (s_ownDownloadersRunning == 0) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_UNEXPECTED,
                                   "no downloader of ours is running");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        rc = m_downloaderLaunch->setDnldrSessionArgs(answer);
        if (rc == 0) {
            rc = m_downloaderLaunch->setDnldrGatewayArgs(answer);
        }
        if (rc == 0) {
            rc = m_downloaderLaunch->setDnldrProxyAndCertArgs(answer, connectHost);
        }
    }
    if (rc != 0) {
        return rc;
    }

    CIpcMessage* frame = nullptr;
    rc = answer.getIpcMessage(frame);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::getIpcMessage", rc);
        return rc;
    }
    rc = m_agentIfc.SendIpcMessageToAgent(*frame);
    frame->destroyIpcMessage();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::sendIpcMessageToAgent", rc);
    }
    return rc;
}

// The session of the connection in use: its token, configuration and mode.
long ConnectMgrDownloaderLaunch::setDnldrSessionArgs(CDnldrArgsTlv& answer)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    long rc = 0;
    if (m_mgr.isAggAuthEnabled()) {
        if ((rc = checked(answer.SetConfigXml(m_mgr.m_aggAuth.getConfigStr()), "SetConfigXml")) != 0 ||
            (rc = checked(answer.SetSessionToken(m_mgr.m_aggAuth.getSessionToken()), "SetSessionToken")) !=
                0 ||
            (rc = checked(answer.SetSessionID(m_mgr.m_aggAuth.getSessionId()), "SetSessionID")) != 0) {
            return rc;
        }
        std::string baseUrl;
        if (m_mgr.m_connectIfc != nullptr) {
            baseUrl = m_mgr.m_connectIfc->getBaseURLFromAggConfig(record);
        }
        if ((rc = checked(answer.SetGatewayURL(baseUrl), "SetGatewayURL")) != 0 ||
            (rc = checked(answer.SetOperatingMode(DNLDR_OPERATING_MODE_AGGREGATE_AUTH),
                          "SetOperatingMode")) != 0) {
            return rc;
        }
        std::string logoutUrl;
        std::string finalLogoutUrl;
        std::string browserMode;
        record.getSsoLogoutFields(logoutUrl, finalLogoutUrl, browserMode);
        if (!logoutUrl.empty() && browserMode == "external") {
            APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1,
                           "set external logout url into dnldrArgsTlv %s", logmask::Url(logoutUrl).c_str());
            if ((rc = checked(answer.SetExternalSSOLogoutUrl(logoutUrl),
                              "SetExternalSSOLogoutUrl")) != 0) {
                return rc;
            }
        }
    } else if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        ConnectMgr::IKE_CONNECTION_INFO ike;
        {
            CManualLockGuard guard(m_mgr.m_userAuthLock);
            ike = m_mgr.m_ikeConnectionInfo;
        }
        if ((rc = checked(answer.SetSessionToken(ike.authToken), "SetSessionToken")) != 0 ||
            (rc = checked(answer.SetProfileURI(ike.profileUri), "SetProfileURI")) != 0 ||
            (rc = checked(answer.SetProfileHash(ike.profileHash), "SetProfileHash")) != 0 ||
            (rc = checked(answer.SetGatewayURL(record.getURL()), "SetGatewayURL")) != 0 ||
            (rc = checked(answer.SetOperatingMode(DNLDR_OPERATING_MODE_SESSION), "SetOperatingMode")) != 0) {
            return rc;
        }
    } else if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_SSL) {
        CConfigCookie cookie;
        long parsed = cookie.ParseConfigCookie(record.getConfigCookie());
        if (parsed != 0) {
            APPLOG_RETURN_CODE('W', "CConfigCookie::ParseConfigCookie", parsed);
        }
        if ((rc = checked(answer.SetSessionToken(record.getAuthCookie()), "SetSessionToken")) != 0 ||
            (rc = checked(answer.SetGatewayURL(record.getURL()), "SetGatewayURL")) != 0 ||
            (rc = checked(answer.SetBaseURI(cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_BU)), "SetBaseURI")) !=
                0 ||
            (rc = checked(answer.SetServerCertHash(cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_SH)),
                          "SetServerCertHash")) != 0 ||
            (rc = checked(answer.SetOptionalModules(cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_M)),
                          "SetOptionalModules")) != 0 ||
            (rc = checked(answer.SetProfileURI(cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_FU)),
                          "SetProfileURI")) != 0 ||
            (rc = checked(answer.SetProfileHash(cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_FH)),
                          "SetProfileHash")) != 0 ||
            (rc = checked(answer.SetL10nURI(cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_LU)), "SetL10nURI")) !=
                0 ||
            (rc = checked(answer.SetOperatingMode(DNLDR_OPERATING_MODE_SESSION), "SetOperatingMode")) != 0) {
            return rc;
        }
    } else {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_UNEXPECTED,
                               "connection type %u", m_mgr.m_connectionType.load());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// The gateway's addresses (the one in use first), the tunnel state and the
// connection type.
long ConnectMgrDownloaderLaunch::setDnldrGatewayArgs(CDnldrArgsTlv& answer)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    long rc = 0;
    std::string primary = addressOrEmpty(record.getPrimaryAddress());
    std::string secondary = addressOrEmpty(record.getSecondaryAddress());
    if (!record.m_usePrimaryAddress) {
        primary.swap(secondary);
    }
    if ((rc = checked(answer.SetGatewayPrimaryIPAddress(primary), "SetGatewayPrimaryIPAddress")) != 0 ||
        (rc = checked(answer.SetGatewaySecondaryIPAddress(secondary), "SetGatewaySecondaryIPAddress")) != 0) {
        return rc;
    }
    const STATE state = m_mgr.m_agentIfc.getCurrentState();
    if (state != 0 && state != 4 && state != 7) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_UNEXPECTED,
                               "Unexpected tunnel state");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if ((rc = checked(answer.SetTunnelState(state), "SetTunnelState")) != 0 ||
        (rc = checked(answer.SetConnectionType(record.m_protocolType), "SetConnectionType")) != 0) {
        return rc;
    }
    return 0;
}

// The proxy, the client certificates and the gateway's friendly name.
long ConnectMgrDownloaderLaunch::setDnldrProxyAndCertArgs(CDnldrArgsTlv& answer, const std::string& connectHost)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    long rc = 0;
    APPLOG_DEBUG('W', "Determine proxy: %s", record.getDetermineProxy() ? "true" : "false");
    rc = answer.SetDetermineProxy(record.getDetermineProxy());
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        return checked(rc, "SetDetermineProxy");
    }
    rc = answer.SetProxyString(record.getCachedProxyString());
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        return checked(rc, "SetProxyString");
    }
    // A copy: the client thread may replace the record's settings meanwhile.
    const std::unique_ptr<ProxyIfc> proxy = record.getProxy();
    if (proxy != nullptr && (rc = checked(proxy->transferToDnldrArgsTlv(answer), "proxy")) != 0) {
        return rc;
    }
    if (record.hasClientAuthCert()) {
        CCertificateInfoTlv info;
        if ((rc = checked(record.getClientAuthCert()->GetCertificateInfo(info, true),
                          "GetCertificateInfo")) != 0 ||
            (rc = checked(answer.SetCertificateInfo(info), "SetCertificateInfo")) != 0) {
            return rc;
        }
    }
    if (record.m_multiCertAuthRequested && record.hasAggAuthClientCert()) {
        CCertificateInfoTlv info;
        if ((rc = checked(record.getAggAuthClientCert()->GetCertificateInfo(info, false),
                          "GetCertificateInfo")) != 0 ||
            (rc = checked(answer.SetAggAuthCertificateInfo(info), "SetAggAuthCertificateInfo")) != 0) {
            return rc;
        }
    }
    if ((rc = checked(answer.SetSGFriendlyHostName(connectHost), "SetSGFriendlyHostName")) != 0) {
        return rc;
    }
    return 0;
}

// --- Installed or fetched ---

bool ConnectMgr::useCachedDownloader()
{
    return ConnectMgrDownloaderLaunch::useCachedDownloaderFor(m_downloaderLaunch->currentDownloaderChoice());
}

long ConnectMgr::launchDownloader()
{
    return ConnectMgrDownloaderLaunch::launchDownloaderWith(m_downloaderLaunch->currentDownloaderChoice());
}

bool ConnectMgrDownloaderLaunch::useCachedDownloaderFor(const DownloaderChoice& choice)
{
    if (choice.aggAuthWithoutPackage) {
        return true;
    }
    std::string offered;
    if (!choice.offeredVersion(offered)) {
        return false;
    }
    if (choice.autoUpdateDisabled) {
        return true;
    }
    while (!offered.empty() && (offered.back() == '\r' || offered.back() == '\n')) {
        offered.pop_back();
    }
    if (offered.empty()) {
        return false;
    }
    const std::string installed = ConnectMgrSideProgram::readFirstLine(choice.installedVersionFile);
    if (installed.empty()) {
        return false;
    }
    return !choice.newVersionAvailable(offered, installed);
}

long ConnectMgrDownloaderLaunch::launchDownloaderWith(const DownloaderChoice& choice)
{
    if (useCachedDownloaderFor(choice)) {
        const uint32_t status = choice.runInstalled();
        if (status == 0) {
            return 0;
        }
        if (status != 2) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::launchCachedDownloader", CONNECTMGR_ERROR_UNEXPECTED,
                                   "exit status %u", status);
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
    }
    if (choice.aggAuthWithoutPackage) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::launchDownloader", CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER);
        return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
    }
    uint32_t exitCode = 1;
    return choice.runFetched(exitCode);
}

ConnectMgrDownloaderLaunch::DownloaderChoice ConnectMgrDownloaderLaunch::currentDownloaderChoice()
{
    DownloaderChoice choice;
    choice.aggAuthWithoutPackage =
        !m_mgr.m_connectIfcData.m_aggAuthFlag.empty() && m_mgr.m_connectIfcData.m_basePackageUri.empty();

    choice.autoUpdateDisabled = false;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        std::string value;
        long rc = preferences->getPreferenceValue(AutoUpdate, value);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "AutoUpdate");
        } else {
            choice.autoUpdateDisabled = value == "false";
        }
    }

    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (storage.get() != nullptr) {
        choice.installedVersionFile = storage->GetMainPath() + "update.txt";
    }

    choice.offeredVersion = [this](std::string& offered) {
        if (m_mgr.m_connectIfcData.hasAvailableVersion()) {
            offered = m_mgr.m_connectIfcData.getAvailableVersion();
            return true;
        }
        ConnectIfc* transport = m_mgr.getConnectIfc();
        if (transport == nullptr) {
            return false;
        }
        long rc = transport->getUpdateFileContent(m_mgr.m_connectIfcData);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::getUpdateFileContent", rc);
            return false;
        }
        offered = m_mgr.m_connectIfcData.getResponseString();
        return true;
    };
    choice.newVersionAvailable = [](const std::string& offered, const std::string& installed) {
        return ConnectMgr::NewVersionAvailable(offered, installed);
    };
    choice.runInstalled = [this]() { return m_mgr.launchCachedDownloader(); };
    choice.runFetched = [this](uint32_t& exitCode) { return m_mgr.launchRemoteDownloader(exitCode); };
    return choice;
}
