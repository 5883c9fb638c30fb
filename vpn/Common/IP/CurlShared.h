#pragma once
// What the gateway transport and the probe session, each with its own
// libcurl handle, judge alike: literal addresses, libcurl's own texts and
// the TLS they speak.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "Common/Utility/FreeWith.h"

namespace curlshared {

// A libcurl easy handle.
using CurlHandle = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
// A libcurl text list (headers, resolve entries) owned by its handle's owner.
using CurlList = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;
// A text libcurl made for the caller (an escaped URL part).
using CurlText = std::unique_ptr<char, FreeWith<curl_free>>;
// Appends a copy of line to list; false, with the list unchanged, when
// libcurl cannot.
bool AppendToList(CurlList& list, const char* line);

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

// One TLS policy for both handles: TLS 1.2 only (the floor raised from 1.0,
// the cap where the gateway and our PKCS#1 v1.5 client signing need it),
// the fixed cipher list below (no ChaCha20, no TLS 1.3 suites) and no
// session tickets, so that no TLS session is resumed.

// CURLOPT_SSLVERSION of both handles.
constexpr long kTlsVersionRange = CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2;
// The cipher list handed to OpenSSL, exactly as the gateway expects it.
extern const char kTlsCipherList[];

// A refused protocol version is reported in each client's own words and
// libcurl code.
struct TlsVersionRefusal {
    const char* minimumText;
    const char* maximumText;
    CURLcode code;
};

// Applies the policy, with OpenSSL's interoperability work-arounds
// (SSL_OP_ALL, as libcurl sets them too), to a context libcurl hands to
// CURLOPT_SSL_CTX_FUNCTION; the caller's verification and client-certificate
// callbacks are its own and left alone. CURLE_OK, or the code that ends the
// handshake: a refused method or cipher list gives CURLE_SSL_CIPHER, a
// refused version refusal.code.
CURLcode ApplyTlsPolicy(SSL_CTX* ctx, const TlsVersionRefusal& refusal);

}  // namespace curlshared
