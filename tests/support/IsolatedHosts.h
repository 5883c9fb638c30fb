#pragma once
// Options for testns::RunIsolated whose only name table is the given hosts
// text (no resolver, loopback up).

#include "support/Namespace.h"

namespace testns {

Options IsolatedHosts(const char* hosts);

}  // namespace testns
