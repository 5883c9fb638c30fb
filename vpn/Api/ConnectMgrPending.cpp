// Least bodies of connection-manager operations whose own code is not in yet.
// Each ends the attempt with its error (logged); the code that builds an
// operation removes its block here.

#include "Api/CertObj.h"
#include "Api/ConnectMgr.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// Posture: the library is never initialised yet, so there is nothing to free.
void ConnectMgr::freeRvdApi(const std::string& /*reason*/) {}

// Posture: the record's posture error text, as the assessment left it.
std::string ConnectMgr::logAndRetreiveRVDOrScoutletErrorText()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::logAndRetreiveRVDOrScoutletErrorText",
                       CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return m_connectIfcData.getRvdErrorText();
}

// Posture: no assessment can run yet.
bool ConnectMgr::processRVDData()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processRVDData", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// Downloader: no downloader can run yet.
long ConnectMgr::launchDownloader()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::launchDownloader", CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER);
    return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
}

// Downloader: its arguments cannot be supplied yet.
long ConnectMgr::processDnldrArgsRequest(const CIpcMessage& /*request*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
