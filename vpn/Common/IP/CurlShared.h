#pragma once
// What the gateway transport and the probe session, each with its own
// libcurl handle, judge alike: literal addresses and libcurl's own texts.

#include <curl/curl.h>

#include <string>

namespace curlshared {

// An IPv4 or IPv6 literal needs no name pinning.
bool IsAddressLiteral(const std::string& host);

// libcurl's informational texts name every cookie it stores or sends, the
// session cookie among them: such lines are never logged.
bool MayCarryCookie(const std::string& text);

// libcurl's CURLOPT_OPENSOCKETFUNCTION: every socket is opened close-on-exec,
// so that no program the client launches inherits a connection to the
// gateway or a proxy.
curl_socket_t OpenSocketCloseOnExec(void* unused, curlsocktype purpose, struct curl_sockaddr* address);

// For a request that must go without the handle's cookie jar (one to
// another origin than the cookies' own): takes every cookie out of the jar
// into cookies, as libcurl's cookie-file lines (null when there are none).
// False, with the jar untouched or emptied, when libcurl refuses: the
// request must then not be sent.
bool SetCookiesAside(CURL* handle, curl_slist*& cookies);
// Empties the jar, so whatever the other origin set goes too, and puts the
// cookies set aside back. Frees the list, each text wiped first.
void RestoreCookies(CURL* handle, curl_slist* cookies);

}  // namespace curlshared
