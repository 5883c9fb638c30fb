#pragma once
// The certificates of make_tls_pki.sh (a root, the gateway "gw.test" good,
// expired and from an unknown CA, RSA and EC client certificates), made
// once for the test program in a temporary directory.

#include <string>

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

}  // namespace iptest
