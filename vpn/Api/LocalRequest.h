#pragma once
// A request the connection manager serves itself while the gateway dialogue
// waits: a certificate enrollment with the gateway's certificate authority
// or a certificate password. Held by the connection manager, one at a time.

#include <cstdint>
#include <string>

#include "Common/Utility/SecureString.h"

class LocalRequest {
public:
    enum RequestType : uint32_t
    {
        // Enrollment with the gateway's certificate authority.
        REQUEST_CERT_ENROLL = 0,
        // The password of a certificate to import.
        REQUEST_CERT_PASSWORD = 2
    };
    enum RequestStatus : uint32_t
    {
        // A certificate password prompt has been shown for it.
        STATUS_PROMPTED = 0,
        // Nothing asked of the user yet.
        STATUS_NEW = 1
    };

    explicit LocalRequest(RequestType type);
    virtual ~LocalRequest();
    LocalRequest(const LocalRequest&) = delete;
    LocalRequest& operator=(const LocalRequest&) = delete;

    uint32_t status;
    RequestType type;
    // The PKCS#12 certificate the gateway delivered; not owned.
    const unsigned char* certificateData;
    uint32_t certificateDataLength;
    // The user's answers; wiped when released.
    SecureString<std::string> certificatePassword;
    SecureString<std::string> storePassword;
};
