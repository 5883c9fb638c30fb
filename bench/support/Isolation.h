#pragma once
// Private namespaces for the benchmarks that use the fixed agent and gateway
// ports or run the command-line program. Need root; a failure says what
// failed on standard error.

#include <string>

namespace benchpair {

// A private network namespace whose loopback is up.
bool IsolateNetwork();

// A private network namespace with loopback up and a private mount
// namespace with scratch file systems over the install root's parent (/opt)
// and the home directory, which is returned (and set as HOME).
bool IsolateProgramRun(std::string& home);

}  // namespace benchpair
