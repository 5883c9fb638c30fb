#pragma once
// The posture module's pure steps: reading the gateway's paths and version
// files, the private cache directory, the library's decompression, load and
// arguments, and what one of its state reports changes. They hold no state
// of the manager's beyond the posture library's class-wide holder
// (ConnectMgr::sm_RVDMod and its entry points), so the fuzz target and the
// tests run them alone. Connect thread.

#include <cstdint>
#include <functional>
#include <string>

class CCEvent;
class ConnectIfc;
class ConnectIfcData;

class ConnectMgrPostureModule {
public:
    // The client program the posture code names to start a connection.
    static const char kClientProgram[];
    // The posture module's file name from the gateway's paths file: with a
    // line "darwin_x64_appid:LOCATION\n", "librvd.dylib" and LOCATION in
    // location; otherwise "inst.sh" and location untouched.
    static std::string getRvdFileFromPaths(const std::string& content, std::string& location);
    // The offered posture version from the gateway's version file, trailing
    // CR and LF removed. CONNECTMGR_ERROR_UNKNOWN for an empty file,
    // CONNECTMGR_ERROR_UNEXPECTED when only line ends remain (logged).
    static long parseRvdVersion(const std::string& content, std::string& version);
    // Creates the directory and its missing parents as 0700; the directory
    // itself must end up a real directory (no link) of this user, closed to
    // others. 0 or CONNECTMGR_ERROR_UNEXPECTED (logged).
    static long makePrivateDirectory(const std::string& path);
    // Decompresses path (ending in ".gz") in place, as "gunzip -f" would,
    // and cuts ".gz" from path; the compressed file goes. Inflated past
    // sm_rvdLibraryMaxBytes, not gzip data, cut short, or followed by
    // anything but zero bytes, it stops with CONNECTMGR_ERROR_UNEXPECTED
    // (logged), leaves no output and keeps the compressed file. Bounded by
    // size, it has no wait for cancel to end.
    static long gunzipRvdLibrary(std::string& path, CCEvent* cancel = nullptr);
    // The largest posture library inflated: far above any real library, far
    // below the 100 GiB a download at its cap could inflate to. Tests lower it.
    static constexpr uint64_t kDefaultRvdLibraryMaxBytes = 256ULL * 1024 * 1024;
    static uint64_t sm_rvdLibraryMaxBytes;
    // Whether ConnectMgr::sm_RVDMod holds a library, whatever its entry
    // points: one whose lookups failed stays loaded until it is unloaded.
    static bool isRvdLibraryLoaded();
    // Clears the five entry points, once the library they point into is unloaded.
    static void forgetRvdEntryPoints();
    // Connect thread. Checks the library's signature and loads the very copy
    // checked into sm_RVDMod, then resolves the five entry points. False with
    // the posture error text for the user in errorText (left empty when the
    // file cannot be read).
    static bool loadRvdLibrary(const std::string& path, std::string& errorText);
    // Test seam: unloads the library without calling into it, forgets its
    // entry points and the copy it was loaded from, and puts the inflation
    // cap back. Only while no manager lives.
    static void ResetRvdLibraryForTesting();
    // Connect thread. Hands the loaded library the connection's arguments
    // through rvd_setarg in their fixed order, context and callback last.
    // False with errorText when the record has no server certificate hash.
    static bool passRvdArguments(const ConnectIfcData& record, bool startBeforeLogon, void* context,
                                 void* stateCallback, std::string& errorText);
    // What a state report changes: the record's status text and posture
    // state; a user message is shown while the transport waits for the token.
    static void applyRvdState(ConnectIfcData& record, const ConnectIfc* transport,
                              const std::function<void(const std::string&)>& notice, const void* state);
};
