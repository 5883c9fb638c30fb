#pragma once
// The gateway's "config-auth" documents as the client reads them. Only the
// masking of session secrets in a reply text lives here so far.

#include <string>

class AggAuth {
public:
    // A copy of the reply with the text of the first "session-token" and the
    // first "session-id" element replaced by "****". Only the exact opening
    // tags count: an element with attributes or a self-closing one is left.
    static std::string Mask(const std::string& reply);
};
