#pragma once
// One timed HTTP(S) request to a headend, as headend selection sends it from
// its test probe and its probe threads: a session of its own per probe,
// no redirects, no connection reuse, and only the results the caller asks
// for.

#include <cstdint>
#include <functional>
#include <string>

#include "Common/Utility/SecureWipe.h"

// The proxy of a headend-selection run, as far as a probe reads it: the
// server text ("http=http://" host [":" port], or host [":" port]; empty for
// none) and the credentials, which are wiped with the record.
struct PROXY_DATA {
    // The run's own proxy settings name the proxy (proxyServer is theirs).
    bool fromProxyIfc = false;
    std::string proxyServer;
    std::string proxyUser;
    std::string proxyPassword;
    // The password was typed for NTLM: it goes in NTLM alone, never as
    // Basic, so a proxy that asks for Basic only gets no credentials.
    bool ntlmOnly = false;

    ~PROXY_DATA()
    {
        for (std::string* secret : {&proxyUser, &proxyPassword}) {
            if (!secret->empty()) {
                SecureWipe(&(*secret)[0], secret->size());
            }
        }
    }
};

class HttpProbe {
public:
    // Bits of what a probe fills in.
    static const uint32_t WANT_HEADERS = 0x1;
    static const uint32_t WANT_STATUS_CODE = 0x2;
    static const uint32_t WANT_LAST_ERROR = 0x4;
    static const uint32_t WANT_ROUND_TRIP = 0x8;
    static const uint32_t WANT_LOCATION = 0x10;

    struct HTTP_PROBE_RESULTS {
        uint32_t roundTripMs = 0;
        uint32_t statusCode = 0;
        uint32_t lastError = 0;  // libcurl's code of the last failed transfer
        std::string headers;
        std::string location;
    };

    // True when the caller gives up on the probe (its run ends); called on
    // the probing thread about once a second while the transfer runs.
    typedef std::function<bool()> Cancelled;

    // 0, or the failure of the transfer; the round-trip time and the last
    // error are filled in before a failed transfer is reported. The whole
    // transfer (name lookup, connect, answer) ends within transferLimitMs
    // or soon after cancelled() turns true, with HTTP_SESSION_ERROR_TIMEOUT:
    // a target that trickles its answer cannot hold the probe beyond the
    // run. The answer's body is discarded.
    static long SendHttpProbe(const std::string& url, bool secure, bool flag2, uint16_t port,
                              const std::string& userAgent, uint32_t connectTimeoutSeconds,
                              const PROXY_DATA& proxy, uint32_t wanted, HTTP_PROBE_RESULTS& results,
                              uint32_t transferLimitMs, const Cancelled& cancelled = Cancelled());
};
