// The connection manager's class-wide data, made before main runs in the
// order written here and destroyed in the reverse order at exit.

#include "Api/ConnectMgr.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/StringUtils.h"
#include "include/ResultCodes.h"

// Supplies the fixed texts that ConnectMgr code compares prompt names and other words with, and
// two lookups built on constants kept here. The certificate lookup turns a bit mask into a list of
// confirm reasons by walking a table filled once during start-up; the hash lookup turns an
// algorithm name into an enum value by comparing it with three of the strings. C++ fixes the order
// of construction only within one source file, so a static initializer elsewhere must not count on
// these objects being ready.
const std::string ConnectMgr::Pin = "pin";
const std::string ConnectMgr::PasswordTag = "password";
const std::string ConnectMgr::SecondaryPasswordTag = "secondary_password";
const std::string ConnectMgr::HiddenTag = "hidden";
// ConnectMgrUserAnswer::answerFormFields matches prompt names against this and PasswordTag to hand
// a password to the local request or the certificate. With a different text here the match fails
// and the value never reaches them.
const std::string ConnectMgr::CertStorePswdTag = "certstorepswd";
const std::string ConnectMgr::TextTag = "text";
const std::string ConnectMgr::MessageTag = "message";
const std::string ConnectMgr::OptionTag = "option";
const std::string ConnectMgr::InputTag = "input";
const std::string ConnectMgr::RadioTag = "radio";
const std::string ConnectMgr::SelectTag = "select";
const std::string ConnectMgr::SSOTokenTag = "sso";
const std::string ConnectMgr::ErrorTag = "error";
const std::string ConnectMgr::CaTag = "ca";
const std::string ConnectMgr::EnabledTag = "enabled";
const std::string ConnectMgr::AuthTag = "auth";
const std::string ConnectMgr::SuccessTag = "success";
const std::string ConnectMgr::FormTag = "form";
const std::string ConnectMgr::GetTag = "get";
const std::string ConnectMgr::PostTag = "post";
const std::string ConnectMgr::RVDTag = "rvd";
// std::string comparison is case-sensitive, so the capitals are part of the value, here as in
// "Continue".
const std::string ConnectMgr::RVDLinuxTag = "rvdLinux";
const std::string ConnectMgr::RVDMacTag = "rvdMac";
const std::string ConnectMgr::RVDWinCETag = "rvdWinCE";
const std::string ConnectMgr::RvdTokenTag = "#rvdtoken=";
const std::string ConnectMgr::ContinueTag = "Continue";
const std::string ConnectMgr::SubmitTag = "submit";
const std::string ConnectMgr::ChallengeTag = "challenge";
const std::string ConnectMgr::NextPasscodeTag = "next_passcode";
const std::string ConnectMgr::NextTokenCodeTag = "next_tokencode";
const std::string ConnectMgr::UserPinTag = "userpin";
const std::string ConnectMgr::SyspinTag = "syspin";
const std::string ConnectMgr::PswdNewTag = "password_new";
const std::string ConnectMgr::PswdExpTag = "password_expiring";
const std::string ConnectMgr::CertEnrollTag = "certenroll";
const std::string ConnectMgr::ChallengePWTag = "challengepw";
const std::string ConnectMgr::EmptyString = "";
const std::string ConnectMgr::ActionTag = "action";
const std::string ConnectMgr::MethodTag = "method";
const std::string ConnectMgr::IdTag = "id";
const std::string ConnectMgr::TypeTag = "type";
const std::string ConnectMgr::LabelTag = "label";
const std::string ConnectMgr::ValueTag = "value";
const std::string ConnectMgr::NameTag = "name";
const std::string ConnectMgr::StatusTag = "status";
const std::string ConnectMgr::HrefTag = "href";
const std::string ConnectMgr::TokenTag = "token";
const std::string ConnectMgr::TicketTag = "ticket";
const std::string ConnectMgr::StubUrlTag = "stuburl";
const std::string ConnectMgr::StartUrlTag = "starturl";
const std::string ConnectMgr::UriTag = "uri";
const std::string ConnectMgr::SsoLoginTag = "sso-login";
const std::string ConnectMgr::SsoLogoutTag = "sso-logout";
// The braces belong to the text: a search for it matches "{session}", not a bare "session".
const std::string ConnectMgr::SsoSessionTag = "{session}";
const std::string ConnectMgr::SsoHashAlgorithmTag = "sso-hash-algorithm";
const std::string ConnectMgr::SsoV2LoginTag = "sso-v2-login";
const std::string ConnectMgr::SsoV2LoginFinalTag = "sso-v2-login-final";
const std::string ConnectMgr::SsoV2LogoutTag = "sso-v2-logout";
const std::string ConnectMgr::SsoV2LogoutFinalTag = "sso-v2-logout-final";
const std::string ConnectMgr::SsoV2TokenCookieNameTag = "sso-v2-token-cookie-name";
const std::string ConnectMgr::SsoV2ErrorCookieNameTag = "sso-v2-error-cookie-name";
const std::string ConnectMgr::SsoV2BrowserModeTag = "sso-v2-browser-mode";
// These three must stay lower case, because getHashAlgorithmType lowers its input before
// comparing.
const std::string ConnectMgr::HashAlgorithmSha256Element = "sha256";
const std::string ConnectMgr::HashAlgorithmSha384Element = "sha384";
const std::string ConnectMgr::HashAlgorithmSha512Element = "sha512";

CHModuleMgr ConnectMgr::sm_RVDMod;
// The five entry points start as null, so each needs a value before it is called through.
RvdInitFn ConnectMgr::sm_rvd_init = nullptr;
RvdSetArgFn ConnectMgr::sm_rvd_setarg = nullptr;
RvdPreloginFn ConnectMgr::sm_rvd_prelogin = nullptr;
RvdRunFn ConnectMgr::sm_rvd_run = nullptr;
RvdFreeFn ConnectMgr::sm_rvd_free = nullptr;

// Const after construction, so lookups only read it. The function-local table it is copied from is
// finished first and therefore outlives it at exit.
const std::map<unsigned int, CertConfirmReason> ConnectMgr::sm_certConfirmEnumMap =
    ConnectMgr::createCertConfirmEnumMap();

std::map<unsigned int, CertConfirmReason> ConnectMgr::createCertConfirmEnumMap()
{
    static std::map<unsigned int, CertConfirmReason> reasons;
    // The table is static and keeps its entries between calls, so a later call skips the filling
    // and just returns another copy.
    if (reasons.empty()) {
        // Each key is a single, distinct bit, which the AND test in GetCertConfirmReasonEnums
        // relies on. The order of these assignments has no effect, since std::map sorts by key.
        reasons[0x1] = CERT_CONFIRM_UNCLASSIFIED;
        reasons[0x4] = CERT_CONFIRM_EXPIRED;
        reasons[0x2] = CERT_CONFIRM_NAME_MISMATCH;
        reasons[0x10] = CERT_CONFIRM_UNTRUSTED_SOURCE;
        reasons[0x40] = CERT_CONFIRM_REVOKED;
        reasons[0x100] = CERT_CONFIRM_NOT_FIPS_COMPLIANT;
        reasons[0x80] = CERT_CONFIRM_MALFORMED;
        reasons[0x20] = CERT_CONFIRM_WRONG_PURPOSE;
        reasons[0x8] = CERT_CONFIRM_NOT_YET_VALID;
        reasons[0x200] = CERT_CONFIRM_INVALID_DATE;
        reasons[0x1000] = CERT_CONFIRM_SIGNATURE_ALGORITHM;
        reasons[0x2000] = CERT_CONFIRM_KEY_TOO_SHORT;
    }
    return reasons;
}

// Reasons come out by ascending bit value, not by severity. A mask of 0x12 matches 0x2 and then
// 0x10, giving CERT_CONFIRM_NAME_MISMATCH followed by CERT_CONFIRM_UNTRUSTED_SOURCE. Bits without
// an entry, such as 0x400, are dropped silently, so a nonzero mask can still yield an empty list.
std::list<CertConfirmReason> ConnectMgr::GetCertConfirmReasonEnums(unsigned int mask)
{
    std::list<CertConfirmReason> reasons;
    for (const auto& entry : sm_certConfirmEnumMap) {
        if ((mask & entry.first) != 0) {
            reasons.push_back(entry.second);
        }
    }
    return reasons;
}

// Case is ignored but spelling is not: "SHA256" becomes "sha256" and matches, while "SHA-256"
// keeps its hyphen and is refused, as is an empty name. Returns 0 on a match; callers should judge
// success by that code, not by the value of algorithm.
long ConnectMgr::getHashAlgorithmType(const std::string& name, eHashAlg& algorithm)
{
    const std::string lower = CStringUtils::toLower(name);
    if (lower == HashAlgorithmSha256Element) {
        algorithm = HASH_ALG_SHA256;
    } else if (lower == HashAlgorithmSha384Element) {
        algorithm = HASH_ALG_SHA384;
    } else if (lower == HashAlgorithmSha512Element) {
        algorithm = HASH_ALG_SHA512;
    } else {
        // The output is overwritten on failure too, so a value left from an earlier call cannot
        // pass for the result.
        algorithm = static_cast<eHashAlg>(0);
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::getHashAlgorithmType", CONNECTMGR_ERROR_UNEXPECTED,
                               "Unsupported algorithm type %s", name.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}
