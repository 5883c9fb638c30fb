// The downloader decision on this connection's facts (what the gateway
// offers, what is installed, whether the user turned updates off), which
// the downloader launch (ConnectMgrDownloaderLaunch) gathers and judges.

#include <string>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrDownloaderLaunch.h"

bool ConnectMgr::useCachedDownloader()
{
    return ConnectMgrDownloaderLaunch::useCachedDownloaderFor(m_downloaderLaunch->currentDownloaderChoice());
}

long ConnectMgr::launchDownloader()
{
    return ConnectMgrDownloaderLaunch::launchDownloaderWith(m_downloaderLaunch->currentDownloaderChoice());
}
