// Response header lines of probed headends and proxies, as libcurl hands
// them to a probing session one at a time: the raw text keeps every byte,
// and the Location and Content-Length readers see trimmed values.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/IP/HttpSessionCurl.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);

    long result = -1;
    CHttpSessionCurl session(result, "http://probe.test/", "", {}, "", "", "", "fuzz", 0, false, false,
                             static_cast<HTTP_CERT_TRUST_MODE>(3), "", nullptr, nullptr, 0x4000, nullptr,
                             nullptr);
    if (result != 0) {
        abort();
    }
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        end = end == std::string::npos ? input.size() : end + 1;
        std::vector<char> line(input.begin() + static_cast<long>(start),
                               input.begin() + static_cast<long>(end));
        if (CHttpSessionCurl::CurlHeader(line.data(), 1, line.size(), &session) != line.size()) {
            abort();
        }
        start = end;
    }

    unsigned int status = 0;
    std::string raw;
    session.GetResponseHeaders(status, raw);
    if (raw != input) {
        abort();
    }
    // The needed length first, then the value itself (it may hold NULs).
    unsigned int length = 0;
    if (session.HttpQueryHeaders(status, HTTP_SESSION_QUERY_LOCATION, nullptr, &length, nullptr) ==
        HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER) {
        std::vector<char> value(length);
        if (session.HttpQueryHeaders(status, HTTP_SESSION_QUERY_LOCATION, value.data(), &length, nullptr) !=
            0) {
            abort();
        }
        if (length > 1 && (memchr(" \t\r\n", value[0], 4) != nullptr ||
                           memchr(" \t\r\n", value[length - 2], 4) != nullptr)) {
            abort();
        }
    }
    return 0;
}
