/*
 * Builds and reads the message that settles which message types a link carries. The sending
 * constructor adds the bitmap at once, so a message built without error already holds it; the
 * setters then append the optional attributes and return their own codes. The receiving
 * constructor tests id and type, after which the getters look values up. A setter and its getter
 * share one encoding and must change together.
 */
#include "Common/TLV/MessageTypeBitmapTlv.h"

#include "Common/Logging/AppLog.h"

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& result, const unsigned int& bitmap)
    : CIPCTLV(result, MESSAGE_ID_MESSAGE_TYPE_BITMAP, MESSAGE_TYPE_LINK_CONTROL)
{
    // Going on would replace the base's error with the result of the add.
    if (result != 0) {
        return;
    }
    // Bit n stands for type n: asking for types 4 and 5 gives 0x10 + 0x20 = 0x30.
    result = addFixedValue(ATTR_MESSAGE_TYPE_BITMAP, bitmap);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", result);
    }
}

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // Id 0 is the valid id here, so only result can tell whether the base succeeded.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_MESSAGE_TYPE_BITMAP || getMessageType() != MESSAGE_TYPE_LINK_CONTROL)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CMessageTypeBitmapTlv::~CMessageTypeBitmapTlv() {}

long CMessageTypeBitmapTlv::GetMessageTypeBitmap(unsigned int& bitmap) const
{
    return getFixedValue(ATTR_MESSAGE_TYPE_BITMAP, bitmap);
}

long CMessageTypeBitmapTlv::SetApplicationName(const std::string& name)
{
    return addString(ATTR_APPLICATION_NAME, name);
}

// With this overload a C string reaches addCStringValue directly, without a std::string being
// built from the pointer first, which a null pointer would not allow.
long CMessageTypeBitmapTlv::SetApplicationName(const char* name)
{
    return addCStringValue(ATTR_APPLICATION_NAME, name);
}

long CMessageTypeBitmapTlv::GetApplicationName(std::string& name) const
{
    return getString(ATTR_APPLICATION_NAME, name);
}

long CMessageTypeBitmapTlv::SetNotificationFlag(bool flag)
{
    return addBasicFlag(ATTR_NOTIFICATION_FLAG, flag);
}

long CMessageTypeBitmapTlv::GetNotificationFlag(bool& flag) const
{
    return getBasicFlag(ATTR_NOTIFICATION_FLAG, flag);
}

long CMessageTypeBitmapTlv::SetPID(const int& pid) { return addFixedValue(ATTR_PID, pid); }

long CMessageTypeBitmapTlv::GetPID(int& pid) const { return getFixedValue(ATTR_PID, pid); }

long CMessageTypeBitmapTlv::SetAppOperatingMode(unsigned int mode)
{
    return addFixedValue(ATTR_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::GetAppOperatingMode(unsigned int& mode) const
{
    return getFixedValue(ATTR_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::SetActiveClientPolicy(unsigned int policy)
{
    return addFixedValue(ATTR_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::GetActiveClientPolicy(unsigned int& policy) const
{
    return getFixedValue(ATTR_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::SetNumSameAppRegistration(unsigned int count)
{
    return addFixedValue(ATTR_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::GetNumSameAppRegistration(unsigned int& count) const
{
    return getFixedValue(ATTR_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::SetToken(const std::string& token) { return addString(ATTR_TOKEN, token); }

long CMessageTypeBitmapTlv::SetToken(const char* token) { return addCStringValue(ATTR_TOKEN, token); }

long CMessageTypeBitmapTlv::GetToken(std::string& token) const { return getString(ATTR_TOKEN, token); }
