// The posture module's launch and its library form: the gateway's posture
// files, the private cache, the choice of the cached or a fetched module,
// the signature check and loading of the library, the arguments it is
// handed and its state reports; the manager's posture members with the
// pure steps of ConnectMgrPostureModule (see ConnectMgrPostureModule.h).
// The legacy stub form is in ConnectMgrPostureStub.cpp.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrPostureModule.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/SealedFileCopy.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/ScopedFd.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/VerifyFileSignatureCollective.h"
#include "Platform/CodeSignature.h"
#include "include/ResultCodes.h"

// applyRvdState chooses among the warning, error and information numbers by the kind of a report;
// the failed-assessment one goes with the final text shown to the user.
const Logging::MessageID MID_ZVCAPI_W_SCOUTLET_WARN = 3003;
const Logging::MessageID MID_ZVCAPI_W_SCOUTLET_ERROR = 3004;
const Logging::MessageID MID_ZVCAPI_E_POSTURE_ASSESSMENT_FAILED = 3005;
const Logging::MessageID MID_ZVCAPI_I_SCOUTLET_INFO = 3030;

namespace {

// Already opens with its own heading, so logAndRetreiveRVDOrScoutletErrorText recognises it by
// comparison and returns it without a further prefix.
const char kNetworkProblemText[] =
    "Posture Assessment: Connection attempt has failed due to a slow network connection or network related "
    "issue. Please retry the connection.";

const char kPlatformName[] = "darwin_x64_appid";
// The name is also the sign of the library form: getRvdDllFileInformation compares with it, and
// any other name means the stub.
const char kLibraryFile[] = "librvd.dylib";
const char kStubFile[] = "inst.sh";

// The sealed copy the loaded library was mapped from. It stays open while
// the library may be loaded, so that its descriptor's name, which the
// loader remembers, is never reused for another file.
std::unique_ptr<CSealedFileCopy> s_loadedRvdCopy;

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

}  // namespace

const char ConnectMgrPostureModule::kClientProgram[] =
    "/Applications/Velmora/Velmora Keystrand Farreach Client.app/Contents/MacOS/Velmora Keystrand Farreach Client";

// Picks the module's form from the paths file. Only an entry for this platform that has a colon
// and a line end yields the library and its location; everything else falls back to the stub, with
// location untouched.
std::string ConnectMgrPostureModule::getRvdFileFromPaths(const std::string& content, std::string& location)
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
    const size_t end = colon == std::string::npos ? colon : content.find('\n', colon);
    if (end == std::string::npos) {
        APPLOG_DEBUG('W', "Invalid format in paths file");
        return kStubFile;
    }
    location = content.substr(colon + 1, end - colon - 1);
    return kLibraryFile;
}

// Only line ends at the back are removed; blanks and line ends inside the text stay. This matters
// because useCachedRVDStub compares the result with the recorded version exactly.
long ConnectMgrPostureModule::parseRvdVersion(const std::string& content, std::string& version)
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

// Makes the whole path, then insists that its last directory is a real one of the effective user
// with mode 0700. The cache directory's trailing slash is allowed.
long ConnectMgrPostureModule::makePrivateDirectory(const std::string& path)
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
        // Two slashes in a row or one at the end give an empty piece, where slash equals at, and
        // nothing is made. Something that exists already is no error yet, as the last name is
        // tested afterwards.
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
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        APPLOG_RETURN_CODE_MSG('E', "lstat", CONNECTMGR_ERROR_UNEXPECTED,
                               "%s is not a directory of this user", directory.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // mkdir's mode does not touch a directory that was already there, so its rights are narrowed
    // here.
    if ((info.st_mode & 0777) != 0700 && chmod(directory.c_str(), 0700) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "chmod", CONNECTMGR_ERROR_UNEXPECTED, "%s: %s", directory.c_str(),
                               strerror(errno));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// Upper bound on the inflated size, read at each gunzipRvdLibrary call. ResetRvdLibraryForTesting
// puts the default back.
uint64_t ConnectMgrPostureModule::sm_rvdLibraryMaxBytes = kDefaultRvdLibraryMaxBytes;

namespace {

// Inflates the gzip members read from in into out, as gunzip takes them:
// members back to back, zero bytes after the last one ignored. A stream cut
// short (in a member's header, data or trailer), data that is not gzip,
// anything else after a member, more than limit bytes, or a failed read or
// write is refused with its reason in failure. zlib's gzread would take a
// cut stream, or a cut next member, as a whole one.
bool inflateGzipMembers(int in, int out, uint64_t limit, std::string& failure)
{
    z_stream stream;
    // zlib reads the allocator fields during inflateInit2; zero in them selects its own allocator.
    memset(&stream, 0, sizeof(stream));
    // Gzip members only: no zlib or raw stream passes for one.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        failure = "out of memory";
        return false;
    }
    std::unique_ptr<z_stream, int (*)(z_streamp)> inflater(&stream, inflateEnd);
    std::vector<unsigned char> input(65536);
    std::vector<unsigned char> output(65536);
    uint64_t inflated = 0;
    size_t members = 0;     // members read to their trailer
    bool inMember = false;  // a member begun and not yet ended
    bool padding = false;   // zero bytes after the last member
    for (;;) {
        const ssize_t got = read(in, input.data(), input.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failure = strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        while (stream.avail_in > 0) {
            // Between members a zero byte can only be padding, as a gzip member starts with 0x1f.
            // The flag outlasts this buffer: if padding fills the rest of it and the next read
            // brings 0x1f, that byte is refused too.
            if (!inMember && members > 0 && (padding || stream.next_in[0] == 0)) {
                padding = true;
                const unsigned char* begin = stream.next_in;
                if (std::any_of(begin, begin + stream.avail_in, [](unsigned char byte) { return byte != 0; })) {
                    failure = "trailing garbage after the last member";
                    return false;
                }
                stream.avail_in = 0;
                break;
            }
            // Set before the first byte is inflated, so a file that ends inside a member's header
            // is seen as cut short.
            inMember = true;
            int rc = Z_OK;
            // Runs again while the output buffer comes back full, since zlib may then hold more
            // data even with the input used up.
            do {
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
                rc = inflate(&stream, Z_NO_FLUSH);
                // Z_BUF_ERROR is no failure here. If the data so far fills the 65536 bytes
                // exactly, the loop asks once more, and zlib answers with this code and nothing
                // produced.
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                    failure = stream.msg != nullptr ? stream.msg : "not in gzip format";
                    return false;
                }
                const size_t produced = output.size() - stream.avail_out;
                // The sum runs over all members and is tested before the write, so out never
                // receives more than limit bytes. With a limit of 100000, one full buffer of 65536
                // is written; a second makes 131072 and is refused.
                inflated += produced;
                if (inflated > limit) {
                    failure = "inflates past " + std::to_string(limit) + " bytes";
                    return false;
                }
                if (!WriteAll(out, reinterpret_cast<const char*>(output.data()), produced)) {
                    failure = strerror(errno);
                    return false;
                }
            } while (rc != Z_STREAM_END && stream.avail_out == 0);
            if (rc == Z_STREAM_END) {
                ++members;
                inMember = false;
                // Readies the stream for another member in the same format. The unread input stays
                // in place, so the while loop goes on with the byte after the trailer.
                inflateReset(&stream);
            }
        }
    }
    // The end of the file is good only between members and after at least one, so an empty file is
    // refused as well.
    if (inMember || members == 0) {
        failure = "unexpected end of file";
        return false;
    }
    return true;
}

}  // namespace

// Inflates the file beside itself and drops the compressed one. On success path is changed to the
// new name; on failure it keeps the old one, and the compressed file stays.
long ConnectMgrPostureModule::gunzipRvdLibrary(std::string& path, CCEvent* /*cancel*/)
{
    // Inflated here rather than by the gunzip program, which writes whatever
    // the data inflates to: a download at its cap could fill the user's home.
    const size_t suffix = path.rfind(".gz");
    // The suffix must end the path and leave something before it: "/c/librvd.dylib.gz" passes,
    // ".gz" does not.
    if (suffix == std::string::npos || suffix + 3 != path.size() || suffix == 0) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgrPostureModule::gunzipRvdLibrary", CONNECTMGR_ERROR_UNEXPECTED,
                               "%s does not end in .gz", path.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    const std::string target = path.substr(0, suffix);
    ScopedFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The output is not opened when the input could not be, so the test below covers both.
    // O_NOFOLLOW refuses a symbolic link in the target's place, and O_TRUNC empties an earlier
    // library of that name.
    ScopedFd out(in.Get() < 0 ? -1
                              : open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgrPostureModule::gunzipRvdLibrary", CONNECTMGR_ERROR_UNEXPECTED,
                               "Failed to decrompress RVD library %s: %s", path.c_str(), strerror(errno));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    std::string failure;
    // close can report a write that failed late, so its result counts too. Release gives up the
    // descriptor first, which keeps ScopedFd from closing it a second time.
    if (inflateGzipMembers(in.Get(), out.Get(), sm_rvdLibraryMaxBytes, failure) && close(out.Release()) != 0) {
        failure = strerror(errno);
    }
    if (!failure.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgrPostureModule::gunzipRvdLibrary", CONNECTMGR_ERROR_UNEXPECTED,
                               "Failed to decrompress RVD library %s: %s", path.c_str(), failure.c_str());
        // As gunzip does, no partial output stays behind.
        out.Reset(-1);
        unlink(target.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    unlink(path.c_str());
    path = target;
    return 0;
}

// Tells whether a library is held, even one whose entry points could not be found. For a moment
// the holder is empty, so nothing else may use it meanwhile.
bool ConnectMgrPostureModule::isRvdLibraryLoaded()
{
    // The holder has no "is loaded" query: take the handle out and put it back.
    void* handle = ConnectMgr::sm_RVDMod.Detach();
    if (handle == nullptr) {
        return false;
    }
    ConnectMgr::sm_RVDMod.Attach(handle);
    return true;
}

// Needed after every unload: the pointers would lead into unmapped code, while null makes
// freeRvdApi return at once.
void ConnectMgrPostureModule::forgetRvdEntryPoints()
{
    ConnectMgr::sm_rvd_init = nullptr;
    ConnectMgr::sm_rvd_setarg = nullptr;
    ConnectMgr::sm_rvd_prelogin = nullptr;
    ConnectMgr::sm_rvd_run = nullptr;
    ConnectMgr::sm_rvd_free = nullptr;
}

// On success the library is loaded and all five entry points are set. On failure the result alone
// does not tell whether it is loaded: a missing entry point leaves it in place, which
// isRvdLibraryLoaded still shows.
bool ConnectMgrPostureModule::loadRvdLibrary(const std::string& path, std::string& errorText)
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
    long rc = ConnectMgrSideProgram::checkMakerSignature(verifier, copyPath);
    if (rc != 0) {
        errorText = "RVD library signature verification failed.";
        APPLOG_RETURN_CODE_MSG('E', "CVerifyFileSignatureCollective::IsValid", rc,
                               "RVD module signature verification failed. %s", path.c_str());
        return false;
    }
    rc = ConnectMgr::sm_RVDMod.STLoadLibrary(copyPath.c_str(), false);
    if (rc != 0) {
        errorText = "Unable to load the RVD library.";
        APPLOG_RETURN_CODE_MSG('E', "CHModuleMgr::STLoadLibrary", rc, "Unable to load RVD DLL");
        return false;
    }
    // Replaces the copy of an earlier library, which closes with this. The caller must have
    // unloaded that library before.
    s_loadedRvdCopy = std::move(copy);

    struct {
        const char* name;
        void** target;
    } entries[] = {
        {"rvd_init", reinterpret_cast<void**>(&ConnectMgr::sm_rvd_init)},
        {"rvd_setarg", reinterpret_cast<void**>(&ConnectMgr::sm_rvd_setarg)},
        {"rvd_prelogin", reinterpret_cast<void**>(&ConnectMgr::sm_rvd_prelogin)},
        {"rvd_run", reinterpret_cast<void**>(&ConnectMgr::sm_rvd_run)},
        {"rvd_free", reinterpret_cast<void**>(&ConnectMgr::sm_rvd_free)},
    };
    for (const auto& entry : entries) {
        void* address = nullptr;
        rc = ConnectMgr::sm_RVDMod.STGetProcAddress(address, entry.name);
        if (rc != 0) {
            errorText = "RVD initialization incomplete, required function is unavailable.";
            APPLOG_RETURN_CODE_MSG('E', "CHModuleMgr::STGetProcAddress", rc, "%s", entry.name);
            return false;
        }
        *entry.target = address;
    }
    return true;
}

void ConnectMgrPostureModule::ResetRvdLibraryForTesting()
{
    ConnectMgr::sm_RVDMod.STFreeLibrary();
    forgetRvdEntryPoints();
    // Closed only once the library it names is unloaded.
    s_loadedRvdCopy.reset();
    sm_rvdLibraryMaxBytes = kDefaultRvdLibraryMaxBytes;
}

// Turns the connection record into the library's numbered settings. A record without a server
// certificate hash is refused, by which time the earlier settings have been made; context and
// callback have not.
bool ConnectMgrPostureModule::passRvdArguments(const ConnectIfcData& record, bool startBeforeLogon,
                                               void* context, void* stateCallback, std::string& errorText)
{
    errorText.clear();
    const URL& peer = record.getPeerUrl();
    auto setText = [](int id, const std::string& value) { ConnectMgr::sm_rvd_setarg(id, value.c_str()); };

    setText(37, record.m_rvdTicket);
    if (startBeforeLogon) {
        setText(39, "scoutlet");
    }
    // Asked for once and owned here until the block ends; null means that no proxy applies.
    if (const std::unique_ptr<ProxyIfc> settings = record.getProxy()) {
        const std::string proxy = settings->getProxyHostData();
        if (!proxy.empty()) {
            setText(42, proxy);
        }
    }

    URL gateway;
    // Order of choice: a primary address that is set and marked for use, then a secondary that is
    // set, then the peer's host. An unmarked primary is skipped even when there is no secondary.
    if (!isAllZero(record.getPrimaryAddress()) && record.m_usePrimaryAddress) {
        gateway.setHost(IPAddrText(record.getPrimaryAddress()));
    } else if (!isAllZero(record.getSecondaryAddress())) {
        gateway.setHost(IPAddrText(record.getSecondaryAddress()));
    } else {
        gateway.setHost(peer.getHost());
    }
    gateway.setPortText(record.getPort());
    gateway.setPath("/");
    const std::string gatewayUrl = gateway.getURL(URL::PROTOCOL_HTTPS);
    setText(34, gatewayUrl);

    const std::string host = peer.getHost();
    if (!CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str())) {
        setText(56, host);
    }
    setText(49, "0");
    const std::string location = record.getOrigLocation();
    // Cuts the leading character, so "/sales" is passed as "sales", and "/" as an empty text.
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
                         ConnectMgr::RvdTokenTag + record.getRVDToken();
    if (startBeforeLogon) {
        client += " -protection scoutlet";
    }
    setText(51, client);
    // The token is a secret: the copy made here is wiped once handed over.
    SecureWipe(&client[0], client.size());

    if (!record.m_rvdStartUrl.empty()) {
        URL start(peer);
        start.setLocation(record.m_rvdStartUrl);
        const std::string startUrl = start.getURL(URL::PROTOCOL_HTTPS);
        if (!startUrl.empty()) {
            setText(52, startUrl);
        }
    }
    // The context comes back as the first argument of the callback, so what it points to must live
    // as long as the library may report.
    ConnectMgr::sm_rvd_setarg(45, context);
    ConnectMgr::sm_rvd_setarg(30, stateCallback);
    return true;
}

// --- The launch, connect thread ---

namespace {

// The posture module's version file, beside it in the cache.
const char kRvdUpdateFile[] = "update.txt";

// Every step of the launch tells the user how far it got the same way.
void postureNotice(ClientIfcBase& client, const std::string& text)
{
    client.notice(text, MsgType_Info, false, false, false, false);
}

// A library file carries no signature of its own on this platform: its
// signature lies beside it (Platform/CodeSignature.h), so it is fetched from
// beside the library's location on the gateway, after the library. Without
// it the check refuses the library.
void fetchLibrarySignature(ConnectIfc& transport, ConnectIfcData& record, const std::string& libraryPath)
{
    // getRVDStub reads its source and target from the record, so the record is lent out for this
    // second download. The URL, the target path and the error text are put back at the end,
    // whether it worked or not.
    const std::string stubUrl = record.m_rvdStubUrl;
    std::string signatureUrl = stubUrl;
    // The signature belongs to the inflated library: "/a/librvd.dylib.gz" is asked for as
    // "/a/librvd.dylib.codesign".
    if (signatureUrl.size() > 3 && signatureUrl.compare(signatureUrl.size() - 3, 3, ".gz") == 0) {
        signatureUrl.erase(signatureUrl.size() - 3);
    }
    const std::string errorText = record.getRvdErrorText();
    record.m_rvdStubUrl = signatureUrl + ".codesign";
    record.setDestFilePath(CStaticCode::SignatureFilePath(libraryPath));
    long rc = transport.getRVDStub(record);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('W', "ConnectIfc::getRVDStub", rc, "no signature beside the RVD library");
        // Whatever lies there, an older signature or part of this one, does not belong to the new
        // library.
        unlink(CStaticCode::SignatureFilePath(libraryPath).c_str());
    }
    // A missing signature is no error of its own here, so the text of the failed download is not
    // kept; the check during loading will speak for it.
    record.setRvdErrorText(errorText);
    record.m_rvdStubUrl = stubUrl;
    record.setDestFilePath(libraryPath);
}

}  // namespace

// Returns an empty path when the storage object cannot be had. Callers have to mind this, as a
// file name added to it would be relative to the working directory.
std::string ConnectMgr::getRVDCacheDir()
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (storage.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    return storage->GetUserProgramDataPath("") + "/.velmora/vpn/cache/lib64_appid/";
}

std::string ConnectMgr::getRvdUpdateTextPath() { return getRVDCacheDir() + kRvdUpdateFile; }

std::string ConnectMgr::getRVDInstalledVersion()
{
    return ConnectMgrSideProgram::readFirstLine(getRvdUpdateTextPath());
}

long ConnectMgr::getRVDAvailableVersion(std::string& version)
{
    version.clear();
    // Without a transport the gateway cannot be asked: the launch then fails
    // as for any version the gateway does not give, and tells the user so.
    ConnectIfc* transport = getConnectIfc();
    if (transport == nullptr) {
        return CONNECTMGR_ERROR_UNEXPECTED;  // logged by getConnectIfc
    }
    // The answer lands in the record's response string, which the paths request reuses, so it is
    // parsed before anything else is fetched.
    long rc = transport->getRVDUpdateFileContent(m_connectIfcData);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::getRVDUpdateFileContent", rc);
        return rc;
    }
    return ConnectMgrPostureModule::parseRvdVersion(m_connectIfcData.getResponseString(), version);
}

// Decides between library and stub and notes the choice in the record, where doRvdLaunch and
// launchRemoteRVDStub read it. Without a transport or an answer the stub is chosen.
std::string ConnectMgr::getRvdDllFileInformation()
{
    ConnectIfc* transport = getConnectIfc();
    std::string location;
    std::string file = kStubFile;
    if (transport != nullptr) {
        long rc = transport->getRvdDllFileContent(m_connectIfcData);
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "ConnectIfc::getRvdDllFileContent", rc);
        } else {
            file =
                ConnectMgrPostureModule::getRvdFileFromPaths(m_connectIfcData.getResponseString(), location);
        }
    }
    if (file == kLibraryFile) {
        m_connectIfcData.m_rvdStubUrl = location;
        m_connectIfcData.setUseRvdApi();
    } else {
        m_connectIfcData.clearUseRvdApi();
    }
    return file;
}

bool ConnectMgr::useCachedRVDStub(std::string version, std::string file)
{
    // Without a cache folder the names below would be taken in the working
    // directory.
    const std::string cacheDir = getRVDCacheDir();
    struct stat info;
    if (version.empty() || cacheDir.empty() || stat((cacheDir + file).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return false;
    }
    return getRVDInstalledVersion() == version;
}

// Takes the library through init, settings, prelogin and run, and stops at the first failure. It
// does not free the library's state on failure; that is left to freeRvdApi.
bool ConnectMgr::doRvdApiLaunch(const std::string& path)
{
    ConnectIfcData& record = m_connectIfcData;
    std::string errorText;
    // A library loaded by an earlier attempt is used again as it is. One
    // whose lookups failed stays loaded but cannot run; no other library is
    // loaded over it until the update unloads it.
    if (!ConnectMgrPostureModule::isRvdLibraryLoaded()) {
        if (!ConnectMgrPostureModule::loadRvdLibrary(path, errorText)) {
            if (!errorText.empty()) {
                record.setRvdErrorText(errorText);
            }
            return false;
        }
    } else if (sm_rvd_init == nullptr || sm_rvd_setarg == nullptr || sm_rvd_prelogin == nullptr ||
               sm_rvd_run == nullptr || sm_rvd_free == nullptr) {
        record.setRvdErrorText("RVD initialization incomplete, required function is unavailable.");
        APPLOG_DEBUG('E', "The loaded RVD library lacks an entry point");
        return false;
    }
    APPLOG_DEBUG('I', "Initializing RVD");
    if (sm_rvd_init() != 0) {
        record.setRvdErrorText("Scoutlet Initialize error.");
        return false;
    }
    // Noted straight after init, so freeRvdApi does its work for each failure from here on.
    record.setRvdApiInitialized();
    if (record.m_rvdTicket.empty()) {
        record.setRvdErrorText("No RVD Ticket.");
        APPLOG_DEBUG('E', "No RVD Ticket");
        return false;
    }
    if (!ConnectMgrPostureModule::passRvdArguments(record, m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI), this,
                                                   reinterpret_cast<void*>(&ConnectMgr::handleRvdApiStateCB),
                                                   errorText)) {
        record.setRvdErrorText(errorText);
        return false;
    }
    APPLOG_DEBUG('I', "Performing RVD prelogin verification.");
    int result = sm_rvd_prelogin();
    APPLOG_DEBUG('I', "RVD prelogin verification finished with return code %d", result);
    // This one result gets the text that asks the user to retry; other results but 0 get the
    // general one.
    if (result == -503) {
        record.setRvdErrorText(kNetworkProblemText);
        return false;
    }
    if (result != 0) {
        record.setRvdErrorText("Scoutlet RVD prelogin verification failed.");
        return false;
    }
    APPLOG_DEBUG('I', "Starting RVD system scan.");
    if (sm_rvd_run() != 0) {
        record.setRvdErrorText("Scoutlet failed to complete without errors.");
        return false;
    }
    return true;
}

// Relies on the form that getRvdDllFileInformation left in the record, so that must have run for
// this attempt.
bool ConnectMgr::doRvdLaunch(const std::string& path)
{
    if (m_connectIfcData.getUseRvdApi()) {
        APPLOG_DEBUG('I', "Launching RVD.");
        return doRvdApiLaunch(path);
    }
    APPLOG_DEBUG('I', "Launching legacy RVD stub.");
    return doRVDStubLaunch(path);
}

bool ConnectMgr::launchCachedRVDStub(const std::string& file)
{
    bool launched = doRvdLaunch(getRVDCacheDir() + file);
    // Frees what init set up, so that a fetched module can start afresh. When no library was
    // initialised, freeRvdApi does nothing.
    if (!launched) {
        freeRvdApi("RVD scan failure");
    }
    return launched;
}

// Fetches the module, into the cache if possible and otherwise into a download directory, prepares
// it and launches it. The steps have a fixed order: the library is inflated first, because its
// signature is stored beside the inflated name.
bool ConnectMgr::launchRemoteRVDStub(const std::string& version, const std::string& file)
{
    ConnectIfcData& record = m_connectIfcData;
    const bool library = record.getUseRvdApi();
    postureNotice(m_clientIfc, "Posture Assessment: Updating...");
    const std::string cacheDir = getRVDCacheDir();
    // Also refuses the empty path that getRVDCacheDir returns on failure, so nothing is fetched
    // into the working directory.
    if (ConnectMgrPostureModule::makePrivateDirectory(cacheDir) != 0) {
        record.setRvdErrorText("Error locating the Scoutlet RVD cache directory.");
        return false;
    }
    ConnectIfc* transport = getConnectIfc();
    if (transport == nullptr) {
        return false;  // logged by getConnectIfc
    }
    std::string target = cacheDir + file + (library ? ".gz" : "");
    record.setDestFilePath(target);
    APPLOG_DEBUG('I', "Downloading RVD update.");
    long rc = transport->getRVDStub(record);
    const bool intoCache = rc == 0;
    // The version is recorded only with a module in the cache; after a download elsewhere the
    // version file stays as it was.
    if (rc == 0 && !version.empty()) {
        std::ofstream out(getRvdUpdateTextPath().c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
        out << version;
    }
    if (rc != 0) {
        std::string directory;
        if (ConnectMgrSideProgram::makeDownloadDirectory(directory) != 0) {
            record.setRvdErrorText("Error locating the Scoutlet RVD temp download directory.");
            return false;
        }
        target = directory + "/" + file + (library ? ".gz" : "");
        record.setDestFilePath(target);
        // The transport logs a failed download and sets the error text.
        rc = transport->getRVDStub(record);
        if (rc != 0) {
            return false;
        }
    }
    if (library && ConnectMgrPostureModule::gunzipRvdLibrary(target, attempt()->postureRun.cancel) != 0) {
        // The version went into the cache with the download, before the
        // library could be inflated; the cache holds no library of that
        // version now, so it announces none and the next attempt downloads.
        if (intoCache) {
            unlink(getRvdUpdateTextPath().c_str());
        }
        record.setRvdErrorText("Error decompressing the Scoutlet RVD library.");
        return false;
    }
    if (library) {
        fetchLibrarySignature(*transport, record, target);
    }
    postureNotice(m_clientIfc, "Posture Assessment: Initiating...");
    return doRvdLaunch(target);
}

// Runs the whole choice: ask for the version, settle the form, try the cached module, unload a
// library that stands in the way, then download. Both the result and the record's response type
// tell the outcome.
bool ConnectMgr::launchRVDStub()
{
    ConnectIfcData& record = m_connectIfcData;
    APPLOG_DEBUG('I', "Gathering RVD version information.");
    postureNotice(m_clientIfc, "Posture Assessment: Checking for updates...");
    std::string version;
    if (getRVDAvailableVersion(version) != 0) {
        record.setRvdErrorText("Unable to get the available RVD version from the secure gateway.");
        record.setResponseType(ResponseType_RvdFailed);
        return false;
    }
    // Must come before the cache is tried, because it also sets the form that doRvdLaunch goes by.
    const std::string file = getRvdDllFileInformation();

    bool launched = false;
    if (!version.empty() && useCachedRVDStub(version, file)) {
        APPLOG_DEBUG('I', "Launching RVD using the locally installed version.");
        postureNotice(m_clientIfc, "Posture Assessment: Initiating...");
        launched = launchCachedRVDStub(file);
    }
    bool unloaded = true;
    // Reached when the cached module failed or did not fit. A library from an earlier attempt may
    // be loaded in both cases, and doRvdApiLaunch would reuse it instead of the new one.
    if (!launched && ConnectMgrPostureModule::isRvdLibraryLoaded()) {
        // Has to precede the unload, as the function that frees lives in the library.
        freeRvdApi("RVD update required");
        APPLOG_DEBUG('I', "Unloading RVD DLL for update.");
        if (sm_RVDMod.STFreeLibrary() != 0) {
            record.setRvdErrorText("Unable to unload the RVD library for updating.");
            unloaded = false;
        } else {
            ConnectMgrPostureModule::forgetRvdEntryPoints();
            // Clears the cached module's error, so a later failure is reported with its own text.
            record.resetRvdErrorText();
            APPLOG_DEBUG('I', "Done unloading RVD DLL for update.");
        }
    }
    // With the old library still in place a download would be of no use, so a failed unload ends
    // the launch with its error text.
    if (!launched && unloaded) {
        APPLOG_DEBUG('I', "Downloading and launching RVD.");
        launched = launchRemoteRVDStub(version, file);
    }
    if (launched) {
        APPLOG_DEBUG('I', "RVD successfully launched.");
        record.setResponseType(ResponseType_RvdStubSuccess);
        postureNotice(m_clientIfc, "Posture Assessment: Active");
        return true;
    }
    APPLOG_DEBUG('E', "RVD failed to launch.");
    record.setResponseType(ResponseType_RvdFailed);
    postureNotice(m_clientIfc, "Posture Assessment: Failed");
    return false;
}

// Frames the launch with a cancel event that lasts as long as the launch. True means that the
// launch worked and that the wait for the token goes on, not that access is granted.
bool ConnectMgr::processRVDData()
{
    APPLOG_DEBUG('I', "RVD detected, launching RVD.");
    postureNotice(m_clientIfc, "Posture Assessment: Required for access");
    m_connectIfcData.createRVDEvent();
    // A stop or a cancel ends the waits for the programs the launch runs.
    // The launch's own share of the attempt: a clean-up on another thread
    // drops the manager's, never this one under the launch.
    const std::shared_ptr<ConnectMgrAttempt> run = attempt();
    run->postureRun.cancel = getCancelWaitEvent();
    bool launched = launchRVDStub();
    // Cleared before the event is deleted, so the attempt never keeps a pointer to a deleted
    // event.
    run->postureRun = ConnectMgrAttempt::PostureRun();
    deleteCancelWaitEvent();
    if (launched && m_connectIfcData.getResponseType() == ResponseType_RvdStubSuccess) {
        APPLOG_DEBUG('I', "RVD launched, continuing until token is validated.");
        postureNotice(m_clientIfc, "Posture Assessment: Initiating...");
        return true;
    }
    APPLOG_DEBUG('W', "returned %d and response %d", launched ? 1 : 0,
                 static_cast<int>(m_connectIfcData.getResponseType()));
    return false;
}

// Reads one report from the library: four bytes of value, four bytes of kind, then text that must
// end in a zero byte. The kind decides where the text goes, the value alone moves the state.
void ConnectMgrPostureModule::applyRvdState(ConnectIfcData& record, const ConnectIfc* transport,
                                            const std::function<void(const std::string&)>& notice,
                                            const void* state)
{
    uint32_t value = 0;
    uint32_t kind = 0;
    memcpy(&value, state, sizeof(value));
    memcpy(&kind, static_cast<const char*>(state) + 4, sizeof(kind));
    const std::string text = static_cast<const char*>(state) + 8;
    switch (kind) {
        // Kept as well as logged, because logAndRetreiveRVDOrScoutletErrorText prefers this text.
        case 1:
            CAppLog::LogMessage(MID_ZVCAPI_W_SCOUTLET_ERROR, text.c_str());
            record.setScoutletText(text);
            break;
        case 2:
            CAppLog::LogMessage(MID_ZVCAPI_W_SCOUTLET_WARN, text.c_str());
            break;
        case 4:
            CAppLog::LogMessage(MID_ZVCAPI_I_SCOUTLET_INFO, text.c_str());
            break;
        // The user sees it only while the transport waits for the posture token; the record keeps
        // it in any case.
        case 16:
            if (transport != nullptr && transport->isWaitingForPostureToken()) {
                notice(text);
            }
            record.setScoutletText(text);
            break;
        default:
            break;
    }
    const RVDApiStateType current = record.getRVDApiState();
    // The state moves forward only: a value other than 1 and 10 gives state 1, and a 1 or 10 after
    // that gives state 2. A 10 that comes first changes nothing, and state 2 is not left here.
    if (value != 1 && value != 10) {
        if (current != static_cast<RVDApiStateType>(2)) {
            record.setRVDApiState(static_cast<RVDApiStateType>(1));
        }
    } else if (current == static_cast<RVDApiStateType>(1)) {
        record.setRVDApiState(static_cast<RVDApiStateType>(2));
    }
}

// Entry for the library, which knows only plain pointers. Both are tested because nothing below
// can do without them.
void ConnectMgr::handleRvdApiStateCB(void* context, void* state)
{
    if (context == nullptr) {
        APPLOG_DEBUG('E', "Invalid argument: ptr null");
        return;
    }
    if (state == nullptr) {
        APPLOG_DEBUG('E', "Invalid argument: state null");
        return;
    }
    ConnectMgr* manager = static_cast<ConnectMgr*>(context);
    ConnectMgrPostureModule::applyRvdState(
        manager->m_connectIfcData, manager->m_connectIfc.get(),
        [manager](const std::string& text) {
            manager->m_clientIfc.notice(text, MsgType_Info, false, false, false, false);
        },
        state);
}

// Frees the library's state at most once per init: the flag is tested and cleared under the lock,
// so a second caller returns without a call.
void ConnectMgr::freeRvdApi(const std::string& reason)
{
    CManualLockGuard guard(m_rvdApiLock);
    if (!m_connectIfcData.isRvdApiInitialized() || sm_rvd_free == nullptr) {
        return;
    }
    if (reason.empty()) {
        APPLOG_DEBUG('I', "Freeing RVD.");
    } else {
        APPLOG_DEBUG('I', "Freeing RVD: %s", reason.c_str());
    }
    m_connectIfcData.clearRvdApiInitialized();
    sm_rvd_free();
    APPLOG_DEBUG('I', "Done freeing RVD.");
}

// Picks one text for the failure. What the scoutlet reported goes first; if it reported nothing
// the RVD error text is used. Only the one used is reset.
std::string ConnectMgr::logAndRetreiveRVDOrScoutletErrorText()
{
    std::string text = m_connectIfcData.getScoutletText();
    if (text == ConnectIfcData::DefaultPostureText) {
        text = m_connectIfcData.getRvdErrorText();
        m_connectIfcData.resetRvdErrorText();
    } else {
        m_connectIfcData.resetScoutletText();
    }
    CAppLog::LogMessage(MID_ZVCAPI_E_POSTURE_ASSESSMENT_FAILED, text.c_str());
    return text == kNetworkProblemText ? text : "Posture Assessment Failed: " + text;
}

// Asks the gateway to go on without a posture result, by sending two fixed values in place of a
// scan's findings.
bool ConnectMgr::bypassRVDVerification()
{
    ConnectIfc* transport = getConnectIfc();
    if (transport == nullptr) {
        return false;
    }
    m_connectIfcData.clearCredentialsMap();
    m_connectIfcData.addCredential("endpoint.feature", "\"failure\";");
    const std::string os = "\"MacOS\";";
    m_connectIfcData.addCredential("endpoint.os.version", os);
    APPLOG_DEBUG('I', "RVD Bypass - adding OS version = %s", os.c_str());
    long rc = transport->doRVDBypass(m_connectIfcData);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::doRVDBypass", rc);
    }
    // They were meant for this request alone and must not go out with the user's credentials
    // later.
    m_connectIfcData.clearCredentialsMap();
    return rc == 0 && m_connectIfcData.getResponseType() == ResponseType_RvdBypassSuccess;
}
