#pragma once
// The downloader launch's own steps: the downloader's argument and mode
// code, the runs of the installed and of a fetched downloader with the wait
// on them, the choice between the two, and the parts of the answer to the
// downloader's argument request. Owned by the connection manager and working
// on its state through the back reference; the choice's facts live only for
// one launch. Connect thread, except the argument answer (IPC thread).

#include <cstdint>
#include <functional>
#include <string>

#include "Api/ConnectMgrCollaborator.h"

class CCEvent;
class CDnldrArgsTlv;
class ConnectIfc;
class ConnectIfcData;

class ConnectMgrDownloaderLaunch : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // The facts and steps launchDownloader decides with, so that the choice
    // between the installed and a fetched downloader stands apart from the
    // connection it serves.
    struct DownloaderChoice {
        bool aggAuthWithoutPackage;  // aggregate authentication without a base-package URI
        bool autoUpdateDisabled;  // the preference "AutoUpdate" is "false"
        std::string installedVersionFile;
        // The version the gateway offers; false when it cannot be fetched.
        std::function<bool(std::string&)> offeredVersion;
        std::function<bool(const std::string&, const std::string&)> newVersionAvailable;
        std::function<uint32_t()> runInstalled;  // its exit status
        std::function<long(uint32_t&)> runFetched;
    };
    // The downloader's mode code: "vg" before logon, "gc" for a GUI client,
    // "tc" for the command-line client, else "mc" (first match wins).
    static const char* getDownloaderModeCode(bool startBeforeLogon, bool gui, bool commandLine);
    // The downloader's one argument: '"', "-ipc", TAB, the mode code, with
    // withCd TAB and "-cd", '"'. Empty when the record lacks the peer URL or
    // the session cookie, or both the aggregate-auth flag and the
    // configuration cookie.
    static std::string makeDownloaderCmdLine(const ConnectIfcData& record, const std::string& modeCode,
                                             bool withCd);
    // Connect thread. Runs the installed downloader program at path with the
    // argument after checking its signature and waits for it within its
    // limit or until cancel (may be null) is set; its exit status, 1 when it
    // was not started (missing, empty argument, refused signature) or stopped.
    static uint32_t runInstalledDownloader(const std::string& path, const std::string& argument,
                                           CCEvent* cancel = nullptr);
    // Connect thread. Runs a fetched downloader script with /bin/sh after
    // checking its signature, waits until it ends, its limit passes or cancel
    // (may be null) is set, then removes the script and its directory. 0 only
    // for exit status 0; an empty argument is a failure
    // (CONNECTMGR_ERROR_BAD_PARAMETER).
    static long runFetchedDownloader(const std::string& scriptPath, const std::string& argument,
                                     CCEvent* cancel, uint32_t& exitCode);
    // True while this process waits for a downloader it launched itself: the
    // only time a downloader-arguments request is answered.
    static bool isWaitingForOwnDownloader();
    // Connect thread. Fetches the downloader script through transport into a
    // fresh private directory, then runs it with the argument made after the
    // fetch, as runFetchedDownloader does. CONNECTMGR_ERROR_HTTPS_NOT_ALLOWED
    // (unlogged, nothing made) while the transport's not-allowed flag is set.
    static long fetchAndRunDownloader(ConnectIfc& transport, ConnectIfcData& record,
                                      const std::function<std::string()>& argument, CCEvent* cancel,
                                      uint32_t& exitCode);
    // Whether the installed downloader is good enough.
    static bool useCachedDownloaderFor(const DownloaderChoice& choice);
    // The installed downloader when it is good enough (exit status 2 asks
    // for a fetched one), else the fetched one. 0,
    // CONNECTMGR_ERROR_UNEXPECTED for an installed one that failed,
    // CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER, or the fetched run's code.
    static long launchDownloaderWith(const DownloaderChoice& choice);
    // The choice for this connection: its record, the preferences, the
    // installed version file and its own launches.
    DownloaderChoice currentDownloaderChoice();
    // processDnldrArgsRequest's steps: the answer's parts, each failure
    // logged. IPC thread, while a window of our own downloader is open.
    long setDnldrSessionArgs(CDnldrArgsTlv& answer);
    long setDnldrGatewayArgs(CDnldrArgsTlv& answer);
    long setDnldrProxyAndCertArgs(CDnldrArgsTlv& answer, const std::string& connectHost);
};
