#include "Common/IP/CurlShared.h"

#include <sys/socket.h>

#include <cctype>

#include "Common/Utility/IPAddr.h"

namespace curlshared {

bool IsAddressLiteral(const std::string& host)
{
    return CIPAddr::IsIPv6Address(host.c_str()) || CIPAddr::IsIPv4Address(host.c_str());
}

bool MayCarryCookie(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return lower.find("cookie") != std::string::npos || lower.find("gwpass") != std::string::npos;
}

curl_socket_t OpenSocketCloseOnExec(void*, curlsocktype, struct curl_sockaddr* address)
{
    if (address == nullptr) {
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace curlshared
