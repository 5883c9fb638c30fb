/*
 * Holds one step of the enrollment dialogue, whether request or reply. The message type attribute
 * says which step it is, and that decides which of the other attributes a reader should look for.
 * Each setter adds one attribute and each getter reads one back, through base helpers chosen by
 * the kind of value: small enums, fixed-width numbers, strings or byte vectors. Constructors
 * report through result, which has to be 0 before the object is used.
 */
#include "Common/TLV/SCEPTlv.h"

#include "Common/Logging/AppLog.h"

namespace {

// The enum and byte readers log a failed read; the code is passed on.
long logRead(long rc)
{
    // Only a failure is logged, and the code comes back unchanged, so a getter can wrap its read
    // in this call and return the outcome directly.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::GetInfoByType", rc);
    }
    return rc;
}

}  // namespace

// A long has 4 bytes on some platforms, 64-bit Windows among them; there the build stops here
// instead of producing messages with a different width for these two attributes.
static_assert(sizeof(long) == 8, "status and expiry travel as 8 bytes");

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id) : CIPCTLV(result, id, MESSAGE_TYPE_AGENT_REQUEST)
{
    // Leave at once on a base failure, since the assignment below would replace its code, with 0
    // if the id is valid.
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, id, MESSAGE_TYPE_AGENT_REQUEST, pResponseCB)
{
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, MESSAGE_TYPE_AGENT_REQUEST, request)
{
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId) : CIPCTLV(result, frame)
{
    // Comparing with expectedId alone would not do: a frame with id 17 and an expectedId of 17
    // agree with each other, yet the first test refuses them.
    if (result == 0 && (getMessageId() != MESSAGE_ID_SCEP || getMessageId() != expectedId ||
                        getMessageType() != MESSAGE_TYPE_AGENT_REQUEST)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

SCEPTlv::~SCEPTlv() {}

long SCEPTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    // Unlike NotifyAgentTlv::validateMessageId, a wrong id is reported by the code alone and not
    // logged.
    return id == MESSAGE_ID_SCEP ? 0 : TLV_ERROR_BAD_PARAMETER;
}

long SCEPTlv::SetMessageType(SCEP_TLV_TYPE type)
{
    // The enum has unsigned short as its underlying type, so the cast loses nothing and the getter
    // can read straight into the enum.
    return addBasicValue(ATTR_MESSAGE_TYPE, static_cast<unsigned short>(type));
}

// Differs only in the first letter from the inherited getMessageType: this one reads attribute 1,
// the step of the dialogue, while the inherited one gives the type in the header that the
// receiving constructor checks.
long SCEPTlv::GetMessageType(SCEP_TLV_TYPE& type) const
{
    return logRead(getBasicValue(ATTR_MESSAGE_TYPE, type));
}

long SCEPTlv::SetMessageStatus(long status) { return addFixedValue(ATTR_MESSAGE_STATUS, status); }

// The fixed-width and string getters return their code without logRead, so a missing status leaves
// no log entry from this class.
long SCEPTlv::GetMessageStatus(long& status) const { return getFixedValue(ATTR_MESSAGE_STATUS, status); }

long SCEPTlv::SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type)
{
    return addBasicValue(ATTR_INFO_REQUEST_TYPE, static_cast<unsigned short>(type));
}

long SCEPTlv::GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const
{
    return logRead(getBasicValue(ATTR_INFO_REQUEST_TYPE, type));
}

long SCEPTlv::SetProfileName(const std::string& name) { return addString(ATTR_PROFILE_NAME, name); }

long SCEPTlv::GetProfileName(std::string& name) const { return getString(ATTR_PROFILE_NAME, name); }

long SCEPTlv::SetSGHost(const std::string& host) { return addString(ATTR_SG_HOST, host); }

long SCEPTlv::GetSGHost(std::string& host) const { return getString(ATTR_SG_HOST, host); }

long SCEPTlv::SetNotificationID(SCEP_NOTIFICATION_TYPE id)
{
    return addBasicValue(ATTR_NOTIFICATION_ID, static_cast<unsigned short>(id));
}

long SCEPTlv::GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const
{
    return logRead(getBasicValue(ATTR_NOTIFICATION_ID, id));
}

long SCEPTlv::SetDistName(const std::vector<unsigned char>& name) { return addVector(ATTR_DIST_NAME, name); }

long SCEPTlv::GetDistName(std::vector<unsigned char>& name) const
{
    return logRead(getVector(ATTR_DIST_NAME, name));
}

long SCEPTlv::SetCAPass(const std::string& password) { return addString(ATTR_CA_PASS, password); }

long SCEPTlv::GetCAPass(std::string& password) const { return getString(ATTR_CA_PASS, password); }

long SCEPTlv::SetP12Data(const std::vector<unsigned char>& data) { return addVector(ATTR_P12_DATA, data); }

long SCEPTlv::GetP12Data(std::vector<unsigned char>& data) const
{
    return logRead(getVector(ATTR_P12_DATA, data));
}

long SCEPTlv::SetP12Cookie(const std::string& cookie) { return addString(ATTR_P12_COOKIE, cookie); }

long SCEPTlv::GetP12Cookie(std::string& cookie) const { return getString(ATTR_P12_COOKIE, cookie); }

long SCEPTlv::SetCertThumbprint(const std::string& thumbprint)
{
    return addString(ATTR_CERT_THUMBPRINT, thumbprint);
}

long SCEPTlv::GetCertThumbprint(std::string& thumbprint) const
{
    return getString(ATTR_CERT_THUMBPRINT, thumbprint);
}

long SCEPTlv::SetCertExpiry(long days) { return addFixedValue(ATTR_CERT_EXPIRY, days); }

long SCEPTlv::GetCertExpiry(long& days) const { return getFixedValue(ATTR_CERT_EXPIRY, days); }

long SCEPTlv::SetCertAccessControl(int accessControl)
{
    return addFixedValue(ATTR_CERT_ACCESS_CONTROL, accessControl);
}

long SCEPTlv::GetCertAccessControl(int& accessControl) const
{
    return getFixedValue(ATTR_CERT_ACCESS_CONTROL, accessControl);
}
