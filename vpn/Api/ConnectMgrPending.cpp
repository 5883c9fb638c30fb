// Least bodies of connection-manager operations whose own code is not in yet.
// Each ends the attempt with its error (logged); the code that builds an
// operation removes its block here.

#include "Api/CertObj.h"
#include "Api/ConnectMgr.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// Downloader: no downloader can run yet.
long ConnectMgr::launchDownloader()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::launchDownloader", CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER);
    return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
}