#pragma once
// Helpers for the SCEP library's tests: ownership of the library's texts,
// PEM and DER forms of OpenSSL objects, the openssl command as a judge and
// one RSA key shared by the tests of a program (keys are slow to make).

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CommonCrypt/SCEP/libscep/scep.h"
#include "support/ExternalTool.h"

namespace sceptest {

// Takes a text the library handed out and releases it.
inline std::string Take(char* text)
{
    std::string copy = text != nullptr ? text : "";
    free(text);
    return copy;
}

inline std::string Openssl(const std::vector<std::string>& args, const std::string& input = "",
                           int expectedStatus = 0)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    judge::Result r = judge::Run(argv, input);
    EXPECT_EQ(expectedStatus, r.exitStatus) << args[0];
    return r.out;
}

template <typename T, int (*Write)(BIO*, const T*)>
std::string ToPemWith(T* object)
{
    BIO* bio = BIO_new(BIO_s_mem());
    Write(bio, object);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

inline std::string ToPem(X509_REQ* request) { return ToPemWith<X509_REQ, PEM_write_bio_X509_REQ>(request); }
inline std::string ToPem(X509* cert) { return ToPemWith<X509, PEM_write_bio_X509>(cert); }

inline std::string NameText(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

// A 2048-bit RSA key made once per test program; owned here.
inline EVP_PKEY* SharedKey()
{
    static EVP_PKEY* key = rsa_keypair_new(2048);
    return key;
}

}  // namespace sceptest
