#pragma once
// The agent's user-authentication requests during tunnel authentication and
// the API's answers (id 24, type 12): seven kinds of exchange, told apart
// by attribute 0. For each kind the class builds and reads the request, the
// response and, where the kind has one, the failure response. Every value,
// the 16-bit ones included, is encrypted through the message's IDataCrypt;
// a message without an encryptor is refused at construction.
//
// kind                      request            response              failure
// 1 AggAuth                 1                  1 [22] [25] [18]      17
// 2 EapCredentials          2 3 4 5            3 4                   -
// 3 CertThumbprint          24                 22                    17
// 4 CertSigning             22 7 9 8           9 22                  17
// 5 AuthComplete            10 11 [12] 13 14   17                    -
//                           19 20 23, or 19 20
// 6 ServerCert              21 22              17                    -
// 7 AggAuthCertThumbprint   (kind only)        25                    17
//
// Encodings before encryption: string = bytes and a NUL; u16 = 2 bytes;
// u32 = 4 bytes; long = 8 bytes; bool = 1 byte; block = a serialised
// certificate-info block.
// attr 0       u16     USERAUTHTYPE (first in a built message)
// attr 1       string  the aggregate-authentication document
// attr 2-5     string  EAP prompt message, identity, password, password to confirm
// attr 7       u32     store of the certificate to sign with
// attr 8       u32     hash algorithm
// attr 9       bytes   the hash to sign (request) or the signature (response)
// attr 10, 11  string  authentication token, id
// attr 12      bytes   authentication data, sent only when not empty
// attr 13, 14  string  profile URI, profile hash
// attr 15      bytes   a certificate, DER
// attr 17      long    result code of a response
// attr 18      bool    the user's answer to the banner
// attr 19-21   string  gateway primary / secondary address, certificate's server
// attr 22      block   certificate info (thumbprint, store, PKCS#7)
// attr 23      string  banner text
// attr 24      u16     USER_AUTH_METHOD the certificate is for
// attr 25      block   certificate info of the aggregate-authentication certificate
// (attributes 6 and 16 are not used)

#include <string>
#include <vector>

#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/SharedEnums.h"

enum USERAUTHTYPE : unsigned short
{
    USERAUTHTYPE_AGG_AUTH = 1,
    USERAUTHTYPE_EAP_CREDENTIALS = 2,
    USERAUTHTYPE_CERT_THUMBPRINT = 3,
    USERAUTHTYPE_CERT_SIGNING = 4,
    USERAUTHTYPE_AUTH_COMPLETE = 5,
    USERAUTHTYPE_SERVER_CERT = 6,
    USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT = 7
};

class UserAuthenticationTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_USER_AUTH_TYPE = 0,
        ATTR_AGG_AUTH_MESSAGE = 1,
        ATTR_CREDENTIALS_MESSAGE = 2,
        ATTR_CREDENTIALS_IDENTITY = 3,
        ATTR_CREDENTIALS_PASSWORD = 4,
        ATTR_CREDENTIALS_VERIFY_PASSWORD = 5,
        ATTR_CERT_STORE_TYPE = 7,
        ATTR_HASH_ALG = 8,
        ATTR_HASH_DATA = 9,
        ATTR_AUTH_TOKEN = 10,
        ATTR_AUTH_ID = 11,
        ATTR_AUTH_DATA = 12,
        ATTR_PROFILE_URI = 13,
        ATTR_PROFILE_HASH = 14,
        ATTR_CERT_DER = 15,
        ATTR_STATUS_CODE = 17,
        ATTR_USER_ACCEPTED_BANNER_RESULT = 18,
        ATTR_PRIMARY_SG_IP_ADDRESS = 19,
        ATTR_SECONDARY_SG_IP_ADDRESS = 20,
        ATTR_CERT_SERVER_ADDRESS = 21,
        ATTR_CERTIFICATE_INFO = 22,
        ATTR_BANNER = 23,
        ATTR_CERT_TYPE = 24,
        ATTR_AGG_AUTH_CERTIFICATE_INFO = 25
    };

    // Each needs an encryptor factory (CDataCrypt::CreateDataCrypt): a null
    // one gives TLV_ERROR_BAD_PARAMETER. Base failures are logged.
    UserAuthenticationTlv(long& result, IIpcResponseCB* pResponseCB, DataCryptFactory pfCreateDataCrypt);
    UserAuthenticationTlv(long& result, const CIpcResponseInfo& request, DataCryptFactory pfCreateDataCrypt);
    // Any id and type is accepted.
    UserAuthenticationTlv(long& result, const CIpcMessage& frame, DataCryptFactory pfCreateDataCrypt);
    ~UserAuthenticationTlv() override;

    // Kind. The tests answer true only for their own kind; a read failure is
    // logged and answers false.
    long SetTypeAsAggAuth();
    long SetTypeAsEapCredentials();
    long SetTypeAsCertThumbprint();
    long SetTypeAsCertSigning();
    long SetTypeAsAuthComplete();
    long SetTypeAsServerCert();
    long SetTypeAsAggAuthCertThumbprint();
    bool IsTypeAggAuth() const;
    bool IsTypeEapCredentials() const;
    bool IsTypeCertThumbprint() const;
    bool IsTypeCertSigning() const;
    bool IsTypeAuthComplete() const;
    bool IsTypeServerCert() const;
    bool IsTypeAggAuthCertThumbprint() const;

    // Builders empty the message, append the kind, then the kind's
    // attributes in table order, and stop at the first failure (logged).
    // Readers check the kind (a wrong or unreadable kind gives
    // TLV_ERROR_UNKNOWN, TLV_ERROR_UNEXPECTED for GetCertThumbprintRequest)
    // and read the attributes in order; an absent required attribute gives
    // TLV_ERROR_NO_ATTRIBUTE. Failures are logged.

    // 1 AggAuth
    long SetAggAuthRequest(const std::string& message);
    long GetAggAuthRequest(std::string& message) const;
    // An empty-thumbprint block goes to 22 with certificate, to 25 with
    // aggAuthCertificate; attribute 18 (byte 0) only when the banner was
    // declined.
    long SetAggAuthResponse(const std::string& message, bool certificate, bool bannerAccepted,
                            bool aggAuthCertificate);
    // The flags start false; bannerAccepted is true when 18 is absent.
    long GetAggAuthResponse(std::string& message, bool& certificate, bool& bannerAccepted,
                            bool& aggAuthCertificate) const;
    long SetAggAuthFailureResponse(long status);
    long GetAggAuthFailureResponse(long& status) const;

    // 2 EapCredentials
    long SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                  const std::string& password, const std::string& verifyPassword);
    long GetEapCredentialsRequest(std::string& message, std::string& identity, std::string& password,
                                  std::string& verifyPassword) const;
    long SetEapCredentialsResponse(const std::string& identity, const std::string& password);
    long GetEapCredentialsResponse(std::string& identity, std::string& password) const;

    // 3 CertThumbprint
    long SetCertThumbprintRequest(USER_AUTH_METHOD method);
    // method is set to 0 first.
    long GetCertThumbprintRequest(USER_AUTH_METHOD& method) const;
    long SetCertThumbprintResponse(const CCertificateInfoTlv& info);
    long GetCertThumbprintResponse(CCertificateInfoTlv& info) const;
    long SetCertThumbprintFailureResponse(long status);
    long GetCertThumbprintFailureResponse(long& status) const;

    // 4 CertSigning
    long SetCertSigningRequest(const std::string& thumbprint, unsigned int certStoreType,
                               const std::vector<unsigned char>& hashData, unsigned int hashAlg);
    long GetCertSigningRequest(std::string& thumbprint, unsigned int& certStoreType,
                               std::vector<unsigned char>& hashData, unsigned int& hashAlg) const;
    long SetCertSigningResponse(const std::vector<unsigned char>& signature, const CCertificateInfoTlv& info);
    long GetCertSigningResponse(std::vector<unsigned char>& signature, CCertificateInfoTlv& info) const;
    long SetCertSigningFailureResponse(long status);
    long GetCertSigningFailureResponse(long& status) const;

    // 5 AuthComplete; attribute 12 is sent only when authData is not empty
    // and may be absent when read.
    long SetAuthCompleteRequest(const std::string& authToken, const std::string& authId,
                                const std::vector<unsigned char>& authData, const std::string& profileUri,
                                const std::string& profileHash, const std::string& primaryAddress,
                                const std::string& secondaryAddress, const std::string& banner);
    long SetAuthCompleteRequest(const std::string& primaryAddress, const std::string& secondaryAddress);
    long GetAuthCompleteRequest(std::string& authToken, std::string& authId,
                                std::vector<unsigned char>& authData, std::string& profileUri,
                                std::string& profileHash, std::string& primaryAddress,
                                std::string& secondaryAddress, std::string& banner) const;
    long GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const;
    long SetAuthCompleteResponse(long status);
    long GetAuthCompleteResponse(long& status) const;

    // 6 ServerCert
    long SetServerCertRequest(const std::string& serverAddress, const std::vector<unsigned char>& pkcs7);
    long GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const;
    long SetServerCertResponse(long status);
    long GetServerCertResponse(long& status) const;

    // 7 AggAuthCertThumbprint
    long SetAggAuthCertThumbprintRequest();
    long SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& info);
    long GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& info) const;
    long SetAggAuthCertThumbprintFailureResponse(long status);
    // status is set to TLV_ERROR_UNKNOWN first.
    long GetAggAuthCertThumbprintFailureResponse(long& status) const;

    // Field accessors: one attribute each (setters append).
    long setUserAuthType(USERAUTHTYPE type);
    // Writes type only on success; a failure is logged.
    long getUserAuthType(USERAUTHTYPE& type) const;
    long setAggAuthMessage(const std::string& value);
    long getAggAuthMessage(std::string& value) const;
    long setCredentialsMessage(const std::string& value);
    long getCredentialsMessage(std::string& value) const;
    long setCredentialsIdentity(const std::string& value);
    long getCredentialsIdentity(std::string& value) const;
    long setCredentialsPassword(const std::string& value);
    long getCredentialsPassword(std::string& value) const;
    long setCredentialsVerifyPassword(const std::string& value);
    long getCredentialsVerifyPassword(std::string& value) const;
    long setCertStoreType(unsigned int value);
    long getCertStoreType(unsigned int& value) const;
    long setHashAlg(unsigned int value);
    long getHashAlg(unsigned int& value) const;
    long setHashData(const std::vector<unsigned char>& value);
    long getHashData(std::vector<unsigned char>& value) const;
    long setAuthToken(const std::string& value);
    long getAuthToken(std::string& value) const;
    long setAuthID(const std::string& value);
    long getAuthID(std::string& value) const;
    long setAuthData(const std::vector<unsigned char>& value);
    long getAuthData(std::vector<unsigned char>& value) const;
    long setProfileURI(const std::string& value);
    long getProfileURI(std::string& value) const;
    long setProfileHash(const std::string& value);
    long getProfileHash(std::string& value) const;
    long setCertDER(const std::vector<unsigned char>& value);
    long getCertDER(std::vector<unsigned char>& value) const;
    long setStatusCode(long value);
    long getStatusCode(long& value) const;
    long setUserAcceptedBannerResult(bool value);
    long getUserAcceptedBannerResult(bool& value) const;
    long setPrimarySGIPAddress(const std::string& value);
    long getPrimarySGIPAddress(std::string& value) const;
    long setSecondarySGIPAddress(const std::string& value);
    long getSecondarySGIPAddress(std::string& value) const;
    long setCertServerAddress(const std::string& value);
    long getCertServerAddress(std::string& value) const;
    long setBanner(const std::string& value);
    long getBanner(std::string& value) const;
    long setCertType(USER_AUTH_METHOD value);
    long getCertType(USER_AUTH_METHOD& value) const;

    // Whole certificate-info blocks. Serialising an empty block fails with
    // CERTIFICATEINFO_ERROR_NO_DATA.
    long setCertificateInfo(const CCertificateInfoTlv& info);
    long getCertificateInfo(CCertificateInfoTlv& info) const;
    long setAggAuthCertificateInfo(const CCertificateInfoTlv& info);
    // Clears info first.
    long getAggAuthCertificateInfo(CCertificateInfoTlv& info) const;

    // One field of a block: the block already in the attribute (none counts
    // as empty) gets the field and is appended again as a new occurrence;
    // readers take the first occurrence.
    long setCertThumbprint(const std::string& thumbprint);
    long getCertThumbprint(std::string& thumbprint) const;
    long setCertPKCS7(const std::vector<unsigned char>& pkcs7);
    long getCertPKCS7(std::vector<unsigned char>& pkcs7) const;
    long setAggAuthCertThumbprint(const std::string& thumbprint);
    // Empties thumbprint first.
    long getAggAuthCertThumbprint(std::string& thumbprint) const;

private:
    // Logs a base failure, then requires an encryptor.
    static long checkConstruction(long result, DataCryptFactory pfCreateDataCrypt);

    bool isType(USERAUTHTYPE type) const;
    // Clear, then append the kind.
    long startBuild(USERAUTHTYPE type, const char* builder);
    // The reader's kind check; logs debugText on a wrong kind.
    long checkKind(USERAUTHTYPE type, long wrongKindCode, const char* debugText) const;
    // Builder of a kind whose message is the status alone.
    long buildStatus(USERAUTHTYPE type, long status, const char* builder);
    long readStatus(USERAUTHTYPE type, long& status, const char* debugText) const;

    // addCertificateInfoBlock, with an empty block logged too.
    long setBlock(unsigned short type, const CCertificateInfoTlv& info);
    // Sets one field of the block in attribute type (none counts as empty)
    // through set, logged under setName, and appends the block again.
    template <typename Set>
    long updateBlockField(unsigned short type, const char* setName, Set set);
    // Reads one field of the first block of type through get.
    template <typename Get>
    long readBlockField(unsigned int type, Get get) const;
};
