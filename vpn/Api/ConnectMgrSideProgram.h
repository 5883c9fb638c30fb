#pragma once
// The side programs the connection manager launches or loads (the
// downloader, the posture library and stub, gunzip): the maker's signer
// policy they must meet, how long each may run and the wait on them, and
// the private download directory and version files they use. Only class
// data and pure steps: any thread may call them, though the launches run on
// the connect thread.

#include <cstdint>
#include <string>

#include "Common/IPC/ProcessApi.h"

class CCEvent;
class IVerifyFileSignature;

class ConnectMgrSideProgram {
public:
    // Every program or library launched or loaded here (the downloader, the
    // posture library and stub) must be signed by the maker's code-signing
    // team (the signing certificate's OU) or organisation, no earlier than
    // the earliest signing time (seconds since 1970).
    static const char* const sm_makerTeamId;
    static const char* const sm_makerOrganization;
    static const uint64_t sm_makerEarliestSigningTime;
    // Which of the maker's names a launch accepts as its signer.
    enum class MakerSigners
    {
        TeamOnly,
        OrganizationOrTeam
    };
    // The maker's signer policy, applied here only. For a launch: turns the
    // signature check on with those signers and the earliest signing time,
    // and hands verifier (which must outlive the launch) to the launcher;
    // the launcher's result. For a library, loaded rather than launched:
    // the verifier's answer for the team alone.
    static long requireMakerSignature(CProcessApi& launcher, IVerifyFileSignature& verifier,
                                      CProcessApi::ProcessAttributes& attributes, MakerSigners signers);
    static long checkMakerSignature(IVerifyFileSignature& verifier, const std::string& path);

    // How long each launched side program may run. A program that hangs
    // must not hold the connect thread for good: past its limit (or on the
    // cancel event) it is stopped and the attempt goes on as after a failure.
    // Tests shorten them.
    struct SideProgramLimits {
        uint32_t downloaderMs = 900000;
        uint32_t postureStubMs = 600000;
    };
    static SideProgramLimits sm_sideProgramLimits;
    // Test seam: the product's limits again.
    static void ResetLimitsForTesting();
    // Waits for the launched program until it ends, limitMs passes or cancel
    // (may be null) is set; in the last two cases it is stopped (SIGTERM,
    // then SIGKILL) and reaped. 0 with its exit status, else the wait's code
    // (PROCESS_API_ERROR_WAIT_TIMEOUT, PROCESS_API_ERROR_WAIT_INTERRUPTED),
    // logged with failureText (interruptedText, when given, for a cancel).
    static long waitForSideProgram(CProcessApi& launcher, uint32_t processId, CCEvent* cancel,
                                   uint32_t limitMs, const std::string& failureText,
                                   const char* interruptedText, uint32_t& exitCode);
    // A fresh directory "/tmp/vpnXXXXXX" only this user may enter.
    static long makeDownloadDirectory(std::string& directory);
    // The file's first line without trailing CR and LF; empty when the file
    // cannot be read.
    static std::string readFirstLine(const std::string& path);
};
