/*
 * Fills and reads one message class that serves seven kinds of authentication exchange, told apart
 * by a type attribute. A builder empties the list, writes the type and then the fields of that
 * kind; the matching reader checks the type first and then fetches the same fields by attribute
 * id. Both go through small accessors that tie an attribute to its encoding, and certificate data
 * sits in nested CCertificateInfoTlv blocks. Builders and readers stop at the first field that
 * fails, so the return code must be 0 before a message is sent or the outputs are used.
 */
#include "Common/TLV/UserAuthenticationTlv.h"

#include <cstring>

#include "Common/Logging/AppLog.h"

// The status goes to addFixedValue as a plain long, so its width in the message is the compiler's.
// Where long has 4 bytes, as on 64-bit Windows, the build stops here instead of producing messages
// that the other end would read with another width.
static_assert(sizeof(long) == 8, "status codes travel as 8 bytes");

namespace {

// Logs a failed step of a builder or reader under its name; passes the code on.
long logStep(long rc, const char* step)
{
    // 0 is success and leaves nothing in the log. The code comes back unchanged in either case, so
    // a call can be wrapped in place and its result returned or tested directly.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', step, rc);
    }
    return rc;
}

}  // namespace

// Starts a new message under this class's own id and type. A constructor returns nothing, so
// errors come back only through result; the caller must test it before using the object.
UserAuthenticationTlv::UserAuthenticationTlv(long& result, IIpcResponseCB* pResponseCB,
                                             DataCryptFactory pfCreateDataCrypt)
    : CIPCTLV(result, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST, pResponseCB,
              pfCreateDataCrypt)
{
    result = checkConstruction(result, pfCreateDataCrypt);
}

// Same id and type, but built from the details of an earlier request instead of a callback, for
// the side that answers.
UserAuthenticationTlv::UserAuthenticationTlv(long& result, const CIpcResponseInfo& request,
                                             DataCryptFactory pfCreateDataCrypt)
    : CIPCTLV(result, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST, request, pfCreateDataCrypt)
{
    result = checkConstruction(result, pfCreateDataCrypt);
}

// No id or type is passed here, unlike in the other two constructors: the message comes from the
// frame.
UserAuthenticationTlv::UserAuthenticationTlv(long& result, const CIpcMessage& frame,
                                             DataCryptFactory pfCreateDataCrypt)
    : CIPCTLV(result, frame, pfCreateDataCrypt)
{
    result = checkConstruction(result, pfCreateDataCrypt);
}

UserAuthenticationTlv::~UserAuthenticationTlv() {}

// Common last step of the three constructors, run once the base has been built. A base failure is
// logged and keeps its code, so a null factory cannot mask it. With a good base, a null factory
// turns the result from 0 into TLV_ERROR_BAD_PARAMETER; that case is reported through result
// without a log entry here.
long UserAuthenticationTlv::checkConstruction(long result, DataCryptFactory pfCreateDataCrypt)
{
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::CIPCTLV", result);
        return result;
    }
    // Credentials and keys travel in this message: never in the clear.
    return pfCreateDataCrypt == nullptr ? TLV_ERROR_BAD_PARAMETER : 0;
}

// ---- kind ----------------------------------------------------------------

long UserAuthenticationTlv::setUserAuthType(USERAUTHTYPE type)
{
    // A basic value has 16 bits, so a kind must stay within 65535: the cast would turn 65537 into
    // 1, which a reader would take for another kind.
    return addBasicValue(ATTR_USER_AUTH_TYPE, static_cast<unsigned short>(type));
}

long UserAuthenticationTlv::getUserAuthType(USERAUTHTYPE& type) const
{
    // Logged at this level so that isType and checkKind need no entry of their own for a failed
    // read. In turn, a plain IsType query on a message whose type cannot be read leaves an error
    // in the log.
    return logStep(getBasicValue(ATTR_USER_AUTH_TYPE, type), "CTLV::GetInfoByType");
}

bool UserAuthenticationTlv::isType(USERAUTHTYPE type) const
{
    // The 0 is only a starting value: the comparison runs only after a successful read. A message
    // whose type cannot be read therefore matches no kind, and the query answers false instead of
    // reporting the error code.
    USERAUTHTYPE found = static_cast<USERAUTHTYPE>(0);
    return getUserAuthType(found) == 0 && found == type;
}

// The SetTypeAs methods write the type and nothing else. Unlike the builders further down they do
// not empty the list first, so they are for a message that has no type yet.
long UserAuthenticationTlv::SetTypeAsAggAuth() { return setUserAuthType(USERAUTHTYPE_AGG_AUTH); }
long UserAuthenticationTlv::SetTypeAsEapCredentials()
{
    return setUserAuthType(USERAUTHTYPE_EAP_CREDENTIALS);
}
long UserAuthenticationTlv::SetTypeAsCertThumbprint()
{
    return setUserAuthType(USERAUTHTYPE_CERT_THUMBPRINT);
}
long UserAuthenticationTlv::SetTypeAsCertSigning() { return setUserAuthType(USERAUTHTYPE_CERT_SIGNING); }
long UserAuthenticationTlv::SetTypeAsAuthComplete() { return setUserAuthType(USERAUTHTYPE_AUTH_COMPLETE); }
long UserAuthenticationTlv::SetTypeAsServerCert() { return setUserAuthType(USERAUTHTYPE_SERVER_CERT); }
long UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint()
{
    return setUserAuthType(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT);
}

// The queries read the type attribute anew on every call, so their answer follows a Clear or a new
// build at once.
bool UserAuthenticationTlv::IsTypeAggAuth() const { return isType(USERAUTHTYPE_AGG_AUTH); }
bool UserAuthenticationTlv::IsTypeEapCredentials() const { return isType(USERAUTHTYPE_EAP_CREDENTIALS); }
bool UserAuthenticationTlv::IsTypeCertThumbprint() const { return isType(USERAUTHTYPE_CERT_THUMBPRINT); }
bool UserAuthenticationTlv::IsTypeCertSigning() const { return isType(USERAUTHTYPE_CERT_SIGNING); }
bool UserAuthenticationTlv::IsTypeAuthComplete() const { return isType(USERAUTHTYPE_AUTH_COMPLETE); }
bool UserAuthenticationTlv::IsTypeServerCert() const { return isType(USERAUTHTYPE_SERVER_CERT); }
bool UserAuthenticationTlv::IsTypeAggAuthCertThumbprint() const
{
    return isType(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT);
}

// First step of every builder. Emptying matters because the list can hold several attributes of
// one type and does not drop foreign ones: without it, a password from SetEapCredentialsResponse
// could still be in the list when SetServerCertResponse fills the same object. The builder
// argument only names the caller in the log.
long UserAuthenticationTlv::startBuild(USERAUTHTYPE type, const char* builder)
{
    // One object may be filled again: whatever it held goes first.
    Clear();
    // Written before the fields, so a build that fails later still leaves a list that states its
    // kind.
    long rc = setUserAuthType(type);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "UserAuthenticationTlv::setUserAuthType", rc, "%s", builder);
    }
    return rc;
}

// Gate of every reader. A type that cannot be read and a type that differs both give
// wrongKindCode, so the return code does not tell them apart; the extra error entry of
// getUserAuthType does. Nothing is changed, so after a mismatch the same message can be offered to
// another reader.
long UserAuthenticationTlv::checkKind(USERAUTHTYPE type, long wrongKindCode, const char* debugText) const
{
    // getUserAuthType logs a failed read.
    USERAUTHTYPE found = static_cast<USERAUTHTYPE>(0);
    if (getUserAuthType(found) != 0 || found != type) {
        APPLOG_DEBUG('I', "%s", debugText);
        return wrongKindCode;
    }
    return 0;
}

// Builds a message of just two attributes, the type and the status. The status is payload and is
// written whatever its value, 0 included; the return code tells only whether the build worked.
// Building with status 5 thus returns 0 when both attributes were added.
long UserAuthenticationTlv::buildStatus(USERAUTHTYPE type, long status, const char* builder)
{
    long rc = startBuild(type, builder);
    if (rc != 0) {
        return rc;
    }
    return logStep(setStatusCode(status), "UserAuthenticationTlv::setStatusCode");
}

// Two codes meet here: the return value tells whether the message could be read, and status is
// what the sender put into it. On a wrong kind status is not touched, so it may be used only after
// a return of 0.
long UserAuthenticationTlv::readStatus(USERAUTHTYPE type, long& status, const char* debugText) const
{
    long rc = checkKind(type, TLV_ERROR_UNKNOWN, debugText);
    if (rc != 0) {
        return rc;
    }
    return logStep(getStatusCode(status), "UserAuthenticationTlv::getStatusCode");
}

// ---- 1 AggAuth -----------------------------------------------------------

long UserAuthenticationTlv::SetAggAuthRequest(const std::string& message)
{
    // Nothing in the attributes tells a request from a response of this kind. SetAggAuthResponse
    // with no certificate flags and an accepted banner writes the same two attributes, type and
    // message, so the caller must know from the exchange which reader applies.
    long rc = startBuild(USERAUTHTYPE_AGG_AUTH, "SetAggAuthRequest");
    if (rc != 0) {
        return rc;
    }
    return logStep(setAggAuthMessage(message), "UserAuthenticationTlv::setAggAuthMessage");
}

// Needs only the type and the message, so it also reads the message out of a list built by
// SetAggAuthResponse. On a wrong kind the output string is left as it was.
long UserAuthenticationTlv::GetAggAuthRequest(std::string& message) const
{
    long rc = checkKind(USERAUTHTYPE_AGG_AUTH, TLV_ERROR_UNKNOWN,
                        "GetAggAuthRequest not valid for non AggAuth Tlv");
    if (rc != 0) {
        return rc;
    }
    return logStep(getAggAuthMessage(message), "UserAuthenticationTlv::getAggAuthMessage");
}

// Only the type and the message are written in every case; the three flags travel as the presence
// or absence of attributes. With certificate true, bannerAccepted true and aggAuthCertificate
// false, the list holds the type, the message and one certificate block. A failure part-way leaves
// what was written so far, and that list must not be sent; the next builder empties it.
long UserAuthenticationTlv::SetAggAuthResponse(const std::string& message, bool certificate,
                                               bool bannerAccepted, bool aggAuthCertificate)
{
    long rc = startBuild(USERAUTHTYPE_AGG_AUTH, "SetAggAuthResponse");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setAggAuthMessage(message), "UserAuthenticationTlv::setAggAuthMessage");
    if (rc != 0) {
        return rc;
    }
    // The agent takes a block whose thumbprint is present but empty as
    // "a certificate will be chosen".
    if (certificate) {
        rc = logStep(setCertThumbprint(""), "UserAuthenticationTlv::setCertThumbprint");
        if (rc != 0) {
            return rc;
        }
    }
    // The same signal in a block under its own attribute id, so that one response can announce
    // either certificate, both or neither.
    if (aggAuthCertificate) {
        rc = logStep(setAggAuthCertThumbprint(""), "UserAuthenticationTlv::setAggAuthCertThumbprint");
        if (rc != 0) {
            return rc;
        }
    }
    // Only a refusal is written. Acceptance is expressed by leaving the attribute out, which
    // GetAggAuthResponse turns back into true, so the two methods must change together.
    if (!bannerAccepted) {
        rc =
            logStep(setUserAcceptedBannerResult(false), "UserAuthenticationTlv::setUserAcceptedBannerResult");
    }
    return rc;
}

long UserAuthenticationTlv::GetAggAuthResponse(std::string& message, bool& certificate, bool& bannerAccepted,
                                               bool& aggAuthCertificate) const
{
    // Reset before the kind check, so that a wrong kind or an unreadable message gives three false
    // flags and not the caller's earlier values. The message string is not reset here.
    certificate = false;
    bannerAccepted = false;
    aggAuthCertificate = false;
    long rc = checkKind(USERAUTHTYPE_AGG_AUTH, TLV_ERROR_UNKNOWN,
                        "Trying to process GetAggAuthResponse with a non-AggAuth Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getAggAuthMessage(message), "UserAuthenticationTlv::getAggAuthMessage");
    if (rc != 0) {
        return rc;
    }

    CCertificateInfoTlv info;
    // The last argument lets an absent block pass, since the builder writes one only when the flag
    // is set; info then has no thumbprint and the flag stays false. Any other failure ends the
    // read.
    rc = getCertificateInfoBlock(ATTR_CERTIFICATE_INFO, info, true);
    if (rc != 0) {
        return rc;
    }
    certificate = info.HasThumbprint();

    // A second object, so that fields of the first block cannot answer for this one. If this read
    // fails, certificate already holds its final value while the other two flags are still false.
    CCertificateInfoTlv aggInfo;
    rc = getCertificateInfoBlock(ATTR_AGG_AUTH_CERTIFICATE_INFO, aggInfo, true);
    if (rc != 0) {
        return rc;
    }
    aggAuthCertificate = aggInfo.HasThumbprint();

    // Starts as the answer that applies when the sender wrote no flag.
    bool accepted = true;
    rc = getUserAcceptedBannerResult(accepted);
    // Must come before logStep: the missing attribute is the usual case for an accepted banner and
    // would otherwise be logged as an error and returned as a failure.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        rc = 0;  // optional: no answer means accepted
    }
    bannerAccepted = accepted;
    return logStep(rc, "UserAuthenticationTlv::getUserAcceptedBannerResult");
}

long UserAuthenticationTlv::SetAggAuthFailureResponse(long status)
{
    // The failure carries the same type as a normal response, with a status in place of the
    // message. IsTypeAggAuth is true for both, so the receiver can tell them apart only by the
    // attributes it finds.
    return buildStatus(USERAUTHTYPE_AGG_AUTH, status, "SetAggAuthFailureResponse");
}

long UserAuthenticationTlv::GetAggAuthFailureResponse(long& status) const
{
    return readStatus(USERAUTHTYPE_AGG_AUTH, status,
                      "GetAggAuthFailureResponse not valid for non AggAuth Tlv");
}

// ---- 2 EapCredentials ----------------------------------------------------

long UserAuthenticationTlv::SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                                     const std::string& password,
                                                     const std::string& verifyPassword)
{
    // All four values are handed on even when they are empty, because GetEapCredentialsRequest
    // fetches all four and gives up at the first one it cannot get.
    long rc = startBuild(USERAUTHTYPE_EAP_CREDENTIALS, "SetEapCredentialsRequest");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setCredentialsMessage(message), "UserAuthenticationTlv::setCredentialsMessage");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setCredentialsIdentity(identity), "UserAuthenticationTlv::setCredentialsIdentity");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setCredentialsPassword(password), "UserAuthenticationTlv::setCredentialsPassword");
    if (rc != 0) {
        return rc;
    }
    return logStep(setCredentialsVerifyPassword(verifyPassword),
                   "UserAuthenticationTlv::setCredentialsVerifyPassword");
}

// The outputs are filled one after the other: when the password cannot be read, message and
// identity already hold new values and verifyPassword still holds the caller's old one. The
// strings are the caller's copies, outside the zeroing that CTLV does for its own values.
long UserAuthenticationTlv::GetEapCredentialsRequest(std::string& message, std::string& identity,
                                                     std::string& password, std::string& verifyPassword) const
{
    long rc = checkKind(USERAUTHTYPE_EAP_CREDENTIALS, TLV_ERROR_UNKNOWN,
                        "GetEapCredentialsRequest not valid for non Eap Credentials Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getCredentialsMessage(message), "UserAuthenticationTlv::getCredentialsMessage");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getCredentialsIdentity(identity), "UserAuthenticationTlv::getCredentialsIdentity");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getCredentialsPassword(password), "UserAuthenticationTlv::getCredentialsPassword");
    if (rc != 0) {
        return rc;
    }
    return logStep(getCredentialsVerifyPassword(verifyPassword),
                   "UserAuthenticationTlv::getCredentialsVerifyPassword");
}

// Uses the same attribute ids as the request for identity and password, and leaves out the message
// and the repeated password.
long UserAuthenticationTlv::SetEapCredentialsResponse(const std::string& identity,
                                                      const std::string& password)
{
    long rc = startBuild(USERAUTHTYPE_EAP_CREDENTIALS, "SetEapCredentialsResponse");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setCredentialsIdentity(identity), "UserAuthenticationTlv::setCredentialsIdentity");
    if (rc != 0) {
        return rc;
    }
    return logStep(setCredentialsPassword(password), "UserAuthenticationTlv::setCredentialsPassword");
}

// Asks only for the two fields that both messages of this kind carry, so it also succeeds on a
// list built by SetEapCredentialsRequest. The reverse does not hold, as the request reader starts
// with a message that the response does not write.
long UserAuthenticationTlv::GetEapCredentialsResponse(std::string& identity, std::string& password) const
{
    long rc = checkKind(USERAUTHTYPE_EAP_CREDENTIALS, TLV_ERROR_UNKNOWN,
                        "GetEapCredentialsResponse not valid for non Eap Credentials Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getCredentialsIdentity(identity), "UserAuthenticationTlv::getCredentialsIdentity");
    if (rc != 0) {
        return rc;
    }
    return logStep(getCredentialsPassword(password), "UserAuthenticationTlv::getCredentialsPassword");
}

// ---- 3 CertThumbprint ----------------------------------------------------

long UserAuthenticationTlv::SetCertThumbprintRequest(USER_AUTH_METHOD method)
{
    long rc = startBuild(USERAUTHTYPE_CERT_THUMBPRINT, "SetCertThumbprintRequest");
    if (rc != 0) {
        return rc;
    }
    return logStep(setCertType(method), "UserAuthenticationTlv::setCertType");
}

long UserAuthenticationTlv::GetCertThumbprintRequest(USER_AUTH_METHOD& method) const
{
    // Set before the kind check, so a failure there does not leave the caller with the method of
    // an earlier message.
    method = static_cast<USER_AUTH_METHOD>(0);
    // The one reader that reports a wrong kind as TLV_ERROR_UNEXPECTED; the others use
    // TLV_ERROR_UNKNOWN. Code that compares return values has to treat this one apart.
    long rc = checkKind(USERAUTHTYPE_CERT_THUMBPRINT, TLV_ERROR_UNEXPECTED,
                        "Trying to process GetCertThumbprintRequest with a non-CertThumbprint Tlv");
    if (rc != 0) {
        return rc;
    }
    return logStep(getCertType(method), "UserAuthenticationTlv::getCertType");
}

// The whole info object is nested in one attribute, so whatever fields the caller has set in it
// travel together.
long UserAuthenticationTlv::SetCertThumbprintResponse(const CCertificateInfoTlv& info)
{
    long rc = startBuild(USERAUTHTYPE_CERT_THUMBPRINT, "SetCertThumbprintResponse");
    if (rc != 0) {
        return rc;
    }
    return logStep(setCertificateInfo(info), "UserAuthenticationTlv::setCertificateInfo");
}

long UserAuthenticationTlv::GetCertThumbprintResponse(CCertificateInfoTlv& info) const
{
    long rc = checkKind(USERAUTHTYPE_CERT_THUMBPRINT, TLV_ERROR_UNKNOWN,
                        "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv");
    if (rc != 0) {
        return rc;
    }
    return logStep(getCertificateInfo(info), "UserAuthenticationTlv::getCertificateInfo");
}

long UserAuthenticationTlv::SetCertThumbprintFailureResponse(long status)
{
    // Shares its type with the request and the normal response of this kind; the status attribute
    // is what marks it as a failure.
    return buildStatus(USERAUTHTYPE_CERT_THUMBPRINT, status, "SetCertThumbprintFailureResponse");
}

long UserAuthenticationTlv::GetCertThumbprintFailureResponse(long& status) const
{
    return readStatus(USERAUTHTYPE_CERT_THUMBPRINT, status,
                      "GetCertThumbprintFailureResponse not valid for non Cert Thumbprint Tlv");
}

// ---- 4 CertSigning -------------------------------------------------------

long UserAuthenticationTlv::SetCertSigningRequest(const std::string& thumbprint, unsigned int certStoreType,
                                                  const std::vector<unsigned char>& hashData,
                                                  unsigned int hashAlg)
{
    // The thumbprint goes into the certificate block, while the other three values are attributes
    // of the message itself. The resulting list is type, certificate block, store type, hash data
    // and hash algorithm.
    long rc = startBuild(USERAUTHTYPE_CERT_SIGNING, "SetCertSigningRequest");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setCertThumbprint(thumbprint), "UserAuthenticationTlv::setCertThumbprint");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setCertStoreType(certStoreType), "UserAuthenticationTlv::setCertStoreType");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setHashData(hashData), "UserAuthenticationTlv::setHashData");
    if (rc != 0) {
        return rc;
    }
    return logStep(setHashAlg(hashAlg), "UserAuthenticationTlv::setHashAlg");
}

// Mirrors the builder field by field. Only the thumbprint needs a nested block to be unpacked, so
// it fails when the block is absent even if the other three values are there.
long UserAuthenticationTlv::GetCertSigningRequest(std::string& thumbprint, unsigned int& certStoreType,
                                                  std::vector<unsigned char>& hashData,
                                                  unsigned int& hashAlg) const
{
    long rc = checkKind(USERAUTHTYPE_CERT_SIGNING, TLV_ERROR_UNKNOWN,
                        "GetCertSigningRequest not valid for non Cert Signing Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getCertThumbprint(thumbprint), "UserAuthenticationTlv::getCertThumbprint");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getCertStoreType(certStoreType), "UserAuthenticationTlv::getCertStoreType");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getHashData(hashData), "UserAuthenticationTlv::getHashData");
    if (rc != 0) {
        return rc;
    }
    return logStep(getHashAlg(hashAlg), "UserAuthenticationTlv::getHashAlg");
}

long UserAuthenticationTlv::SetCertSigningResponse(const std::vector<unsigned char>& signature,
                                                   const CCertificateInfoTlv& info)
{
    long rc = startBuild(USERAUTHTYPE_CERT_SIGNING, "SetCertSigningResponse");
    if (rc != 0) {
        return rc;
    }
    // The signature travels in the hash data attribute, under the same id that carries hashData in
    // the request. The type is the same too, so a side that mixed up the two messages would get a
    // signature where it expects a hash, with no error from that field.
    rc = logStep(setHashData(signature), "UserAuthenticationTlv::setHashData");
    if (rc != 0) {
        return rc;
    }
    return logStep(setCertificateInfo(info), "UserAuthenticationTlv::setCertificateInfo");
}

// Fills signature before the certificate block is read, so a failure in the block leaves a new
// signature beside an info that must not be used.
long UserAuthenticationTlv::GetCertSigningResponse(std::vector<unsigned char>& signature,
                                                   CCertificateInfoTlv& info) const
{
    long rc = checkKind(USERAUTHTYPE_CERT_SIGNING, TLV_ERROR_UNKNOWN,
                        "GetCertSigningResponse not valid for non Cert Signing Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getHashData(signature), "UserAuthenticationTlv::getHashData");
    if (rc != 0) {
        return rc;
    }
    return logStep(getCertificateInfo(info), "UserAuthenticationTlv::getCertificateInfo");
}

long UserAuthenticationTlv::SetCertSigningFailureResponse(long status)
{
    return buildStatus(USERAUTHTYPE_CERT_SIGNING, status, "SetCertSigningFailureResponse");
}

long UserAuthenticationTlv::GetCertSigningFailureResponse(long& status) const
{
    return readStatus(USERAUTHTYPE_CERT_SIGNING, status,
                      "GetCertSigningFailureResponse not valid for non Cert Signing Tlv");
}

// ---- 5 AuthComplete ------------------------------------------------------

long UserAuthenticationTlv::SetAuthCompleteRequest(
    const std::string& authToken, const std::string& authId, const std::vector<unsigned char>& authData,
    const std::string& profileUri, const std::string& profileHash, const std::string& primaryAddress,
    const std::string& secondaryAddress, const std::string& banner)
{
    // Seven of the eight values are handed on even when empty; authData is the only one that may
    // be left out. The long form of GetAuthCompleteRequest relies on this, as it accepts the
    // absence of authData alone.
    long rc = startBuild(USERAUTHTYPE_AUTH_COMPLETE, "SetAuthCompleteRequest");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setAuthToken(authToken), "UserAuthenticationTlv::setAuthToken");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setAuthID(authId), "UserAuthenticationTlv::setAuthID");
    if (rc != 0) {
        return rc;
    }
    // Sent only when there is data.
    if (!authData.empty()) {
        rc = logStep(setAuthData(authData), "UserAuthenticationTlv::setAuthData");
        if (rc != 0) {
            return rc;
        }
    }
    rc = logStep(setProfileURI(profileUri), "UserAuthenticationTlv::setProfileURI");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setProfileHash(profileHash), "UserAuthenticationTlv::setProfileHash");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::setPrimarySGIPAddress");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setSecondarySGIPAddress(secondaryAddress), "UserAuthenticationTlv::setSecondarySGIPAddress");
    if (rc != 0) {
        return rc;
    }
    return logStep(setBanner(banner), "UserAuthenticationTlv::setBanner");
}

// Short form with nothing but the type and the two addresses. It must be read with the two-output
// form of GetAuthCompleteRequest, because the long one begins with a token that is not written
// here.
long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& primaryAddress,
                                                   const std::string& secondaryAddress)
{
    long rc = startBuild(USERAUTHTYPE_AUTH_COMPLETE, "SetAuthCompleteRequest");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::setPrimarySGIPAddress");
    if (rc != 0) {
        return rc;
    }
    return logStep(setSecondarySGIPAddress(secondaryAddress),
                   "UserAuthenticationTlv::setSecondarySGIPAddress");
}

// Fits only messages from the long builder. Each value is required except authData, and values
// read before a failure stay in the caller's variables.
long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& authToken, std::string& authId,
                                                   std::vector<unsigned char>& authData,
                                                   std::string& profileUri, std::string& profileHash,
                                                   std::string& primaryAddress, std::string& secondaryAddress,
                                                   std::string& banner) const
{
    long rc = checkKind(USERAUTHTYPE_AUTH_COMPLETE, TLV_ERROR_UNKNOWN,
                        "GetAuthCompleteRequest not valid for non Auth Complete Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getAuthToken(authToken), "UserAuthenticationTlv::getAuthToken");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getAuthID(authId), "UserAuthenticationTlv::getAuthID");
    if (rc != 0) {
        return rc;
    }
    // Sent only when there is data: an absent value is an empty one.
    rc = getAuthData(authData);
    // logStep is not used because it would log an absent value as an error. Absence passes
    // silently, and any other code is logged and ends the read.
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::getAuthData", rc);
        return rc;
    }
    rc = logStep(getProfileURI(profileUri), "UserAuthenticationTlv::getProfileURI");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getProfileHash(profileHash), "UserAuthenticationTlv::getProfileHash");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::getPrimarySGIPAddress");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getSecondarySGIPAddress(secondaryAddress), "UserAuthenticationTlv::getSecondarySGIPAddress");
    if (rc != 0) {
        return rc;
    }
    return logStep(getBanner(banner), "UserAuthenticationTlv::getBanner");
}

// Works on messages from either builder, since both write the two addresses. The remaining fields
// are not looked at, so trouble with them does not show here.
long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& primaryAddress,
                                                   std::string& secondaryAddress) const
{
    long rc = checkKind(USERAUTHTYPE_AUTH_COMPLETE, TLV_ERROR_UNKNOWN,
                        "GetAuthCompleteRequest not valid for non Auth Complete Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getPrimarySGIPAddress(primaryAddress), "UserAuthenticationTlv::getPrimarySGIPAddress");
    if (rc != 0) {
        return rc;
    }
    return logStep(getSecondarySGIPAddress(secondaryAddress),
                   "UserAuthenticationTlv::getSecondarySGIPAddress");
}

// This kind has no separate failure builder: the one response carries the status, whatever the
// outcome. The same goes for the server certificate kind below.
long UserAuthenticationTlv::SetAuthCompleteResponse(long status)
{
    return buildStatus(USERAUTHTYPE_AUTH_COMPLETE, status, "SetAuthCompleteResponse");
}

long UserAuthenticationTlv::GetAuthCompleteResponse(long& status) const
{
    return readStatus(USERAUTHTYPE_AUTH_COMPLETE, status,
                      "GetAuthCompleteResponse not valid for non Auth  Complete Tlv");
}

// ---- 6 ServerCert --------------------------------------------------------

long UserAuthenticationTlv::SetServerCertRequest(const std::string& serverAddress,
                                                 const std::vector<unsigned char>& pkcs7)
{
    // The address is an attribute of the message, but the certificate goes through setCertPKCS7
    // into the nested certificate block. The reader has to look for each in the same place.
    long rc = startBuild(USERAUTHTYPE_SERVER_CERT, "SetServerCertRequest");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(setCertServerAddress(serverAddress), "UserAuthenticationTlv::setCertServerAddress");
    if (rc != 0) {
        return rc;
    }
    return logStep(setCertPKCS7(pkcs7), "UserAuthenticationTlv::setCertPKCS7");
}

// The address is read first, so after a failure it may already be the new one while pkcs7 is not;
// the two belong together only when 0 is returned.
long UserAuthenticationTlv::GetServerCertRequest(std::string& serverAddress,
                                                 std::vector<unsigned char>& pkcs7) const
{
    long rc = checkKind(USERAUTHTYPE_SERVER_CERT, TLV_ERROR_UNKNOWN,
                        "Trying to process GetServerCertRequest with a non-Server Cert Tlv");
    if (rc != 0) {
        return rc;
    }
    rc = logStep(getCertServerAddress(serverAddress), "UserAuthenticationTlv::getCertServerAddress");
    if (rc != 0) {
        return rc;
    }
    return logStep(getCertPKCS7(pkcs7), "UserAuthenticationTlv::getCertPKCS7");
}

long UserAuthenticationTlv::SetServerCertResponse(long status)
{
    return buildStatus(USERAUTHTYPE_SERVER_CERT, status, "SetServerCertResponse");
}

long UserAuthenticationTlv::GetServerCertResponse(long& status) const
{
    return readStatus(USERAUTHTYPE_SERVER_CERT, status,
                      "Trying to process GetServerCertResponse with a non-Server Cert Tlv");
}

// ---- 7 AggAuthCertThumbprint ---------------------------------------------

long UserAuthenticationTlv::SetAggAuthCertThumbprintRequest()
{
    // The type alone is the whole request. It has no fields to fetch, so the receiver recognises
    // the kind with IsTypeAggAuthCertThumbprint.
    return startBuild(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, "SetAggAuthCertThumbprintRequest");
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& info)
{
    long rc = startBuild(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, "SetAggAuthCertThumbprintResponse");
    if (rc != 0) {
        return rc;
    }
    // Stored under ATTR_AGG_AUTH_CERTIFICATE_INFO and not under ATTR_CERTIFICATE_INFO, which the
    // CertThumbprint kind uses. The reader below looks only under this id, so the two must stay in
    // step.
    return logStep(setAggAuthCertificateInfo(info), "UserAuthenticationTlv::setAggAuthCertificateInfo");
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& info) const
{
    long rc = checkKind(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, TLV_ERROR_UNKNOWN,
                        "GetAggAuthCertThumbprintResponse not valid for non agg auth cert thumbprint Tlv");
    if (rc != 0) {
        return rc;
    }
    return logStep(getAggAuthCertificateInfo(info), "UserAuthenticationTlv::getAggAuthCertificateInfo");
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse(long status)
{
    return buildStatus(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, status,
                       "SetAggAuthCertThumbprintFailureResponse");
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintFailureResponse(long& status) const
{
    // The one status reader that sets its output first: on a wrong kind status holds
    // TLV_ERROR_UNKNOWN here, whereas the others leave the caller's value alone.
    status = TLV_ERROR_UNKNOWN;
    return readStatus(
        USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, status,
        "GetAggAuthCertThumbprintFailureResponse not valid for non agg auth cert thumbprint Tlv");
}

// ---- field accessors -----------------------------------------------------

long UserAuthenticationTlv::setAggAuthMessage(const std::string& value)
{
    // The accessors from here on come in pairs that name the same attribute id and use matching
    // encodings. Changing one side alone makes the sender and the receiver disagree. They do not
    // check the kind of the message; that is done by the builder or reader that calls them.
    return addString(ATTR_AGG_AUTH_MESSAGE, value);
}

long UserAuthenticationTlv::getAggAuthMessage(std::string& value) const
{
    return getString(ATTR_AGG_AUTH_MESSAGE, value);
}

long UserAuthenticationTlv::setCredentialsMessage(const std::string& value)
{
    return addString(ATTR_CREDENTIALS_MESSAGE, value);
}

long UserAuthenticationTlv::getCredentialsMessage(std::string& value) const
{
    return getString(ATTR_CREDENTIALS_MESSAGE, value);
}

long UserAuthenticationTlv::setCredentialsIdentity(const std::string& value)
{
    return addString(ATTR_CREDENTIALS_IDENTITY, value);
}

long UserAuthenticationTlv::getCredentialsIdentity(std::string& value) const
{
    return getString(ATTR_CREDENTIALS_IDENTITY, value);
}

long UserAuthenticationTlv::setCredentialsPassword(const std::string& value)
{
    // The password gets no special treatment at this level. Its protection rests on the crypt
    // factory, which is why checkConstruction insists on one.
    return addString(ATTR_CREDENTIALS_PASSWORD, value);
}

long UserAuthenticationTlv::getCredentialsPassword(std::string& value) const
{
    return getString(ATTR_CREDENTIALS_PASSWORD, value);
}

long UserAuthenticationTlv::setCredentialsVerifyPassword(const std::string& value)
{
    return addString(ATTR_CREDENTIALS_VERIFY_PASSWORD, value);
}

long UserAuthenticationTlv::getCredentialsVerifyPassword(std::string& value) const
{
    return getString(ATTR_CREDENTIALS_VERIFY_PASSWORD, value);
}

long UserAuthenticationTlv::setAuthToken(const std::string& value)
{
    return addString(ATTR_AUTH_TOKEN, value);
}

long UserAuthenticationTlv::getAuthToken(std::string& value) const
{
    return getString(ATTR_AUTH_TOKEN, value);
}

long UserAuthenticationTlv::setAuthID(const std::string& value) { return addString(ATTR_AUTH_ID, value); }

long UserAuthenticationTlv::getAuthID(std::string& value) const { return getString(ATTR_AUTH_ID, value); }

long UserAuthenticationTlv::setProfileURI(const std::string& value)
{
    return addString(ATTR_PROFILE_URI, value);
}

long UserAuthenticationTlv::getProfileURI(std::string& value) const
{
    return getString(ATTR_PROFILE_URI, value);
}

long UserAuthenticationTlv::setProfileHash(const std::string& value)
{
    return addString(ATTR_PROFILE_HASH, value);
}

long UserAuthenticationTlv::getProfileHash(std::string& value) const
{
    return getString(ATTR_PROFILE_HASH, value);
}

long UserAuthenticationTlv::setPrimarySGIPAddress(const std::string& value)
{
    // The address is carried as the text it was given; neither side of this pair parses it.
    return addString(ATTR_PRIMARY_SG_IP_ADDRESS, value);
}

long UserAuthenticationTlv::getPrimarySGIPAddress(std::string& value) const
{
    return getString(ATTR_PRIMARY_SG_IP_ADDRESS, value);
}

long UserAuthenticationTlv::setSecondarySGIPAddress(const std::string& value)
{
    return addString(ATTR_SECONDARY_SG_IP_ADDRESS, value);
}

long UserAuthenticationTlv::getSecondarySGIPAddress(std::string& value) const
{
    return getString(ATTR_SECONDARY_SG_IP_ADDRESS, value);
}

long UserAuthenticationTlv::setCertServerAddress(const std::string& value)
{
    return addString(ATTR_CERT_SERVER_ADDRESS, value);
}

long UserAuthenticationTlv::getCertServerAddress(std::string& value) const
{
    return getString(ATTR_CERT_SERVER_ADDRESS, value);
}

long UserAuthenticationTlv::setBanner(const std::string& value) { return addString(ATTR_BANNER, value); }

long UserAuthenticationTlv::getBanner(std::string& value) const { return getString(ATTR_BANNER, value); }

long UserAuthenticationTlv::setCertStoreType(unsigned int value)
{
    // A fixed-size value and not a basic one, because a basic value has 16 bits: 70000 would not
    // fit, while an unsigned int holds it on the platforms that pass the assertion at the top.
    return addFixedValue(ATTR_CERT_STORE_TYPE, value);
}

long UserAuthenticationTlv::getCertStoreType(unsigned int& value) const
{
    return getFixedValue(ATTR_CERT_STORE_TYPE, value);
}

long UserAuthenticationTlv::setHashAlg(unsigned int value) { return addFixedValue(ATTR_HASH_ALG, value); }

long UserAuthenticationTlv::getHashAlg(unsigned int& value) const
{
    return getFixedValue(ATTR_HASH_ALG, value);
}

long UserAuthenticationTlv::setHashData(const std::vector<unsigned char>& value)
{
    // Used for the hash in a signing request and for the signature in its response, so a change to
    // the encoding affects both.
    return addVector(ATTR_HASH_DATA, value);
}

long UserAuthenticationTlv::getHashData(std::vector<unsigned char>& value) const
{
    return getVector(ATTR_HASH_DATA, value);
}

long UserAuthenticationTlv::setAuthData(const std::vector<unsigned char>& value)
{
    return addVector(ATTR_AUTH_DATA, value);
}

long UserAuthenticationTlv::getAuthData(std::vector<unsigned char>& value) const
{
    // The code is passed on without logging, since GetAuthCompleteRequest has to tell an absent
    // attribute from a real failure before anything is logged.
    return getVector(ATTR_AUTH_DATA, value);
}

long UserAuthenticationTlv::setCertDER(const std::vector<unsigned char>& value)
{
    return addVector(ATTR_CERT_DER, value);
}

long UserAuthenticationTlv::getCertDER(std::vector<unsigned char>& value) const
{
    return getVector(ATTR_CERT_DER, value);
}

// Takes a signed long, and getStatusCode reads one back, so that negative codes keep their sign.
// The width is the one fixed by the assertion at the top of the file.
long UserAuthenticationTlv::setStatusCode(long value) { return addFixedValue(ATTR_STATUS_CODE, value); }

long UserAuthenticationTlv::getStatusCode(long& value) const
{
    return getFixedValue(ATTR_STATUS_CODE, value);
}

long UserAuthenticationTlv::setUserAcceptedBannerResult(bool value)
{
    return addByteFlag(ATTR_USER_ACCEPTED_BANNER_RESULT, value);
}

long UserAuthenticationTlv::getUserAcceptedBannerResult(bool& value) const
{
    // Does not log either: GetAggAuthResponse treats a missing flag as an acceptance and must see
    // TLV_ERROR_NO_ATTRIBUTE itself.
    return getByteFlag(ATTR_USER_ACCEPTED_BANNER_RESULT, value);
}

long UserAuthenticationTlv::setCertType(USER_AUTH_METHOD value)
{
    // The same 16-bit limit applies as for the message type: a method above 65535 would lose its
    // upper bits in the cast.
    return addBasicValue(ATTR_CERT_TYPE, static_cast<unsigned short>(value));
}

long UserAuthenticationTlv::getCertType(USER_AUTH_METHOD& value) const
{
    return getBasicValue(ATTR_CERT_TYPE, value);
}

// ---- certificate-info blocks ---------------------------------------------

long UserAuthenticationTlv::setBlock(unsigned short type, const CCertificateInfoTlv& info)
{
    long rc = addCertificateInfoBlock(type, info);
    // Only this code is logged here, under the name of the step that produced it. Other failures
    // go back without an entry, and a caller that uses logStep adds its own for whatever comes
    // back.
    if (rc == CERTIFICATEINFO_ERROR_NO_DATA) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::Serialize", rc);
    }
    return rc;
}

// Changes one field of a nested block: unpack the block, let set alter the copy, and hand the copy
// on to be stored again. Working on the unpacked copy keeps the fields that were read beside the
// new one. The template is defined in this source file, so only code in this file can instantiate
// it. setName is used for the log alone.
template <typename Set>
long UserAuthenticationTlv::updateBlockField(unsigned short type, const char* setName, Set set)
{
    CCertificateInfoTlv info;
    // An absent block has to pass, because right after startBuild there is none and the first
    // field would otherwise have nowhere to go. The empty info then becomes the new block.
    long rc = getCertificateInfoBlock(type, info, true);
    if (rc != 0) {
        return rc;
    }
    // Applied to the local copy, so when the setter refuses the value the message still holds the
    // block it had before.
    rc = set(info);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', setName, rc);
        return rc;
    }
    return setBlock(type, info);
}

// Unpacks the block into a local object and lets get fetch one field. Here an absent block is a
// failure, and get is then not run at all. Since info is gone on return, get must copy what it
// wants and not keep a pointer into it.
template <typename Get>
long UserAuthenticationTlv::readBlockField(unsigned int type, Get get) const
{
    CCertificateInfoTlv info;
    long rc = getCertificateInfoBlock(type, info);
    if (rc != 0) {
        return rc;
    }
    return get(info);
}

long UserAuthenticationTlv::setCertificateInfo(const CCertificateInfoTlv& info)
{
    return setBlock(ATTR_CERTIFICATE_INFO, info);
}

long UserAuthenticationTlv::getCertificateInfo(CCertificateInfoTlv& info) const
{
    return getCertificateInfoBlock(ATTR_CERTIFICATE_INFO, info);
}

long UserAuthenticationTlv::setAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return setBlock(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}

long UserAuthenticationTlv::getAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    // Emptied first, so that a failed read cannot leave fields of an earlier certificate in the
    // caller's object.
    info.Clear();
    return getCertificateInfoBlock(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}

long UserAuthenticationTlv::setCertThumbprint(const std::string& thumbprint)
{
    // Capturing by reference works because updateBlockField runs the lambda before it returns and
    // does not keep it; the same holds for the other lambdas below.
    return updateBlockField(ATTR_CERTIFICATE_INFO, "CCertificateInfoTlv::SetThumbprint",
                            [&](CCertificateInfoTlv& info) { return info.SetThumbprint(thumbprint); });
}

long UserAuthenticationTlv::getCertThumbprint(std::string& thumbprint) const
{
    // When the block cannot be read the lambda does not run, and thumbprint keeps what the caller
    // had in it.
    return readBlockField(ATTR_CERTIFICATE_INFO,
                          [&](CCertificateInfoTlv& info) { return info.GetThumbprint(thumbprint); });
}

long UserAuthenticationTlv::setCertPKCS7(const std::vector<unsigned char>& pkcs7)
{
    // Goes to the same block as the thumbprint, so both fields of one certificate share a single
    // attribute id.
    return updateBlockField(ATTR_CERTIFICATE_INFO, "CCertificateInfoTlv::SetCertPKCS7",
                            [&](CCertificateInfoTlv& info) { return info.SetCertPKCS7(pkcs7); });
}

long UserAuthenticationTlv::getCertPKCS7(std::vector<unsigned char>& pkcs7) const
{
    return readBlockField(ATTR_CERTIFICATE_INFO,
                          [&](CCertificateInfoTlv& info) { return info.GetCertPKCS7(pkcs7); });
}

long UserAuthenticationTlv::setAggAuthCertThumbprint(const std::string& thumbprint)
{
    // Differs from setCertThumbprint only in the block id. That id is what keeps the two
    // certificates apart, since the field inside the block is the same.
    return updateBlockField(ATTR_AGG_AUTH_CERTIFICATE_INFO, "CCertificateInfoTlv::SetThumbprint",
                            [&](CCertificateInfoTlv& info) { return info.SetThumbprint(thumbprint); });
}

long UserAuthenticationTlv::getAggAuthCertThumbprint(std::string& thumbprint) const
{
    // Cleared up front, unlike in getCertThumbprint, so that a missing block gives an empty string
    // along with the error code and not an earlier thumbprint.
    thumbprint.clear();
    return readBlockField(ATTR_AGG_AUTH_CERTIFICATE_INFO,
                          [&](CCertificateInfoTlv& info) { return info.GetThumbprint(thumbprint); });
}
