#include "Common/IP/HttpProbe.h"

#include <chrono>
#include <list>
#include <memory>

#include "Common/IP/HttpSessionCurl.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"

namespace {

// What the transfer's progress callback judges; lives on the probing
// thread's stack for one transfer.
struct ProbeLimit {
    std::chrono::steady_clock::time_point deadline;
    const HttpProbe::Cancelled* cancelled;
    bool ended = false;
};

// libcurl calls it about once a second even while nothing arrives; non-zero
// aborts the transfer.
int EndProbeWhenDue(void* data, double, double, double, double)
{
    ProbeLimit* limit = static_cast<ProbeLimit*>(data);
    if (std::chrono::steady_clock::now() >= limit->deadline || (*limit->cancelled && (*limit->cancelled)())) {
        limit->ended = true;
        return 1;
    }
    return 0;
}

// A probe measures the round trip only: the body is dropped as it comes
// (without a write function libcurl would print it on standard output).
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The probe's GET with its headers.
long PrepareProbeRequest(IHttpSession& session, const std::string& target)
{
    long result = session.OpenRequest(target, static_cast<HTTP_SESSION_REQUEST_FLAGS>(0x3E), nullptr,
                                      HTTP_SESSION_VERB_GET);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "IHttpSession::OpenRequest", result);
        return result;
    }
    for (const auto& header :
         {std::make_pair("X-Lodestone-Version", "1"), std::make_pair("Connection", "Close")}) {
        result = session.SetRequestHeader(header.first, header.second);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "IHttpSession::SetRequestHeader", result);
            return result;
        }
    }
    return 0;
}

// The connect timeout, the proxy's credentials and the body's sink; only a
// missing sink stops the probe.
long SetProbeOptions(IHttpSession& session, uint32_t connectTimeoutSeconds, const PROXY_DATA& proxy)
{
    unsigned int status = 0;
    IHttpSession* raw = &session;
    if (connectTimeoutSeconds != 0) {
        // A null handle names the session's own.
        if (raw->SetOption(nullptr, status, HTTP_SESSION_OPTION_NOSIGNAL, 1) != 0 ||
            raw->SetOption(nullptr, status, HTTP_SESSION_OPTION_CONNECTTIMEOUT,
                           static_cast<int>(connectTimeoutSeconds)) != 0) {
            APPLOG_RETURN_CODE('E', "IHttpSession::SetOption", HTTP_SESSION_ERROR_SET_OPTION);
        }
    }
    // The credentials go to libcurl whole: a fixed buffer would cut them.
    if (!proxy.proxyUser.empty()) {
        if (raw->SetOption(nullptr, status, HTTP_SESSION_OPTION_PROXYUSERNAME, proxy.proxyUser.c_str()) !=
            0) {
            APPLOG_RETURN_CODE('E', "IHttpSession::SetOption", HTTP_SESSION_ERROR_SET_OPTION);
        } else if (!proxy.proxyPassword.empty() &&
                   raw->SetOption(nullptr, status, HTTP_SESSION_OPTION_PROXYPASSWORD,
                                  proxy.proxyPassword.c_str()) != 0) {
            APPLOG_RETURN_CODE('E', "IHttpSession::SetOption", HTTP_SESSION_ERROR_SET_OPTION);
        }
    }

    if (raw->SetOption(nullptr, status, HTTP_SESSION_OPTION_WRITEFUNCTION,
                       reinterpret_cast<void*>(&DiscardBody)) != 0) {
        // Without it the body would reach standard output: no probe then.
        APPLOG_RETURN_CODE('E', "IHttpSession::SetOption", HTTP_SESSION_ERROR_SET_OPTION);
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// What the caller wanted of the answer; status is the transfer's last error.
void ReadProbeResults(IHttpSession& session, unsigned int status, uint32_t wanted,
                      HttpProbe::HTTP_PROBE_RESULTS& results)
{
    if (wanted & HttpProbe::WANT_HEADERS) {
        session.GetResponseHeaders(status, results.headers);
    }
    if (wanted & (HttpProbe::WANT_STATUS_CODE | HttpProbe::WANT_LOCATION)) {
        long read = session.GetStatusCode(status, &results.statusCode);
        if (read != 0) {
            APPLOG_RETURN_CODE_MSG('E', "IHttpSession::GetStatusCode", read, "Last Error: %i",
                                   static_cast<int>(status));
        }
    }
    if ((wanted & HttpProbe::WANT_LOCATION) && results.statusCode >= 300 && results.statusCode <= 399) {
        char location[512] = {};
        unsigned int length = sizeof(location);
        long read = session.HttpQueryHeaders(status, HTTP_SESSION_QUERY_LOCATION, location, &length, nullptr);
        if (read == 0) {
            results.location = location;
        } else {
            APPLOG_RETURN_CODE('E', "IHttpSession::HttpQueryHeaders", read);
        }
    }
}

}  // namespace

long HttpProbe::SendHttpProbe(const std::string& url, bool secure, bool flag2, uint16_t port,
                              const std::string& userAgent, uint32_t connectTimeoutSeconds,
                              const PROXY_DATA& proxy, uint32_t wanted, HTTP_PROBE_RESULTS& results,
                              uint32_t transferLimitMs, const Cancelled& cancelled)
{
    results.roundTripMs = 0;
    results.statusCode = 0;
    results.headers.clear();

    long result = 0;
    URL parsed(result, url);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "URL::URL", result);
        return result;
    }
    const std::string target = parsed.getURL(secure ? URL::PROTOCOL_HTTPS : URL::PROTOCOL_HTTP);

    std::list<std::string> proxies;
    if (!proxy.proxyServer.empty()) {
        // libcurl takes a proxy URL: drop the protocol selector of the setting's text.
        const std::string selector = "http=";
        const std::string& server = proxy.proxyServer;
        proxies.push_back(server.compare(0, selector.size(), selector) == 0 ? server.substr(selector.size())
                                                                            : server);
    }
    ProbeLimit limit;
    limit.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(transferLimitMs);
    limit.cancelled = &cancelled;
    auto* curlSession = new CHttpSessionCurl(result, target, std::string(), proxies, std::string(), std::string(),
                                             std::string(), userAgent, port, secure, flag2,
                                             static_cast<HTTP_CERT_TRUST_MODE>(3), std::string(), nullptr, nullptr,
                                             0x4000, EndProbeWhenDue, &limit);
    std::unique_ptr<IHttpSession> session(curlSession);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "IHttpSession", result);
        return result;
    }
    if (proxy.ntlmOnly && !proxy.proxyUser.empty()) {
        result = curlSession->limitProxyAuthToNtlm();
        if (result != 0) {
            // Better no probe than the password in Basic.
            return result;
        }
    }

    result = PrepareProbeRequest(*session, target);
    if (result != 0) {
        return result;
    }
    result = SetProbeOptions(*session, connectTimeoutSeconds, proxy);
    if (result != 0) {
        return result;
    }

    unsigned int status = 0;
    const uint32_t before = GetCurrentTimeMillis();
    result = session->SendRequest(status, false, nullptr, 0, nullptr);
    if (result != 0 && limit.ended) {
        result = HTTP_SESSION_ERROR_TIMEOUT;
        APPLOG_DEBUG('W', "Probe of %s ended after its limit of %u ms or its run's end", target.c_str(),
                     transferLimitMs);
    }
    if (wanted & WANT_ROUND_TRIP) {
        results.roundTripMs = GetCurrentTimeMillis() - before;
    }
    if (wanted & WANT_LAST_ERROR) {
        results.lastError = status;
    }
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "IHttpSession::SendRequest", result, "Last Error: %i",
                               static_cast<int>(status));
        return result;
    }

    ReadProbeResults(*session, status, wanted, results);
    return 0;
}
