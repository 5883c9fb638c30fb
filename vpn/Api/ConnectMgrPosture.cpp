// The posture module in its library form: the gateway's posture files, the
// private cache, the signature check and loading of the library, and the
// arguments it is handed.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/IPC/SealedFileCopy.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/VerifyFileSignatureCollective.h"
#include "include/ResultCodes.h"

namespace {

// The key looked for in the gateway's paths file; an entry for it decides that the library form is
// used.
const char kPlatformName[] = "darwin_x64_appid";
const char kLibraryFile[] = "librvd.dylib";
const char kStubFile[] = "inst.sh";
const char kClientProgram[] =
    "/Applications/Velmora/Velmora Keystrand Farreach Client.app/Contents/MacOS/Velmora Keystrand Farreach Client";

// The sealed copy the loaded library was mapped from. It stays open while
// the library may be loaded, so that its "/proc/self/fd/N" name, which the
// loader remembers, is never reused for another file.
std::unique_ptr<CSealedFileCopy> s_loadedRvdCopy;

// Tells whether an address is unset: passRvdArguments skips an address whose 16 bytes are all
// zero.
bool isAllZero(const CIPAddr& address)
{
    const uint8_t* bytes = address.getAddressBytes();
    for (size_t i = 0; i < 16; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

std::string addressText(const CIPAddr& address)
{
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}

}  // namespace

// Finds this platform's library in the paths file. For "darwin_x64_appid:/a/lib.gz" and a line
// end, the colon is at 16 and the line end at 26, so location becomes the 9 characters
// "/a/lib.gz". Any failure returns the stub's name and leaves location as it was.
std::string ConnectMgr::getRvdFileFromPaths(const std::string& content, std::string& location)
{
    if (content.empty()) {
        APPLOG_DEBUG('W', "Empty paths file");
        return kStubFile;
    }
    const size_t platform = content.find(kPlatformName);
    if (platform == std::string::npos) {
        APPLOG_DEBUG('W', "Unable to find platform in paths file");
        return kStubFile;
    }
    const size_t colon = content.find(':', platform);
    // A missing colon is carried over into end, so the one test below covers both a missing colon
    // and a last line without its line end.
    const size_t end = colon == std::string::npos ? colon : content.find('\n', colon);
    if (end == std::string::npos) {
        APPLOG_DEBUG('W', "Invalid format in paths file");
        return kStubFile;
    }
    location = content.substr(colon + 1, end - colon - 1);
    return kLibraryFile;
}

// Cleans the version text the gateway sent: "4.1\r\n" gives "4.1". An empty text and one made of
// line ends alone fail with different codes, and in both cases version is left empty.
long ConnectMgr::parseRvdVersion(const std::string& content, std::string& version)
{
    version.clear();
    if (content.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::getRVDAvailableVersion", CONNECTMGR_ERROR_UNKNOWN,
                               "No RVD version string available");
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    std::string text = content;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    if (text.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::getRVDAvailableVersion", CONNECTMGR_ERROR_UNEXPECTED,
                               "Invalid RVD version string");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    version = text;
    return 0;
}

// Creates each missing directory on the way, then checks the last one. For "/a/b/" the loop makes
// "/a" and "/a/b"; the empty piece after the last slash is passed over.
long ConnectMgr::makePrivateDirectory(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::makePrivateDirectory", CONNECTMGR_ERROR_UNEXPECTED,
                               "not an absolute path: %s", path.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // Missing parents are made private too: they lie in the user's home.
    size_t at = 1;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        // An existing entry is accepted at this point; what stands at the full path is examined
        // below.
        if (slash > at && mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) {
            APPLOG_RETURN_CODE_MSG('E', "mkdir", CONNECTMGR_ERROR_UNEXPECTED, "%s: %s",
                                   path.substr(0, slash).c_str(), strerror(errno));
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        at = slash + 1;
    }
    // The directory itself holds code that will run: it must be ours and
    // closed to everyone else, whoever made it first.
    std::string directory = path;
    // lstat on a name with a trailing slash would follow a symbolic link. Without the slash it
    // sees the link itself, and the directory test refuses it.
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        APPLOG_RETURN_CODE_MSG('E', "lstat", CONNECTMGR_ERROR_UNEXPECTED,
                               "%s is not a directory of this user", directory.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // Covers a directory that was there before with wider rights, and one whose new mode the umask
    // had narrowed.
    if ((info.st_mode & 0777) != 0700 && chmod(directory.c_str(), 0700) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "chmod", CONNECTMGR_ERROR_UNEXPECTED, "%s: %s", directory.c_str(),
                               strerror(errno));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// Inflates the file in place through the system's gunzip and waits for it to end. On success path
// names the inflated file; on failure it is unchanged.
long ConnectMgr::gunzipRvdLibrary(std::string& path)
{
    CProcessApi launcher;
    CProcessApi::ProcessAttributes attributes;
    // By absolute path: a search path could name another program.
    long rc = launcher.Launch(attributes, "/usr/bin/gunzip", "-f", path.c_str(), nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", rc, "Failed to launch gunzip");
        return rc;
    }
    // Starts as a failure, so only an exit code of 0 written by the wait counts as success.
    uint32_t exitCode = 1;
    rc = launcher.WaitForProcess(static_cast<int>(attributes.processId), exitCode, nullptr, false,
                                 0xFFFFFFFFu);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::WaitForProcess", rc, "Failure in waiting for gunzip");
        return rc;
    }
    if (exitCode != 0) {
        APPLOG_RETURN_CODE_MSG('E', "gunzip", CONNECTMGR_ERROR_UNEXPECTED,
                               "Failed to decrompress RVD library, gunzip return code: %u", exitCode);
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    const size_t suffix = path.rfind(".gz");
    if (suffix != std::string::npos) {
        path.erase(suffix);
    }
    return 0;
}

// Copies, verifies, loads and then looks up the entry points, stopping at the first failure.
// errorText stays empty when the copy itself fails.
bool ConnectMgr::loadRvdLibrary(const std::string& path, std::string& errorText)
{
    errorText.clear();
    std::unique_ptr<CSealedFileCopy> copy(new CSealedFileCopy());
    if (copy->Create(path.c_str()) != 0) {
        return false;
    }
    // The copy is what is judged and what is loaded: a file swapped in after
    // the check never reaches the loader.
    CVerifyFileSignatureCollective verifier;
    const std::string copyPath = copy->Path();
    long rc =
        verifier.IsValid(copyPath.c_str(), sm_makerTeamId, sm_makerEarliestSigningTime, nullptr, nullptr);
    if (rc != 0) {
        errorText = "RVD library signature verification failed.";
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureCollective::IsValid", rc,
                               "RVD module signature verification failed. %s", path.c_str());
        return false;
    }
    rc = sm_RVDMod.STLoadLibrary(copyPath.c_str(), false);
    if (rc != 0) {
        errorText = "Unable to load the RVD library.";
        APPLOG_RETURN_CODE_MSG('E', "CHModuleMgr::STLoadLibrary", rc, "Unable to load RVD DLL");
        return false;
    }
    // Kept only once the load has succeeded. On the earlier returns nothing is mapped from the
    // copy, so it may close with the function.
    s_loadedRvdCopy = std::move(copy);

    struct {
        const char* name;
        void** target;
    } entries[] = {
        {"rvd_init", reinterpret_cast<void**>(&sm_rvd_init)},
        {"rvd_setarg", reinterpret_cast<void**>(&sm_rvd_setarg)},
        {"rvd_prelogin", reinterpret_cast<void**>(&sm_rvd_prelogin)},
        {"rvd_run", reinterpret_cast<void**>(&sm_rvd_run)},
        {"rvd_free", reinterpret_cast<void**>(&sm_rvd_free)},
    };
    for (const auto& entry : entries) {
        // The lookup writes to a local, so a failed one leaves the entry pointer untouched. The
        // library stays loaded then, with the entries before it already set.
        void* address = nullptr;
        rc = sm_RVDMod.STGetProcAddress(address, entry.name);
        if (rc != 0) {
            errorText = "RVD initialization incomplete, required function is unavailable.";
            APPLOG_RETURN_CODE_MSG('E', "CHModuleMgr::STGetProcAddress", rc, "%s", entry.name);
            return false;
        }
        *entry.target = address;
    }
    return true;
}

// Hands the library its settings one by one, each under a number. It can fail halfway, when the
// certificate thumbprint is missing, and the settings given by then are not withdrawn.
bool ConnectMgr::passRvdArguments(const ConnectIfcData& record, bool startBeforeLogon, void* context,
                                  void* stateCallback, std::string& errorText)
{
    errorText.clear();
    const URL& peer = record.getPeerUrl();
    // The library must take its own copy during the call: several of these strings are
    // temporaries, and one is wiped straight afterwards.
    auto setText = [](int id, const std::string& value) { sm_rvd_setarg(id, value.c_str()); };

    setText(37, record.m_rvdTicket);
    if (startBeforeLogon) {
        setText(39, "scoutlet");
    }
    if (record.hasProxy()) {
        const std::string proxy = record.getProxy()->getProxyHostData();
        if (!proxy.empty()) {
            setText(42, proxy);
        }
    }

    URL gateway;
    // The primary address counts only when it is set and also marked for use. With it unmarked and
    // no secondary address, the URL is built on the peer's host name.
    if (!isAllZero(record.getPrimaryAddress()) && record.m_usePrimaryAddress) {
        gateway.setHost(addressText(record.getPrimaryAddress()));
    } else if (!isAllZero(record.getSecondaryAddress())) {
        gateway.setHost(addressText(record.getSecondaryAddress()));
    } else {
        gateway.setHost(peer.getHost());
    }
    gateway.setPortText(record.getPort());
    gateway.setPath("/");
    const std::string gatewayUrl = gateway.getURL(URL::PROTOCOL_HTTPS);
    setText(34, gatewayUrl);

    const std::string host = peer.getHost();
    // An address literal is left out, so this setting holds a host name or is not given.
    if (!CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str())) {
        setText(56, host);
    }
    setText(49, "0");
    const std::string location = record.getOrigLocation();
    // Drops the first character: "/group" becomes "group". A location of one character or none
    // gives an empty text.
    setText(50, location.size() > 1 ? location.substr(1) : std::string());

    if (!record.hasServerCertHash()) {
        errorText = "SSL certificate thumbprint unavailable.";
        APPLOG_DEBUG('E', "Unable to find SSL server certificate thumbprint");
        return false;
    }
    setText(53, "sha1:" + record.getServerCertThumbprint());
    if (record.hasClientAuthCert()) {
        setText(54, "sha1:" + record.getClientAuthCert()->getCertThumbprint());
    }
    setText(48, "langselen");

    std::string client = std::string(kClientProgram) + " -connect " + gatewayUrl + " -connectparam " +
                         RvdTokenTag + record.getRVDToken();
    if (startBeforeLogon) {
        client += " -protection scoutlet";
    }
    setText(51, client);
    // The token is a secret: the copy made here is wiped once handed over.
    SecureWipe(&client[0], client.size());

    if (!record.m_rvdStartUrl.empty()) {
        // Built on a copy, so the record's own peer URL does not change.
        URL start(peer);
        start.setLocation(record.m_rvdStartUrl);
        const std::string startUrl = start.getURL(URL::PROTOCOL_HTTPS);
        if (!startUrl.empty()) {
            setText(52, startUrl);
        }
    }
    // Come last, after everything that can fail, so a refused record never leaves the library with
    // a callback from this call.
    sm_rvd_setarg(45, context);
    sm_rvd_setarg(30, stateCallback);
    return true;
}
