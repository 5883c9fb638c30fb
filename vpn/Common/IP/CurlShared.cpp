#include "Common/IP/CurlShared.h"

#include <sys/socket.h>

#include <cctype>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureWipe.h"
#include "Platform/Descriptors.h"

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
    return Platform::OpenSocket(address->family, address->socktype, address->protocol);
}

namespace {

// The lines hold cookie values, the session cookie's among them.
void FreeWiped(curl_slist* cookies)
{
    for (curl_slist* item = cookies; item != nullptr; item = item->next) {
        SecureWipe(item->data, strlen(item->data));
    }
    curl_slist_free_all(cookies);
}

}  // namespace

bool SetCookiesAside(CURL* handle, curl_slist*& cookies)
{
    cookies = nullptr;
    CURLcode rc = curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &cookies);
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
    }
    if (rc != CURLE_OK) {
        APPLOG_DEBUG('E', "The cookie jar could not be set aside: %s", curl_easy_strerror(rc));
        FreeWiped(cookies);
        cookies = nullptr;
        return false;
    }
    return true;
}

void RestoreCookies(CURL* handle, curl_slist* cookies)
{
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
    for (curl_slist* item = cookies; item != nullptr; item = item->next) {
        CURLcode rc = curl_easy_setopt(handle, CURLOPT_COOKIELIST, item->data);
        if (rc != CURLE_OK) {
            APPLOG_DEBUG('E', "A cookie set aside could not be put back: %s", curl_easy_strerror(rc));
        }
    }
    FreeWiped(cookies);
}

}  // namespace curlshared
