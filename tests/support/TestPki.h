#pragma once
// Test certificate sets, each made by one script of tests/ (key generation
// is most of a certificate test's time). A ctest run makes every set once,
// ahead of the tests (the test_pki fixture, which names the folder through
// VPN_TEST_PKI_DIR), and each test program copies the set it needs; a
// program run by hand makes its own.

#include <string>

namespace testsupport {

// Fills the empty folder `into` with the set that `script` (a path relative
// to tests/, e.g. "Common/IP/make_tls_pki.sh") makes. false, with a test
// failure recorded, when the set cannot be had.
bool MakePki(const std::string& script, const std::string& into);

}  // namespace testsupport
