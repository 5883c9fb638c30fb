#pragma once
// Message-type negotiation (id 0, type 5). At link set-up the connecting
// side sends the bitmap of the types it wants to receive (bit n for type n),
// its application name, process id and operating mode; the accepting side
// answers with the same id carrying the granted bitmap, its name, a
// notification flag, the active client policy and the number of
// registrations of the same application.

#include <string>

#include "Common/TLV/IPCTLV.h"

class CMessageTypeBitmapTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_MESSAGE_TYPE_BITMAP = 1,  // 4 bytes, unsigned
        ATTR_APPLICATION_NAME = 2,  // string
        ATTR_NOTIFICATION_FLAG = 3,  // basic flag
        ATTR_PID = 4,  // 4 bytes, signed
        ATTR_APP_OPERATING_MODE = 5,  // 4 bytes, unsigned
        ATTR_ACTIVE_CLIENT_POLICY = 6,  // 4 bytes, unsigned
        ATTR_NUM_SAME_APP_REGISTRATION = 7,  // 4 bytes, unsigned
        ATTR_TOKEN = 8  // string
    };

    // The message to send, carrying the bitmap as attribute 1.
    CMessageTypeBitmapTlv(long& result, const unsigned int& bitmap);
    // Accepted: id 0, type 5.
    CMessageTypeBitmapTlv(long& result, const CIpcMessage& frame);
    ~CMessageTypeBitmapTlv() override;

    long GetMessageTypeBitmap(unsigned int& bitmap) const;

    long SetApplicationName(const std::string& name);
    long SetApplicationName(const char* name);
    long GetApplicationName(std::string& name) const;

    // Clear in the direct answer to a request; set when the accepting side
    // tells a registered client that the negotiation changed.
    long SetNotificationFlag(bool flag);
    long GetNotificationFlag(bool& flag) const;

    long SetPID(const int& pid);
    long GetPID(int& pid) const;

    long SetAppOperatingMode(unsigned int mode);
    long GetAppOperatingMode(unsigned int& mode) const;

    long SetActiveClientPolicy(unsigned int policy);
    long GetActiveClientPolicy(unsigned int& policy) const;

    long SetNumSameAppRegistration(unsigned int count);
    long GetNumSameAppRegistration(unsigned int& count) const;

    long SetToken(const std::string& token);
    long SetToken(const char* token);
    long GetToken(std::string& token) const;
};
