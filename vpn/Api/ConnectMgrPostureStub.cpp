// The legacy posture stub: its command line and its verified launch.

#include <unistd.h>

#include <memory>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrPostureModule.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/VerifyFileSignatureCollective.h"
#include "include/ResultCodes.h"

namespace {

// The stub sees this many pieces of its command line as arguments.
const size_t kStubArguments = 17;
// What the logged command line shows in place of a secret.
const char kMasked[] = "-";

// Only adds the quote characters. Split takes no notice of them, so they reach the stub as part of
// its arguments, and a value with a space in it is still cut there.
std::string enclosed(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

// Each character of delimiters separates on its own, and empty pieces are dropped: "a  b" cut at "
// " gives "a" and "b". Pieces are appended, so whatever the vector already holds stays, and an
// empty text adds nothing.
void ConnectMgr::Split(std::string& text, std::string& delimiters, std::vector<std::string>& pieces)
{
    size_t start = 0;
    for (;;) {
        const size_t at = text.find_first_of(delimiters, start);
        // With no delimiter left, at is npos, which as a count makes substr take the rest of the
        // text.
        const std::string piece = text.substr(start, at == std::string::npos ? at : at - start);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (at == std::string::npos) {
            return;
        }
        start = at + 1;
    }
}

namespace {

// The stub's command line; with masked, the posture ticket and token read
// "-": that form is the one logged.
std::string stubCmdLine(const ConnectIfcData& record, bool startBeforeLogon, bool masked)
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (storage.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    // An empty result means that no line could be built; both callers test for it, so a record
    // lacking one of these four values never leads to a launch.
    if (record.m_rvdToken.empty() || record.m_rvdTicket.empty() || record.m_rvdStubUrl.empty() ||
        record.m_rvdStartUrl.empty()) {
        return std::string();
    }
    // The start address keeps the peer's URL and swaps in the record's start location, written out
    // as https.
    URL start(record.getPeerUrl());
    start.setLocation(record.m_rvdStartUrl);
    const std::string gatewayUrl = start.getURL(URL::PROTOCOL_HTTPS);
    if (gatewayUrl.empty()) {
        return std::string();
    }

    const std::string ticket = masked ? std::string(kMasked) : record.m_rvdTicket;
    const std::string token = masked ? std::string(kMasked) : record.m_rvdToken;
    const std::string location = record.getOrigLocation();
    const std::string serverHash = record.getServerCertThumbprint();
    std::string clientHash;
    if (record.hasClientAuthCert()) {
        clientHash = record.getClientAuthCert()->getCertThumbprint();
    }
    // This goes into the line twice: inside the client's command, for the connection started
    // later, and again as an option of the stub itself.
    const std::string protection = startBeforeLogon ? " -protection scoutlet" : "";
    std::string proxy;
    if (const std::unique_ptr<ProxyIfc> settings = record.getProxy()) {
        const std::string hostData = settings->getProxyHostData();
        if (!hostData.empty()) {
            proxy = " -proxy " + enclosed(hostData);
        }
    }

    std::string line = "-ticket " + enclosed(ticket);
    line += " -stub " + enclosed("0");
    // Drops the first character of the location: "/sales" gives "sales", while "/" or an empty
    // location gives an empty group in quotes.
    line += " -group " + enclosed(location.size() > 1 ? location.substr(1) : std::string());
    // A missing hash leaves just a space, which Split drops, so the later arguments move up by two
    // places.
    line += " " + (serverHash.empty() ? std::string() : "-server-certhash " + enclosed("sha1:" + serverHash));
    line += " " + (clientHash.empty() ? std::string() : "-client-certhash " + enclosed("sha1:" + clientHash));
    line += " -url " + enclosed(gatewayUrl);
    // The quoted command holds spaces and is cut into several arguments. If no value has a space
    // of its own, then with both hashes present "-vpnclient" is piece 13 and the token piece 18,
    // past the limit of 17; with one hash the token is piece 16 and gets through.
    line += " -vpnclient " +
            enclosed(std::string(ConnectMgrPostureModule::kClientProgram) + " -connect " + record.getURL() +
                     " -connectparam " + ConnectMgr::RvdTokenTag + token + protection);
    line += protection + proxy + " -langsel" + "en";
    return line;
}

}  // namespace

// The result carries the real ticket and token, so the caller must wipe it and must not log it.
std::string ConnectMgr::buildRVDStubCmdLine()
{
    const bool startBeforeLogon = m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI);
    const std::string line = stubCmdLine(m_connectIfcData, startBeforeLogon, false);
    if (!line.empty() && startBeforeLogon) {
        APPLOG_DEBUG('I', "Starting RVD in SBL Mode");
    }
    return line;
}

// Runs the stub to its end on the calling thread: it builds the line, sets the signature
// requirement, launches and waits. True only when the stub was launched, waited for and exited
// with 0; otherwise the record holds an error text.
bool ConnectMgr::doRVDStubLaunch(const std::string& stubPath)
{
    ConnectIfcData& record = m_connectIfcData;
    if (stubPath.empty()) {
        record.setRvdErrorText("Invalid RVD stub path.");
        return false;
    }
    std::string line = buildRVDStubCmdLine();
    const std::string maskedLine = stubCmdLine(record, m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI), true);
    if (line.empty() || maskedLine.empty()) {
        record.setRvdErrorText("Scoutlet command line did not build.");
        return false;
    }
    // The log gets the form without the posture ticket and token.
    APPLOG_DEBUG('I', "RVD Command Line: %s", maskedLine.c_str());

    CProcessApi launcher;
    CVerifyFileSignatureCollective verifier;
    CProcessApi::ProcessAttributes attributes;
    // Has to come before Launch, which is handed the same attributes.
    long rc = ConnectMgrSideProgram::requireMakerSignature(
        launcher, verifier, attributes, ConnectMgrSideProgram::MakerSigners::OrganizationOrTeam);
    if (rc != 0) {
        SecureText::Reset(line);
        record.setRvdErrorText("RVD library signature verification failed.");
        APPLOG_RETURN_CODE('E', "SetVerifyFileSignature", rc);
        return false;
    }

    APPLOG_DEBUG('I', "Executing legacy RVD stub.");
    // The stub reads the posture ticket (and, when the line is short enough,
    // the token) from its arguments: that is the only form it knows.
    std::vector<std::string> pieces;
    std::string blank = " ";
    // The pieces are copies, so the line can be wiped at once; from here the secrets to clear are
    // in pieces.
    Split(line, blank, pieces);
    SecureText::Reset(line);
    // These pointers borrow from stubPath and pieces, so neither may change until Launch has
    // returned. As sh reads the script itself, the stub file needs no execute permission.
    std::vector<const char*> arguments = {"/bin/sh", stubPath.c_str()};
    for (size_t i = 0; i < pieces.size() && i < kStubArguments; ++i) {
        arguments.push_back(pieces[i].c_str());
    }
    rc = launcher.Launch(attributes, arguments);
    // Wiped before rc is looked at, so a failed launch clears the secrets too, including pieces
    // past the limit that were not passed on.
    for (std::string& piece : pieces) {
        SecureText::Reset(piece);
    }
    if (rc != 0) {
        record.setRvdErrorText("Failed to Launch the Scoutlet RVD stub.");
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", rc, "Failed to launch the RVD Stub");
        return false;
    }
    APPLOG_DEBUG('I', "Successfully launched the RVD Stub");
    // Starts as a failure, so only a wait that reports 0 can count as success.
    uint32_t exitCode = 1;
    rc =
        ConnectMgrSideProgram::waitForSideProgram(launcher, attributes.processId, attempt()->postureRun.cancel,
                                                  ConnectMgrSideProgram::sm_sideProgramLimits.postureStubMs,
                                                  "Failure in waiting for RVD Stub", nullptr, exitCode);
    if (rc != 0) {
        record.setRvdErrorText("Error while waiting for Scoutlet RVD stub to complete.");
        // Whatever the wait may have stored, a failed wait ends in the failure branch below.
        exitCode = 1;
    }
    if (exitCode != 0) {
        record.setRvdErrorText("Scoutlet failed to complete without errors.");
        APPLOG_DEBUG('E', "RVD Stub terminated abnormally (%u)", exitCode);
        return false;
    }
    APPLOG_DEBUG('I', "RVD Stub terminated normally");
    return true;
}
