/*
 * Helpers around libcurl and OpenSSL that keep no state: each works on the handle, list or context
 * passed in. SetCookiesAside and RestoreCookies are a pair around one request: the first moves the
 * jar into a list the caller then owns, the second empties the jar, refills it from that list and
 * frees the list. ApplyTlsPolicy sets up a context step by step and stops at the first refusal,
 * except in its last step.
 */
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
    // Matched in lower case anywhere in the text, so "Set-Cookie: a=b" is caught through "cookie".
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
    // Wiped before the list is freed: the length is read from the text itself, and the memory is
    // gone afterwards.
    for (curl_slist* item = cookies; item != nullptr; item = item->next) {
        SecureWipe(item->data, strlen(item->data));
    }
    curl_slist_free_all(cookies);
}

using WipedCookies = std::unique_ptr<curl_slist, FreeWith<FreeWiped>>;

}  // namespace

bool AppendToList(CurlList& list, const char* line)
{
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) {
        // A failed append leaves the old list intact, and list still owns it.
        return false;
    }
    // The same head unless the list was empty: let go of it before taking it
    // back, or reset would free it.
    list.release();
    list.reset(grown);
    return true;
}

bool SetCookiesAside(CURL* handle, curl_slist*& cookies)
{
    cookies = nullptr;
    curl_slist* found = nullptr;
    CURLcode rc = curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &found);
    // Owned from here on, so a failure below wipes and frees the copied lines.
    WipedCookies held(found);
    // The jar is emptied only once its contents have been read; the other order would lose the
    // cookies.
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
    }
    if (rc != CURLE_OK) {
        APPLOG_DEBUG('E', "The cookie jar could not be set aside: %s", curl_easy_strerror(rc));
        return false;
    }
    cookies = held.release();  // the caller hands it back to RestoreCookies
    return true;
}

void RestoreCookies(CURL* handle, curl_slist* cookies)
{
    WipedCookies held(cookies);
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
    for (curl_slist* item = cookies; item != nullptr; item = item->next) {
        CURLcode rc = curl_easy_setopt(handle, CURLOPT_COOKIELIST, item->data);
        // A refused line is logged and the rest still go in. The log gives the error, not the
        // line, which holds a cookie value.
        if (rc != CURLE_OK) {
            APPLOG_DEBUG('E', "A cookie set aside could not be put back: %s", curl_easy_strerror(rc));
        }
    }
}

// The extern declaration in the header gives this array external linkage; a const array is
// otherwise local to its file. OpenSSL reads the order as preference, and a name after "!" stays
// out for good.
const char kTlsCipherList[] =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-"
    "SHA384:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-SHA256:AES256-GCM-SHA384:AES256-SHA256:AES256-SHA:ECDHE-"
    "RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:AES128-GCM-SHA256:AES128-SHA256:"
    "AES128-SHA:!ECDHE-RSA-CHACHA20-POLY1305:!ECDHE-ECDSA-CHACHA20-POLY1305:!ECDHE-ECDSA-AES256-SHA:!ECDHE-"
    "RSA-AES256-SHA:!DHE-RSA-AES256-SHA:!ECDHE-ECDSA-AES128-SHA:!ECDHE-RSA-AES128-SHA";

CURLcode ApplyTlsPolicy(SSL_CTX* ctx, const TlsVersionRefusal& refusal)
{
    // The method first: setting it resets the cipher lists.
    if (SSL_CTX_set_ssl_version(ctx, TLS_client_method()) != 1) {
        return CURLE_SSL_CIPHER;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_ALL);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        APPLOG_DEBUG('E', "%s", refusal.minimumText);
        return refusal.code;
    }
    if (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) {
        APPLOG_DEBUG('E', "%s", refusal.maximumText);
        return refusal.code;
    }
    if (SSL_CTX_set_cipher_list(ctx, kTlsCipherList) != 1) {
        return CURLE_SSL_CIPHER;
    }
    // Not fatal: these suites serve TLS 1.3 only, which the cap set above already rules out.
    if (SSL_CTX_set_ciphersuites(ctx, "") != 1) {
        APPLOG_DEBUG('I', "Failed to set ciphersuite list");
    }
    return CURLE_OK;
}

}  // namespace curlshared
