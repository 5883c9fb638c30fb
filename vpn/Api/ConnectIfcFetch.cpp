// ConnectIfc's fetches from the gateway besides the authentication dialogue:
// the package area with the downloader and its update file, and the posture
// module's files, bypass and token wait. All run on the connect thread over
// the dialogue's one transport.

#include <algorithm>
#include <chrono>
#include <memory>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectIfcUtil.h"
#include "Common/IP/HttpHeader.h"
#include "Common/IP/Transport.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {

const char kPlatform[] = "Darwin_i386";
const char kUpdateFile[] = "update.txt";
const char kPathsFile[] = "paths.txt";
const char kPostureCookiePrefix[] = "rvdguard=";
const char kDefaultWaitPage[] = "/+VLMRE+/rvdguard/wait.html";
const char kBypassPage[] = "/+VLMRE+/rvdguard/scan.xml";

const int kDownloadTimeout = 180;
const int kTextTimeout = 8;
const int kPathsTimeout = 5;
const int kWaitRequestTimeout = 30;

const unsigned int kNoLibraryIndex = 3;
const unsigned int kPollingState = 2;

const uint64_t kRVDApiStateTimeoutDefaults[4] = {300000, 14400000, 1200000, 540000};

}  // namespace

uint64_t ConnectIfc::sm_RVDApiStateTimeoutValues[4] = {
    kRVDApiStateTimeoutDefaults[0], kRVDApiStateTimeoutDefaults[1], kRVDApiStateTimeoutDefaults[2],
    kRVDApiStateTimeoutDefaults[3]};

void ConnectIfc::ResetRVDApiStateTimeoutValuesForTesting()
{
    std::copy(kRVDApiStateTimeoutDefaults, kRVDApiStateTimeoutDefaults + 4, sm_RVDApiStateTimeoutValues);
}

bool ConnectIfc::hostDiffers(const ConnectIfcData& record) const
{
    return m_pTransport->GetHost() != record.getHost();
}

bool ConnectIfc::inPosturePhase(const ConnectIfcData& record) const
{
    if (record.m_protocolType == PROTOCOL_TYPE_IPSEC) {
        return m_exchangeState == EXCHANGE_IDLE;
    }
    if (record.m_protocolType == PROTOCOL_TYPE_SSL) {
        return m_exchangeState == EXCHANGE_CONNECTED;
    }
    return true;
}

void ConnectIfc::storeTextAnswer(ConnectIfcData& record)
{
    if (m_pTransport->GetResponseHeader().isContentTypeText()) {
        record.setResponseString(connectifc::ResponseBody(*m_pTransport));
    }
    convertContentTypeToXML(record);
}

long ConnectIfc::addPostureCookie(const ConnectIfcData& record)
{
    if (record.getRVDToken().empty()) {
        return CONNECTIFC_ERROR_NEED_RVD_DATA;
    }
    std::string cookie = kPostureCookiePrefix + record.getRVDToken();
    long rc = m_pTransport->AddRequestHeader(connectifc::kCookieHeader, cookie, false);
    connectifc::WipeText(cookie);
    return rc;
}

long ConnectIfc::packageFetchCheck(const ConnectIfcData& record, bool needsFile) const
{
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (m_exchangeState != EXCHANGE_AUTHENTICATED) {
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    if (needsFile && record.getDestFilePath().empty()) {
        return CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    }
    if (record.m_aggAuthFlag.empty()) {
        if (!record.hasConfigCookie()) {
            return CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
        }
        if (hasCookie(COOKIE_SESSION) && hostDiffers(record)) {
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
    }
    return 0;
}

long ConnectIfc::postureFileCheck(const ConnectIfcData& record) const
{
    if (!record.hasRVDData()) {
        return CONNECTIFC_ERROR_NEED_RVD_DATA;
    }
    if (hostDiffers(record)) {
        return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    return 0;
}

long ConnectIfc::aimPostureFetch(const ConnectIfcData& record, const std::string& address, std::string& url,
                                 bool& onGateway) const
{
    URL gateway = record.getPeerUrl();
    gateway.setProtocol(URL::PROTOCOL_HTTPS);
    // A path replaces only the gateway's path; a URL keeps its own scheme,
    // host and port, which decide what may go with the request.
    URL target(gateway);
    const long parsed = target.setURL(address);
    if (parsed != 0 || target.getProtocol() != URL::PROTOCOL_HTTPS || target.getHost().empty()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::aimPostureFetch", CONNECTIFC_ERROR_BAD_PARAMETER,
                               "The gateway named the posture address %s, which is not HTTPS: refused, "
                               "nothing was sent",
                               logmask::Url(address).c_str());
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    url = target.getURL(URL::PROTOCOL_HTTPS);
    onGateway = connectifc::HttpsOrigin(target) == connectifc::HttpsOrigin(gateway);
    if (!onGateway) {
        APPLOG_DEBUG('I', "The posture address %s is not on the gateway's origin: fetched without cookies",
                     logmask::Url(url).c_str());
    }
    return 0;
}

// --- Package area ---

std::string ConnectIfc::getPackageURL(ConnectIfcData& record)
{
    std::string found;
    long rc = packageURLSearch(record, found);
    record.setLastError(TranslateStatusCode(rc), rc);
    return found;
}

long ConnectIfc::packageURLSearch(ConnectIfcData& record, std::string& found)
{
    found.clear();
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_UNKNOWN;
    }
    if (m_exchangeState != EXCHANGE_AUTHENTICATED) {
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    if (hasCookie(COOKIE_SESSION) && hostDiffers(record)) {
        return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    const bool aggregateAuth = !record.m_aggAuthFlag.empty();
    if (aggregateAuth && record.m_basePackageUri.empty()) {
        return 0;
    }
    long rc = preparePackageSearch(record);
    if (rc != 0) {
        return rc;
    }

    int slot = 0;
    long result = 0;
    // Bounded: each pass costs the gateway two requests, and a gateway that
    // never offers the platform entry would otherwise keep us here for good.
    for (int pass = 0; pass < sm_maxPackagePasses; ++pass) {
        std::string base =
            aggregateAuth ? getBaseURLFromAggConfig(record) : getBaseURLFromCfgCookie(record, slot, true);
        // The aggregate-auth base ends in "/"; joined as it is, every path
        // below it would read "//".
        TrimSlashes(base);
        if (base.empty()) {
            return result;
        }
        rc = requestPackageIndex(record, base);
        if (rc != 0) {
            return rc;
        }
        const CHttpHeaderResponse& index = m_pTransport->GetResponseHeader();
        if (index.isRedirect()) {
            if (!followPackageRedirect(record, index, aggregateAuth, slot)) {
                return 0;
            }
            result = 0;
            continue;
        }

        m_pTransport->SetPeerURL(base + "/" + kPlatform, true);
        populateStrapHeader(record.m_strapPublicKey, record.m_strapDhPublicKey);
        rc = m_pTransport->SendRequest();
        const CHttpHeaderResponse& entry = m_pTransport->GetResponseHeader();
        if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && entry.isNotFound()) {
            ++slot;
            result = rc;
            continue;
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::SendRequest", rc);
            return rc;
        }
        if (entry.isRedirect()) {
            return 0;
        }
        if (entry.isOk()) {
            m_pTransport->SetPeerURL(base, true);
            found = m_pTransport->GetPeerURL();
            return 0;
        }
    }
    APPLOG_DEBUG('W', "No package area found after %d probes of the gateway", sm_maxPackagePasses);
    return result;
}

// A redirect of the index page: true when it names the index of another
// package slot (slot then set for it), false when the search ends.
bool ConnectIfc::followPackageRedirect(ConnectIfcData& record, const CHttpHeaderResponse& index,
                                       bool aggregateAuth, int& slot)
{
    APPLOG_DEBUG('W',
                 "Redirect encountered after authentication. This indicates the secure gateway did not "
                 "receive a valid credential.\nCheck the security settings in Internet Explorer; they "
                 "may be set too high.");
    const std::string location = index.getLocation();
    const int named = GetPackageSlot(location);
    slot = named - 1;
    std::string expected =
        aggregateAuth ? getBaseURLFromAggConfig(record) : getBaseURLFromCfgCookie(record, slot, true);
    TrimSlashes(expected);
    return named != 0 && location == expected + "/index.html";
}

// The transport set for plain GETs, through the record's proxy and without
// a client certificate.
long ConnectIfc::preparePackageSearch(ConnectIfcData& record)
{
    long rc = m_pTransport->SetUseHttpGet(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setUseHttpGet", rc);
        return rc;
    }
    rc = m_pTransport->SetRequestString(std::string());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setRequestString", rc);
        return rc;
    }
    if (std::unique_ptr<ProxyIfc> proxy = record.getProxy()) {
        const bool direct = proxy->getProxyType() == Proxy_None;
        rc = direct ? m_pTransport->SetNoProxy() : m_pTransport->SetProxy(proxy.get());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', direct ? "CTransport::setNoProxy" : "CTransport::setProxy", rc);
            return rc;
        }
    }
    m_pTransport->SetClientCert(nullptr);
    return 0;
}

// The package area's index page under base; non-zero (logged where it
// fails) when it cannot be asked for.
long ConnectIfc::requestPackageIndex(ConnectIfcData& record, const std::string& base)
{
    m_pTransport->SetPeerURL(base + "/index.html", true);
    if (connectifc::IsDirect(record)) {
        const CIPAddr& address = connectifc::PeerAddress(record);
        if (!connectifc::IsSet(address)) {
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        m_pTransport->SetPeerAddress(address);
    }
    long rc = m_pTransport->SetGwpassCookie(record.getAuthCookie());
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CTransport::setGwpassCookie", rc);
    }
    populateStrapHeader(record.m_strapPublicKey, record.m_strapDhPublicKey);
    rc = m_pTransport->SendRequest();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::SendRequest", rc);
        return rc;
    }
    return 0;
}

long ConnectIfc::getDownloader(ConnectIfcData& record)
{
    long rc = downloaderFetch(record);
    if (m_pTransport != nullptr) {
        m_pTransport->CloseFileDownloader();
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::downloaderFetch(ConnectIfcData& record)
{
    record.setResponseType(ResponseType_Failed);
    long rc = packageFetchCheck(record, true);
    if (rc != 0) {
        return rc;
    }
    const std::string package = getPackageURL(record);
    if (package.empty()) {
        APPLOG_DEBUG('W', "ConnectIfc::getPackageURL() is empty, unable to locate downloader");
        return CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND;
    }
    APPLOG_DEBUG('I', "Downloader located");
    if (!m_pTransport->SetFileDownloader(record.getDestFilePath())) {
        return CONNECTIFC_ERROR_FILE_OPEN_FAILED;
    }
    rc = sendRequest(record, package + "/binaries/pkgfetcher.sh", kDownloadTimeout, false, true,
                     std::string());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    m_pTransport->CloseFileDownloader();
    std::string failed;
    if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1") {
        record.setResponseType(ResponseType_RequestClientCert);
    }
    if (!m_pTransport->GetResponseHeader().isOk()) {
        return CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
    }
    record.setURL(package + "/index.html");
    record.setResponseType(ResponseType_DownloaderSuccess);
    APPLOG_DEBUG('I', "Downloader downloaded");
    return 0;
}

long ConnectIfc::getUpdateFileContent(ConnectIfcData& record)
{
    long rc = updateFileFetch(record);
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::updateFileFetch(ConnectIfcData& record)
{
    record.setResponseType(ResponseType_Failed);
    if (m_httpNotAllowed) {
        return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    }
    long rc = packageFetchCheck(record, false);
    if (rc != 0) {
        return rc;
    }
    const std::string package = getPackageURL(record);
    if (package.empty()) {
        APPLOG_DEBUG('W', "Unable to locate Update file");
        return CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND;
    }
    APPLOG_DEBUG('I', "Update file located");
    rc = sendRequest(record, package + "/binaries/" + kUpdateFile, kTextTimeout, false, true, std::string());
    if (rc != 0) {
        APPLOG_RETURN_CODE('I', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    record.setURL(package + "/index.html");
    record.setResponseType(ResponseType_UpdateFileSuccess);
    storeTextAnswer(record);
    return 0;
}

// --- Posture module files ---

long ConnectIfc::getRVDUpdateFileContent(ConnectIfcData& record)
{
    long rc = rvdUpdateFileFetch(record);
    if (m_pTransport != nullptr) {
        m_pTransport->RemoveLastFromRequestHeader(connectifc::kCookieHeader);
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::rvdUpdateFileFetch(ConnectIfcData& record)
{
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    if (!record.hasRVDData()) {
        return CONNECTIFC_ERROR_NEED_RVD_DATA;
    }
    if (hostDiffers(record)) {
        long rc = m_pTransport->SetPeerURL(record.getURL(), true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::setPeerURL", rc);
            return rc;
        }
        if (record.hasGroupURLCookie()) {
            rc = m_pTransport->SetGroupURLCookie(record.getGroupURLCookie());
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CTransport::setGroupURLCookie", rc);
                return rc;
            }
        }
    }
    // Only the stub library's own name is replaced. A stub URL without any
    // "/" names no directory: there is no update file to ask for.
    const std::string& stub = record.m_rvdStubUrl;
    const size_t slash = stub.rfind('/');
    if (slash == std::string::npos) {
        return CONNECTIFC_ERROR_NEED_RVD_DATA;
    }
    std::string url;
    bool onGateway = false;
    long rc = aimPostureFetch(record, stub.substr(0, slash) + "/" + kUpdateFile, url, onGateway);
    if (rc == 0 && onGateway) {
        rc = addPostureCookie(record);
    }
    if (rc != 0) {
        return rc;
    }
    APPLOG_DEBUG('I', "RVD version file located");
    {
        connectifc::CookiesWithheld withheld(*m_pTransport, !onGateway);
        rc = sendRequest(record, url, kTextTimeout, false, true, std::string());
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    record.setResponseType(ResponseType_UpdateFileSuccess);
    storeTextAnswer(record);
    return 0;
}

long ConnectIfc::getRvdDllFileContent(ConnectIfcData& record)
{
    long rc = rvdDllFileFetch(record);
    if (m_pTransport != nullptr) {
        m_pTransport->RemoveLastFromRequestHeader(connectifc::kCookieHeader);
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::rvdDllFileFetch(ConnectIfcData& record)
{
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    long rc = postureFileCheck(record);
    if (rc != 0) {
        return rc;
    }
    // A path on the gateway's origin, not on whatever the transport was
    // last aimed at (a stub library on another port, say).
    std::string url;
    bool onGateway = false;
    rc = aimPostureFetch(record, std::string("/CACHE/rvdguard/") + kPathsFile, url, onGateway);
    if (rc == 0) {
        rc = addPostureCookie(record);
    }
    if (rc != 0) {
        return rc;
    }
    rc = sendRequest(record, url, kPathsTimeout, false, true, std::string());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    if (!m_pTransport->GetResponseHeader().isOk()) {
        return CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
    }
    record.setResponseType(ResponseType_UpdateFileSuccess);
    storeTextAnswer(record);
    return 0;
}

long ConnectIfc::getRVDStub(ConnectIfcData& record)
{
    long rc = rvdStubFetch(record);
    if (m_pTransport != nullptr) {
        m_pTransport->RemoveLastFromRequestHeader(connectifc::kCookieHeader);
        m_pTransport->CloseFileDownloader();
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::rvdStubFetch(ConnectIfcData& record)
{
    static const char kDownloadFailed[] = "Unable to download RVD library. Please try again";
    record.setResponseType(ResponseType_Failed);
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (!inPosturePhase(record)) {
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    if (record.getDestFilePath().empty()) {
        return CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    }
    // Before the posture data as a whole, which a missing stub URL also
    // fails: the user is told which part is missing.
    if (record.m_rvdStubUrl.empty()) {
        record.setRvdErrorText("Download of RVD stub library failed, RVD stub URL is empty.");
        return CONNECTIFC_ERROR_NEED_RVD_DATA;
    }
    long rc = postureFileCheck(record);
    if (rc != 0) {
        return rc;
    }
    std::string url;
    bool onGateway = false;
    rc = aimPostureFetch(record, record.m_rvdStubUrl, url, onGateway);
    if (rc == 0 && onGateway) {
        rc = addPostureCookie(record);
    }
    if (rc != 0) {
        return rc;
    }
    APPLOG_DEBUG('I', "RVD Stub located");
    if (!m_pTransport->SetFileDownloader(record.getDestFilePath())) {
        // The text follows the answer of the request before this one.
        record.setRvdErrorText(m_pTransport->GetResponseHeader().isNotFound()
                                   ? "Compatible Posture Assessment package not found on the server. Please "
                                     "contact your network administrator."
                                   : "Download of Scoutlet library failed, cannot update cache.");
        return CONNECTIFC_ERROR_FILE_OPEN_FAILED;
    }
    {
        connectifc::CookiesWithheld withheld(*m_pTransport, !onGateway);
        rc = sendRequest(record, url, kDownloadTimeout, false, true, std::string());
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
        record.setRvdErrorText(kDownloadFailed);
        return rc;
    }
    m_pTransport->CloseFileDownloader();
    if (!m_pTransport->GetResponseHeader().isOk()) {
        record.setRvdErrorText(kDownloadFailed);
        return CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
    }
    record.setResponseType(ResponseType_RvdStubSuccess);
    return 0;
}

long ConnectIfc::doRVDBypass(ConnectIfcData& record)
{
    record.setResponseType(ResponseType_Failed);
    if (m_pTransport == nullptr) {
        record.setLastError(TranslateStatusCode(CONNECTIFC_ERROR_NOT_INITIALIZED),
                            CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    rvdBypass(record);
    long rc = m_pTransport->RemoveLastFromRequestHeader(connectifc::kCookieHeader);
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::rvdBypass(ConnectIfcData& record)
{
    if (!inPosturePhase(record) || !record.hasHost()) {
        return 0;
    }
    if (record.m_protocolType == PROTOCOL_TYPE_IPSEC) {
        m_pTransport->SetPeerURL(record.getURL(), true);
        m_pTransport->CachePeerURLAsOrigURL();
        const CIPAddr& address = connectifc::PeerAddress(record);
        if (connectifc::IsSet(address)) {
            m_pTransport->SetPeerAddress(address);
        }
    }
    if (hostDiffers(record)) {
        return 0;
    }
    long rc = m_pTransport->SetUseHttpGet(false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setUseHttpGet", rc);
        return rc;
    }
    std::string body = getRequestStringFromCredentials(record, "\n", 0);
    rc = m_pTransport->SetRequestString(body);
    connectifc::WipeText(body);
    if (rc != 0 || record.getRVDToken().empty()) {
        return rc;
    }
    // On the gateway's origin: the credentials go nowhere else.
    std::string url;
    bool onGateway = false;
    rc = aimPostureFetch(record, kBypassPage, url, onGateway);
    if (rc == 0) {
        rc = m_pTransport->SetPeerURL(url, true);
    }
    if (rc != 0) {
        return rc;
    }
    rc = addPostureCookie(record);
    if (rc != 0) {
        return rc;
    }
    m_pTransport->SetClientCert(nullptr);
    populateStrapHeader(record.m_strapPublicKey, record.m_strapDhPublicKey);
    rc = m_pTransport->SendRequest();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::SendRequest", rc);
        record.setResponseType(ResponseType_HostUnreachable);
        return rc;
    }
    if (m_pTransport->GetResponseHeader().isOk()) {
        record.setResponseType(ResponseType_RvdBypassSuccess);
        APPLOG_DEBUG('I', "RVD bypassed");
    } else {
        record.setResponseType(ResponseType_HostUnreachable);
    }
    return 0;
}

// --- Posture-token wait ---

long ConnectIfc::checkRVDTokenValidity(ConnectIfcData& record)
{
    APPLOG_DEBUG('I', "Checking RVD token for validity.");
    const bool useApi = record.getUseRvdApi();
    // A state the library never reports is held to the polling state's limit.
    const unsigned int index =
        useApi ? std::min(static_cast<unsigned int>(record.getRVDApiState()), kPollingState)
               : kNoLibraryIndex;
    const Operation operation = record.getOpcode();
    if (useApi && !record.getUserPromptDisplayed() && !record.getVerifyRVDTokenOnly()) {
        APPLOG_DEBUG('I', "Displaying user credential prompts while the RVD scan is running.");
        return 0;
    }
    record.setResponseType(ResponseType_Failed);
    if (m_httpNotAllowed) {
        return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    }
    long rc = rvdTokenWait(record, index);
    if (m_pTransport != nullptr) {
        m_pTransport->RemoveLastFromRequestHeader(connectifc::kCookieHeader);
    }
    record.setOpcode(operation);
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::rvdTokenWait(ConnectIfcData& record, unsigned int index)
{
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (m_exchangeState > EXCHANGE_CONNECTED) {
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    if (!record.hasRVDToken()) {
        return CONNECTIFC_ERROR_NEED_RVD_DATA;
    }
    if (hostDiffers(record)) {
        return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    bool onGateway = false;
    long rc = aimTokenWait(record, onGateway);
    if (rc != 0) {
        return rc;
    }
    connectifc::CookiesWithheld withheld(*m_pTransport, !onGateway);
    rc = setTokenWaitTimeouts();
    if (rc != 0) {
        return rc;
    }

    record.setOpcode(Operation_Get);
    m_postureWait = true;
    APPLOG_DEBUG('I', "Waiting for RVD token validity result.");
    uint64_t limit = 0;
    uint64_t elapsed = 0;
    rc = pollTokenWait(record, index, onGateway, limit, elapsed);
    if (rc != 0) {
        return rc;
    }
    APPLOG_DEBUG('I', "RVD token validity check completed.");
    m_postureWait = false;
    if (elapsed >= limit) {
        return CONNECTIFC_ERROR_RVD_TOKEN_INVALID;
    }
    m_pTransport->SetPeerURL(record.getURL(), true);
    APPLOG_DEBUG('I', "%s", record.isRVDTokenVerified() ? "RVD Token is now valid" : "RVD Event Fired");
    return 0;
}

// The wait page's address and the headers of its polls; onGateway when the
// page is on the gateway's own origin.
long ConnectIfc::aimTokenWait(ConnectIfcData& record, bool& onGateway)
{
    std::string url;
    long rc = aimPostureFetch(record,
                              record.m_scoutletWaitUri.empty() ? kDefaultWaitPage : record.m_scoutletWaitUri,
                              url, onGateway);
    if (rc == 0) {
        rc = m_pTransport->SetPeerURL(url, true);
    }
    if (rc == 0) {
        rc = m_pTransport->AddRequestHeader("X-Lodestone-Version", "1", false);
    }
    if (rc == 0 && !record.m_aggAuthFlag.empty()) {
        rc = m_pTransport->AddRequestHeader("X-Aggregate-Auth", record.m_aggAuthFlag, false);
    }
    if (rc == 0 && onGateway) {
        rc = addPostureCookie(record);
    }
    if (rc == 0 && !onGateway) {
        // The connection's client certificate is the gateway's alone, as
        // for the bypass and the fetches elsewhere.
        m_pTransport->SetClientCert(nullptr);
        // The polls go with whatever method and body the transport holds,
        // after a bypass the credentials: a page elsewhere gets a plain GET.
        rc = m_pTransport->SetUseHttpGet(true);
        if (rc == 0) {
            rc = m_pTransport->SetRequestString(std::string());
        }
    }
    return rc;
}

// Every wait request ends within kWaitRequestTimeout.
long ConnectIfc::setTokenWaitTimeouts()
{
    long rc = 0;
    struct Timeout {
        long (CTransport::*set)(int);
        const char* callee;
    } const timeouts[] = {
        {&CTransport::SetConnectTimeout, "CTransport::SetConnectTimeout"},
        {&CTransport::SetSendTimeout, "CTransport::SetSendTimeout"},
        {&CTransport::SetReceiveTimeout, "CTransport::SetReceiveTimeout"},
    };
    for (const Timeout& timeout : timeouts) {
        rc = (m_pTransport.get()->*timeout.set)(kWaitRequestTimeout);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', timeout.callee, rc);
            return rc;
        }
    }
    return 0;
}

// Polls until the token is confirmed, the event fires or the phase's count
// or the overall limit runs out; non-zero ends the wait at once (the wait
// flag cleared).
long ConnectIfc::pollTokenWait(ConnectIfcData& record, unsigned int index, bool onGateway, uint64_t& limit,
                               uint64_t& elapsed)
{
    long rc = 0;
    const bool useApi = record.getUseRvdApi();
    limit = sm_RVDApiStateTimeoutValues[index] / 1000;
    elapsed = 0;
    // Each phase's count starts anew and counts only the pauses, so a library
    // that keeps changing phase, or a gateway slow to answer, could stretch
    // the wait without end: the whole wait is also held to every phase's
    // limit once, on the clock.
    const uint64_t overallMs = useApi ? sm_RVDApiStateTimeoutValues[0] + sm_RVDApiStateTimeoutValues[1] +
                                            sm_RVDApiStateTimeoutValues[kPollingState]
                                      : sm_RVDApiStateTimeoutValues[kNoLibraryIndex];
    const auto started = std::chrono::steady_clock::now();
    while (elapsed < limit) {
        const auto waitedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count();
        if (static_cast<uint64_t>(waitedMs) >= overallMs) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::checkRVDTokenValidity",
                                   CONNECTIFC_ERROR_RVD_TOKEN_INVALID,
                                   "The posture token was not confirmed within %llu ms.",
                                   static_cast<unsigned long long>(overallMs));
            m_postureWait = false;
            return CONNECTIFC_ERROR_RVD_TOKEN_INVALID;
        }
        if (useApi) {
            if (!record.isRvdApiInitialized()) {
                APPLOG_DEBUG('E', "RVD isn't loaded. Setting token to invalid.");
                m_postureWait = false;
                return CONNECTIFC_ERROR_RVD_TOKEN_INVALID;
            }
            const unsigned int state =
                std::min(static_cast<unsigned int>(record.getRVDApiState()), kPollingState);
            if (state != index) {
                // A new posture phase starts its own count.
                index = state;
                limit = sm_RVDApiStateTimeoutValues[index] / 1000;
                elapsed = 0;
            }
        }
        if (!useApi || index == kPollingState) {
            populateStrapHeader(record.m_strapPublicKey, record.m_strapDhPublicKey);
            rc = m_pTransport->SendRequest();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CTransport::SendRequest", rc);
                milliseconds_sleep(5000, false);
                elapsed += 5;
                continue;
            }
            std::string failed;
            if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1") {
                record.setResponseType(ResponseType_RequestClientCert);
            }
            const CHttpHeaderResponse& response = m_pTransport->GetResponseHeader();
            if (response.isRedirectFound()) {
                record.setRVDTokenVerified();
                record.setResponseType(ResponseType_RvdTokenValid);
                // The sign-in follows the wait page only on the gateway's
                // own origin: a page elsewhere never moves it to its host.
                if (onGateway) {
                    record.setURL(m_pTransport->GetPeerURL());
                    record.setLocation(response.getLocation());
                }
                break;
            }
        }
        CCEvent* event = record.getRVDEvent();
        if (!record.hasRVDEventFired() && !useApi && event != nullptr &&
            event->WaitEvent(0, false, false) == 0) {
            record.setRVDEventFired();
            record.setResponseType(ResponseType_RvdEventFired);
            break;
        }
        milliseconds_sleep(1000, false);
        elapsed += 1;
    }
    return 0;
}
