#pragma once
// The last VPN error the API reports to its client: a number, 0 for none.
// The connection manager sets it; a client's certificate error (the
// certificate object's code, such as 402 expired or 403 not yet valid) is
// passed through as it is.

#include <cstdint>

enum VPNError : uint32_t
{
    VPNERROR_NONE = 0,
    // The gateway refused the credentials in a way the client may retry.
    VPNERROR_AUTHENTICATION = 101,
    // The client certificate could not be used.
    VPNERROR_CLIENT_CERT = 400,
    // No client certificate was available.
    VPNERROR_NO_CLIENT_CERT = 401
};
