#pragma once
// Certificates for the tests of this directory, made by the openssl command
// in a private temporary directory, and openssl's own printouts of them as
// the expected values.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"

namespace certtest {

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

inline X509Ptr LoadPem(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return X509Ptr(cert);
}

// Runs openssl with the arguments; fails the test when it does not exit 0.
inline std::string Openssl(const std::vector<std::string>& args, const std::string& input = "")
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    judge::Result r = judge::Run(argv, input);
    EXPECT_EQ(0, r.exitStatus) << argv[1];
    return r.out;
}

// A self-signed P-256 certificate with the subject and the extension lines
// (each as for -addext); its PEM text. The key stays in dir.
inline std::string MakeSelfSigned(const ScopedTempDir& dir, const std::string& name,
                                  const std::string& subject, const std::vector<std::string>& extensions)
{
    std::vector<std::string> args = {"req",
                                     "-x509",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:P-256",
                                     "-nodes",
                                     "-keyout",
                                     dir.file(name + ".key"),
                                     "-out",
                                     dir.file(name + ".pem"),
                                     "-subj",
                                     subject,
                                     "-days",
                                     "30"};
    for (const std::string& ext : extensions) {
        args.push_back("-addext");
        args.push_back(ext);
    }
    Openssl(args);
    return ReadFileBytes(dir.file(name + ".pem"));
}

// openssl's printout of one extension's value lines (no header line).
inline std::string PrintExtension(const std::string& pem, const std::string& extension)
{
    std::string out = Openssl({"x509", "-noout", "-ext", extension}, pem);
    size_t eol = out.find('\n');
    return eol == std::string::npos ? std::string() : out.substr(eol + 1);
}

}  // namespace certtest
