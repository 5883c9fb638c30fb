#pragma once
// The certificates of make_tls_pki.sh (a root, the gateway "gw.test" good,
// expired and from an unknown CA, RSA and EC client certificates), made
// once for the test program in a temporary directory.

#include <string>

#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"
#include "support/TestPki.h"

namespace iptest {

inline std::string Pki(const std::string& name)
{
    static ScopedTempDir dir;
    static const bool made = testsupport::MakePki("Common/IP/make_tls_pki.sh", dir.path());
    (void)made;
    return dir.file(name);
}

// The RSA client certificate and its key made into PKCS#12 under password
// by openssl, as an enrollment's authority might deliver them; empty when
// openssl failed.
inline std::string ClientBundle(const std::string& password)
{
    ScopedTempDir dir;
    const judge::Result made = judge::Run({"openssl", "pkcs12", "-export", "-in", Pki("rsaclient.pem"), "-inkey",
                                           Pki("rsaclient.key"), "-passout", "pass:" + password, "-out",
                                           dir.file("p12")},
                                          "");
    return made.exitStatus == 0 ? ReadFileBytes(dir.file("p12")) : std::string();
}

}  // namespace iptest
