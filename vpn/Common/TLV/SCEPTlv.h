#pragma once
// Certificate-enrollment dialogue (id 27, type 12) between the agent and the
// API's enrollment code: the agent asks for a status display, for
// enrollment data, for a certificate import or a deletion; the API answers
// with a reply addressed by the request's response info.
//
// attr 1   basic value        SCEP_TLV_TYPE
// attr 2   8 bytes, signed    result code of the API's handling (replies)
// attr 3   basic value        SCEP_INFO_REQUEST_TYPE
// attr 4   string             profile whose enrollment settings apply
// attr 5   string             secure gateway host
// attr 6   basic value        SCEP_NOTIFICATION_TYPE
// attr 7   bytes              subject distinguished name, DER
// attr 8   string             the authority's challenge password
// attr 9   bytes              enrolled certificate and key, PKCS#12
// attr 10  string             cookie that goes with the PKCS#12 data
// attr 11  string             thumbprint of the certificate concerned
// attr 12  8 bytes, signed    days until that certificate expires
// attr 13  4 bytes, signed    access control for the imported certificate

#include <string>
#include <vector>

#include "Common/TLV/IPCTLV.h"

// Kind of enrollment message; the enrollment code refuses other values.
enum SCEP_TLV_TYPE : unsigned short
{
    SCEP_TLV_TYPE_DISPLAY_STATUS = 1,  // request carries attribute 6
    SCEP_TLV_TYPE_INFO_REQUEST = 2,  // also the kind of most replies
    SCEP_TLV_TYPE_IMPORT_CERT = 3,
    SCEP_TLV_TYPE_DELETE_CERT = 5
};

enum SCEP_INFO_REQUEST_TYPE : unsigned short
{
    SCEP_INFO_REQUEST_ENROLLMENT_DATA = 1,  // distinguished name and challenge password
    SCEP_INFO_REQUEST_CERT_EXPIRY = 2  // of the certificate named by attribute 11
};

enum SCEP_NOTIFICATION_TYPE : unsigned short
{
    SCEP_NOTIFICATION_ENROLLMENT_STARTING = 1,
    SCEP_NOTIFICATION_REQUEST_FORWARDED = 2,
    SCEP_NOTIFICATION_APPROVAL_REQUIRED = 3,  // the request failed
    SCEP_NOTIFICATION_ENROLLMENT_SUCCEEDED = 4,
    SCEP_NOTIFICATION_ENROLLMENT_FAILED = 5,
    SCEP_NOTIFICATION_DISCONNECT = 6
};

class SCEPTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_MESSAGE_TYPE = 1,
        ATTR_MESSAGE_STATUS = 2,
        ATTR_INFO_REQUEST_TYPE = 3,
        ATTR_PROFILE_NAME = 4,
        ATTR_SG_HOST = 5,
        ATTR_NOTIFICATION_ID = 6,
        ATTR_DIST_NAME = 7,
        ATTR_CA_PASS = 8,
        ATTR_P12_DATA = 9,
        ATTR_P12_COOKIE = 10,
        ATTR_CERT_THUMBPRINT = 11,
        ATTR_CERT_EXPIRY = 12,
        ATTR_CERT_ACCESS_CONTROL = 13
    };

    SCEPTlv(long& result, IPC_MESSAGE_ID id);
    SCEPTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB);
    SCEPTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Accepted: header id 27, equal to expectedId, and type 12.
    SCEPTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId);
    ~SCEPTlv() override;

    // 0 for 27; TLV_ERROR_BAD_PARAMETER otherwise.
    static long validateMessageId(IPC_MESSAGE_ID id);

    // The three basic getters log a failed read and leave the output as it
    // was.
    long SetMessageType(SCEP_TLV_TYPE type);
    using CIPCTLV::getMessageType;
    long GetMessageType(SCEP_TLV_TYPE& type) const;
    long SetMessageStatus(long status);
    long GetMessageStatus(long& status) const;
    long SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type);
    long GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const;
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;
    long SetSGHost(const std::string& host);
    long GetSGHost(std::string& host) const;
    long SetNotificationID(SCEP_NOTIFICATION_TYPE id);
    long GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const;
    // 65536 bytes or more give TLV_ERROR_MAX_VALUE_LEN_EXCEEDED; an empty
    // vector adds an empty attribute.
    long SetDistName(const std::vector<unsigned char>& name);
    long GetDistName(std::vector<unsigned char>& name) const;
    long SetCAPass(const std::string& password);
    long GetCAPass(std::string& password) const;
    long SetP12Data(const std::vector<unsigned char>& data);
    long GetP12Data(std::vector<unsigned char>& data) const;
    long SetP12Cookie(const std::string& cookie);
    long GetP12Cookie(std::string& cookie) const;
    long SetCertThumbprint(const std::string& thumbprint);
    long GetCertThumbprint(std::string& thumbprint) const;
    long SetCertExpiry(long days);
    long GetCertExpiry(long& days) const;
    long SetCertAccessControl(int accessControl);
    long GetCertAccessControl(int& accessControl) const;
};
