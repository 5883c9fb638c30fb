#pragma once
// The certificates of make_tls_pki.sh (a root, the gateway "gw.test" good,
// expired and from an unknown CA, RSA and EC client certificates), made
// once for the test program in a temporary directory.

#include <gtest/gtest.h>

#include <string>

#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"

namespace iptest {

inline std::string Pki(const std::string& name)
{
    static ScopedTempDir dir;
    static const bool made = [] {
        judge::Result r = judge::Run(
            {"bash", std::string(VPN_TEST_SOURCE_DIR) + "/Common/IP/make_tls_pki.sh", dir.path()}, "");
        EXPECT_EQ(0, r.exitStatus) << "make_tls_pki.sh";
        return true;
    }();
    (void)made;
    return dir.file(name);
}

}  // namespace iptest
