// Links like the command-line program and makes only the library
// initialisations the API makes at every start: libcurl's global set-up,
// OpenSSL's with its error strings and the default provider, and the XML
// parser's. What is left of a command's memory above this program's is the
// API's own code and data.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

int main()
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        return 1;
    }
    OPENSSL_init_crypto(
        OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS,
        nullptr);
    OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, "default");
    if (provider == nullptr) {
        return 1;
    }
    xmlInitParser();
    // The sanitizer build's leak check would count a provider left loaded.
    OSSL_PROVIDER_unload(provider);
    curl_global_cleanup();
    return 0;
}
