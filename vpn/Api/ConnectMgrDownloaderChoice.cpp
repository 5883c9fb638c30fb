// The connection's own facts for the downloader decision: what the gateway
// offers, what is installed and whether the user turned updates off.

#include <string>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/PreferenceMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/StoragePath.h"
#include "include/ResultCodes.h"

ConnectMgr::DownloaderChoice ConnectMgr::currentDownloaderChoice()
{
    DownloaderChoice choice;
    choice.aggAuthWithoutPackage =
        !m_connectIfcData.m_aggAuthFlag.empty() && m_connectIfcData.m_basePackageUri.empty();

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
        if (m_connectIfcData.hasAvailableVersion()) {
            offered = m_connectIfcData.getAvailableVersion();
            return true;
        }
        ConnectIfc* transport = getConnectIfc();
        if (transport == nullptr) {
            return false;
        }
        long rc = transport->getUpdateFileContent(m_connectIfcData);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::getUpdateFileContent", rc);
            return false;
        }
        offered = m_connectIfcData.getResponseString();
        return true;
    };
    choice.newVersionAvailable = [](const std::string& offered, const std::string& installed) {
        return NewVersionAvailable(offered, installed);
    };
    choice.runInstalled = [this]() { return launchCachedDownloader(); };
    choice.runFetched = [this](uint32_t& exitCode) { return launchRemoteDownloader(exitCode); };
    return choice;
}

bool ConnectMgr::useCachedDownloader() { return useCachedDownloaderFor(currentDownloaderChoice()); }

long ConnectMgr::launchDownloader() { return launchDownloaderWith(currentDownloaderChoice()); }
