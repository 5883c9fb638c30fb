// The side programs' signer policy, limits and files (see
// ConnectMgrSideProgram.h).

#include "Api/ConnectMgrSideProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Common/IPC/CEvent.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "CommonCrypt/VerifyFileSignatureCollective.h"
#include "include/ResultCodes.h"

namespace {
// Removes every trailing CR and LF, not just one pair, so "4.10\r\r" becomes "4.10". CRs inside
// the text stay, and the empty check keeps back() from running on an empty string.
void stripLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
}
}  // namespace

const char* const ConnectMgrSideProgram::sm_makerTeamId = "TEAM123456";
const char* const ConnectMgrSideProgram::sm_makerOrganization = "Velmora Inc.";
const uint64_t ConnectMgrSideProgram::sm_makerEarliestSigningTime = CProcessApi::DEFAULT_VALID_FROM_EPOCH;

// Fills only the signer fields of attributes and registers the verifier; the launch itself is the
// caller's next step. The signer pointers refer to static strings, so attributes may outlive this
// call without dangling.
long ConnectMgrSideProgram::requireMakerSignature(CProcessApi& launcher, IVerifyFileSignature& verifier,
                                                  CProcessApi::ProcessAttributes& attributes,
                                                  MakerSigners signers)
{
    attributes.bVerify = true;
    // The launcher tries the first choice before the second.
    if (signers == MakerSigners::OrganizationOrTeam) {
        attributes.pSignerFirstChoice = sm_makerOrganization;
        attributes.pSignerSecondChoice = sm_makerTeamId;
    } else {
        attributes.pSignerFirstChoice = sm_makerTeamId;
        // Set explicitly so that an attributes object used before with OrganizationOrTeam does not
        // keep its second signer.
        attributes.pSignerSecondChoice = nullptr;
    }
    attributes.validFromEpoch = sm_makerEarliestSigningTime;
    return launcher.SetVerifyFileSignature(&verifier);
}

long ConnectMgrSideProgram::checkMakerSignature(IVerifyFileSignature& verifier, const std::string& path)
{
    return verifier.IsValid(path.c_str(), sm_makerTeamId, sm_makerEarliestSigningTime, nullptr, nullptr);
}

namespace {}  // namespace

// directory is written only on success. The directory is not removed here, so its cleanup falls to
// the caller.
long ConnectMgrSideProgram::makeDownloadDirectory(std::string& directory)
{
    // mkdtemp makes the directory 0700 under a name nobody could foresee.
    char path[] = "/tmp/vpnXXXXXX";
    // mkdtemp overwrites the six X characters in place, which is why path is a writable array and
    // not a pointer to a literal.
    if (mkdtemp(path) == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "mkdtemp", GLOBAL_ERROR_UNEXPECTED, "%s", strerror(errno));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    directory = path;
    return 0;
}

// Starts from the struct's defaults: 900000 ms is 15 minutes for the downloader, 600000 ms is 10
// minutes for the posture stub.
ConnectMgrSideProgram::SideProgramLimits ConnectMgrSideProgram::sm_sideProgramLimits;

void ConnectMgrSideProgram::ResetLimitsForTesting() { sm_sideProgramLimits = SideProgramLimits(); }

long ConnectMgrSideProgram::waitForSideProgram(CProcessApi& launcher, uint32_t processId, CCEvent* cancel,
                                               uint32_t limitMs, const std::string& failureText,
                                               const char* interruptedText, uint32_t& exitCode)
{
    long rc = launcher.WaitForProcess(static_cast<int>(processId), exitCode, cancel, false, limitMs);
    if (rc == 0) {
        return 0;
    }
    if (rc == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        APPLOG_RETURN_CODE_MSG('W', "CProcessApi::WaitForProcess", rc, "%s",
                               interruptedText != nullptr ? interruptedText : failureText.c_str());
    } else {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::WaitForProcess", rc, "%s (limit %u ms)",
                               failureText.c_str(), limitMs);
    }
    // A caller that looks only at the exit status must not take a stopped program for a successful
    // one, so a failed wait reports 1.
    exitCode = 1;
    // Stopped and reaped either way: nothing keeps running after the attempt.
    if (launcher.IsRunning(static_cast<int>(processId)) == 0) {
        long stopRc = launcher.Terminate(static_cast<int>(processId));
        if (stopRc != 0) {
            APPLOG_RETURN_CODE('E', "CProcessApi::Terminate", stopRc);
        }
    }
    return rc;
}

std::string ConnectMgrSideProgram::readFirstLine(const std::string& path)
{
    std::ifstream file(path.c_str(), std::ios::in | std::ios::binary);
    std::string line;
    // An empty file fails in getline and gives the same empty string as an unreadable one or a
    // blank first line, so callers cannot tell these apart.
    if (!file.is_open() || !std::getline(file, line)) {
        return std::string();
    }
    // getline has already dropped the LF, but in binary mode the CR of a CRLF file is still there.
    stripLineEnds(line);
    return line;
}
