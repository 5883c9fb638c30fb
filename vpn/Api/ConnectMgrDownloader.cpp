// The downloader: its argument, its signature check and launch, and the
// private directory a fetched copy lives in.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "CommonCrypt/VerifyFileSignatureCollective.h"
#include "include/ResultCodes.h"

const char* const ConnectMgr::sm_makerTeamId = "TEAM123456";
const char* const ConnectMgr::sm_makerOrganization = "Velmora Inc.";
const uint64_t ConnectMgr::sm_makerEarliestSigningTime = CProcessApi::DEFAULT_VALID_FROM_EPOCH;

namespace {

// Downloaders this process launched and still waits for. The agent relays a
// downloader's request for its arguments (session token, proxy credentials)
// from any local program that asks; outside this window nobody of ours asked.
std::atomic<int> s_ownDownloadersRunning(0);

class OwnDownloaderWindow {
public:
    OwnDownloaderWindow() { ++s_ownDownloadersRunning; }
    ~OwnDownloaderWindow() { --s_ownDownloadersRunning; }
    OwnDownloaderWindow(const OwnDownloaderWindow&) = delete;
    OwnDownloaderWindow& operator=(const OwnDownloaderWindow&) = delete;
};

void stripLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
}

}  // namespace

const char* ConnectMgr::getDownloaderModeCode(bool startBeforeLogon, bool gui, bool commandLine)
{
    if (startBeforeLogon) {
        return "vg";
    }
    if (gui) {
        return "gc";
    }
    return commandLine ? "tc" : "mc";
}

std::string ConnectMgr::makeDownloaderCmdLine(const ConnectIfcData& record, const std::string& modeCode,
                                              bool withCd)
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

bool ConnectMgr::isWaitingForOwnDownloader() { return s_ownDownloadersRunning.load() > 0; }

std::string ConnectMgr::readFirstLine(const std::string& path)
{
    std::ifstream file(path.c_str(), std::ios::in | std::ios::binary);
    std::string line;
    if (!file.is_open() || !std::getline(file, line)) {
        return std::string();
    }
    stripLineEnds(line);
    return line;
}

long ConnectMgr::makeDownloadDirectory(std::string& directory)
{
    // mkdtemp makes the directory 0700 under a name nobody could foresee.
    char path[] = "/tmp/vpnXXXXXX";
    if (mkdtemp(path) == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "mkdtemp", GLOBAL_ERROR_UNEXPECTED, "%s", strerror(errno));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    directory = path;
    return 0;
}

uint32_t ConnectMgr::runInstalledDownloader(const std::string& path, const std::string& argument)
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
    attributes.bVerify = true;
    attributes.pSignerFirstChoice = sm_makerTeamId;
    attributes.validFromEpoch = sm_makerEarliestSigningTime;
    long rc = launcher.SetVerifyFileSignature(&verifier);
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
    rc = launcher.WaitForProcess(static_cast<int>(attributes.processId), exitCode, nullptr, false,
                                 0xFFFFFFFFu);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::WaitForProcess", rc,
                               "Failure in waiting for cached downloader, pid: %u", attributes.processId);
    }
    if (exitCode == 0) {
        APPLOG_DEBUG('I', "Cached Downloader terminated normally");
    } else if (exitCode == 2) {
        APPLOG_DEBUG('I', "Cached Downloader terminated - get new Downloader");
    } else {
        APPLOG_DEBUG('E', "Cached Downloader terminated abnormally");
    }
    return exitCode;
}

long ConnectMgr::runFetchedDownloader(const std::string& scriptPath, const std::string& argument,
                                      CCEvent* cancel, uint32_t& exitCode)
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
        attributes.bVerify = true;
        attributes.pSignerFirstChoice = sm_makerOrganization;
        attributes.pSignerSecondChoice = sm_makerTeamId;
        attributes.validFromEpoch = sm_makerEarliestSigningTime;
        // The fetched script runs with this process's real user id: it is
        // never raised to run code from the network as another user.
        rc = launcher.SetVerifyFileSignature(&verifier);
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
                rc = launcher.WaitForProcess(static_cast<int>(attributes.processId), exitCode, cancel, false,
                                             0xFFFFFFFFu);
                if (rc == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
                    APPLOG_RETURN_CODE_MSG('W', "CProcessApi::WaitForProcess", rc,
                                           "Downloader wait interrupted.");
                } else if (rc != 0) {
                    APPLOG_RETURN_CODE_MSG('E', "CProcessApi::WaitForProcess", rc,
                                           "Failure in waiting for downloader.");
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
