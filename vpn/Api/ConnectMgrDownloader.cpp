// The downloader's launch operations the connection manager keeps: its
// argument, the installed and the fetched launch, the cancel-wait event and
// the answer to the downloader's argument request. The steps are the
// downloader launch's (ConnectMgrDownloaderLaunch); the signer policy and
// the waits the side programs' (ConnectMgrSideProgram).

#include <string>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrDownloaderLaunch.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/DnldrArgsTlv.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// --- The connection manager's downloader ---

std::string ConnectMgr::buildDownloaderCmdLine(bool withCd)
{
    const char* mode = ConnectMgrDownloaderLaunch::getDownloaderModeCode(m_clientIfc.isOperatingMode(0x2),
                                                                         m_clientIfc.isOperatingMode(0x4),
                                                                         m_clientIfc.isOperatingMode(0x8000));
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

// --- The downloader's arguments, IPC thread ---

namespace {}  // namespace

long ConnectMgr::processDnldrArgsRequest(const CIpcMessage& /*request*/)
{
    // The agent relays any local program's request; the session token and
    // the proxy credentials go only to the downloader this API started.
    if (!ConnectMgrDownloaderLaunch::isWaitingForOwnDownloader()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_UNEXPECTED,
                               "no downloader of ours is running");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // The message is not encrypted: the downloader reads the session token
    // and id as plain attributes, and only our own downloader is answered.
    long rc = 0;
    CDnldrArgsTlv answer(rc);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDnldrArgsTlv::CDnldrArgsTlv", rc);
        return rc;
    }
    rc = m_downloaderLaunch->setDnldrSessionArgs(answer);
    if (rc == 0) {
        rc = m_downloaderLaunch->setDnldrGatewayArgs(answer);
    }
    if (rc == 0) {
        rc = m_downloaderLaunch->setDnldrProxyAndCertArgs(answer);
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

// --- Installed or fetched ---
