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
#include "support/ScopedTempDir.h"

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

inline X509* LoadPem(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

inline EVP_PKEY* LoadKey(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Makes name.pem and name.key in dir with openssl: a certificate with the
// subject, issued by issuer (its .pem and .key in dir; empty for a
// self-signed one), a CA or not, with the keyUsage text (empty for none).
// RSA keys when rsa, else P-256 (faster) for tests that never encrypt.
inline X509* MakeCert(const ScopedTempDir& dir, const std::string& name, const std::string& subject,
                      const std::string& issuer, bool ca, const std::string& keyUsage, bool rsa = false)
{
    std::vector<std::string> args = {"req",
                                     "-x509",
                                     "-nodes",
                                     "-keyout",
                                     dir.file(name + ".key"),
                                     "-out",
                                     dir.file(name + ".pem"),
                                     "-subj",
                                     subject,
                                     "-days",
                                     "30",
                                     "-addext",
                                     ca ? "basicConstraints=critical,CA:TRUE" : "basicConstraints=CA:FALSE"};
    if (rsa) {
        args.insert(args.end(), {"-newkey", "rsa:2048"});
    } else {
        args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    }
    if (!keyUsage.empty()) {
        args.insert(args.end(), {"-addext", "keyUsage=" + keyUsage});
    }
    if (!issuer.empty()) {
        args.insert(args.end(), {"-CA", dir.file(issuer + ".pem"), "-CAkey", dir.file(issuer + ".key")});
    }
    Openssl(args);
    return LoadPem(ReadFileBytes(dir.file(name + ".pem")));
}

}  // namespace sceptest
