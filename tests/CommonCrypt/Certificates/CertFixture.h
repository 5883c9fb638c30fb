#pragma once
// Certificates for the tests of this directory, made by the openssl command
// in a private temporary directory, and openssl's own printouts of them as
// the expected values.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/IPAddr.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"
#include "support/TestPki.h"

namespace certtest {

inline X509Ptr LoadPem(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return X509Ptr(cert);
}

// A byte string as the certificate calls take it: its bytes and its length.
inline const unsigned char* U(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

inline unsigned int L(const std::string& s) { return static_cast<unsigned int>(s.size()); }

// A byte string as the calls that take a byte vector want it.
inline std::vector<unsigned char> ToBytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The collective store as AcquireStore hands it out.
typedef CInstanceSmartPtr<CCollectiveCertStore> CollectiveHolder;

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

// The certificates of make_pki.sh, made once for the whole test program.
class Pki {
public:
    // Removed with everything in it when the test program exits.
    static const std::string& Dir()
    {
        static ScopedTempDir dir;
        static const bool made = testsupport::MakePki("CommonCrypt/Certificates/make_pki.sh", dir.path());
        (void)made;
        return dir.path();
    }
    static std::string File(const std::string& name) { return Dir() + "/" + name; }
    static std::string Pem(const std::string& name) { return ReadFileBytes(File(name + ".pem")); }
    static X509Ptr Load(const std::string& name) { return LoadPem(Pem(name)); }
    static std::string Der(const std::string& name)
    {
        return Openssl({"x509", "-outform", "DER", "-in", File(name + ".pem")});
    }
};

// The one-line name form, as openssl prints it with the same flags.
inline std::string OpensslName(const std::string& name, const char* which)
{
    std::string out =
        Openssl({"x509", "-noout", which, "-nameopt",
                 "esc_2253,esc_ctrl,esc_msb,utf8,dump_unknown,dump_der,use_quote,sep_comma_plus_space", "-in",
                 Pki::File(name + ".pem")});
    size_t eq = out.find('=');
    std::string text = out.substr(eq + 1);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

inline std::string HexUpper(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0xF]);
    }
    return hex;
}

inline std::vector<std::string> ToVector(const std::list<std::string>& list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

// Splits openssl's one-line alternative-name printout into its kinds.
inline void SplitPrintout(std::string line, std::vector<std::string>& dns, std::vector<std::string>& email,
                          std::vector<std::string>& ip)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    size_t start = line.find_first_not_of(' ');
    line = line.substr(start);
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t end = line.find(", ", pos);
        std::string item = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (item.rfind("DNS:", 0) == 0) {
            dns.push_back(item.substr(4));
        } else if (item.rfind("email:", 0) == 0) {
            email.push_back(item.substr(6));
        } else if (item.rfind("IP Address:", 0) == 0) {
            ip.push_back(item.substr(11));
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 2;
    }
}

// The text CIPAddr makes from the address's bytes: openssl and CIPAddr
// spell IPv6 differently, so openssl's printout is compared as an address.
inline std::string Canonical(const std::string& text)
{
    unsigned char bytes[16];
    bool v6 = text.find(':') != std::string::npos;
    EXPECT_EQ(1, inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), bytes)) << text;
    long result = 0;
    CIPAddr address(result, bytes, v6 ? 16 : 4);
    EXPECT_EQ(0, result) << text;
    const char* canonical = address.getIPAddrStr();
    return canonical ? canonical : "";
}

// Key-usage bits by openssl's printed name.
inline unsigned long UsageBitsFromPrintout(const std::string& name)
{
    const struct {
        const char* text;
        unsigned long bit;
    } bits[] = {{"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20},
                {"Data Encipherment", 0x10}, {"Key Agreement", 0x08},   {"Certificate Sign", 0x04},
                {"CRL Sign", 0x02},          {"Encipher Only", 0x01},   {"Decipher Only", 0x8000}};
    std::string printout = PrintExtension(Pki::Pem(name), "keyUsage");
    unsigned long mask = 0;
    for (const auto& b : bits) {
        if (printout.find(b.text) != std::string::npos) {
            mask |= b.bit;
        }
    }
    return mask;
}

}  // namespace certtest
