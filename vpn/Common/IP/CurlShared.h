#pragma once
// What the gateway transport and the probe session, each with its own
// libcurl handle, judge alike: literal addresses and libcurl's own texts.

#include <string>

namespace curlshared {

// An IPv4 or IPv6 literal needs no name pinning.
bool IsAddressLiteral(const std::string& host);

// libcurl's informational texts name every cookie it stores or sends, the
// session cookie among them: such lines are never logged.
bool MayCarryCookie(const std::string& text);

}  // namespace curlshared
