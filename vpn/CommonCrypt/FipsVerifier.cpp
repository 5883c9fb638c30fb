#include "CommonCrypt/FipsVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/ManualLock.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

std::atomic<bool> CFipsVerifier::m_bStrictMode(false);
std::atomic<int> CFipsVerifier::sm_forcedFipsMode(
    static_cast<int>(CFipsVerifier::ForcedFipsMode::FollowOpenSSL));

namespace {

// Guards the provider pointers below; attach may run on any client thread.
CManualLock g_fipsSwitchLock(500);

// The switch the 1.1 library offered as FIPS_mode_set: 1 on success, 0 on
// failure with the reason on the error queue. Switching on never sets the
// property without the FIPS provider: with the property and no provider,
// every fetch would fail and OpenSSL would be unusable.
int SetOpenSSLFipsModeLocked(bool on)
{
    COpensslUtility::InitOpenSSL(true);

    if (!on) {
        return EVP_default_properties_enable_fips(nullptr, 0);
    }

    // Loaded once and kept: later fetches refer to them.
    static OSSL_PROVIDER* fipsProvider = nullptr;
    static OSSL_PROVIDER* baseProvider = nullptr;
    if (fipsProvider == nullptr) {
        fipsProvider = OSSL_PROVIDER_load(nullptr, "fips");
        if (fipsProvider == nullptr) {
            return 0;
        }
    }
    if (baseProvider == nullptr) {
        // Encoders and decoders for keys and certificates in FIPS mode.
        baseProvider = OSSL_PROVIDER_load(nullptr, "base");
        if (baseProvider == nullptr) {
            return 0;
        }
    }
    return EVP_default_properties_enable_fips(nullptr, 1);
}

int SetOpenSSLFipsMode(bool on)
{
    CManualLockGuard hold(g_fipsSwitchLock);
    return SetOpenSSLFipsModeLocked(on);
}

}  // namespace

CFipsVerifier::CFipsVerifier() = default;

CFipsVerifier::~CFipsVerifier() = default;

long CFipsVerifier::VerifyOSEnvironment() { return 0; }

long CFipsVerifier::EnableFips() { return switchFips(true); }

long CFipsVerifier::DisableFips() { return switchFips(false); }

long CFipsVerifier::switchFips(bool enable)
{
    long result = VerifyOSEnvironment();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "FipsVerifier::VerifyOSEnvironment", result);
        return result;
    }
    if (IsFipsEnabled() == enable) {
        APPLOG_DEBUG('I', "FIPS mode already %s", enable ? "enabled" : "disabled");
        return 0;
    }
    if (SetOpenSSLFipsMode(enable) == 0) {
        result = FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
        APPLOG_RETURN_CODE_MSG('E', "FIPS_mode_set", result, "%s",
                               COpensslUtility::GetLastOpenSSLError().c_str());
        ERR_clear_error();
        return result;
    }
    return 0;
}

bool CFipsVerifier::IsFipsEnabled() { return InFipsMode(); }

void CFipsVerifier::SetStrict(bool strict) { m_bStrictMode = strict; }

bool CFipsVerifier::IsStrict() { return m_bStrictMode; }

const char* CFipsVerifier::MapStatusToString(long code)
{
    switch (code) {
        case FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM:
            return "FIPS is not currently supported on this platform.";
        case FIPSVERIFIER_ERROR_REGISTRY_ACCESS:
            return "Unable to verify the necessary registry keys for FIPS.";
        case FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY:
            return "FIPS compliant algorithms for encryption, hashing, and signing have not been "
                   "enabled on this system.";
        case FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED:
            return "The FIPS verification of the OpenSSL libraries have failed. Reinstalling "
                   "Keystrand might fix this issue.";
        default:
            return "Failed to verify FIPS mode.";
    }
}

bool CFipsVerifier::InFipsMode()
{
    switch (static_cast<ForcedFipsMode>(sm_forcedFipsMode.load())) {
        case ForcedFipsMode::On:
            return true;
        case ForcedFipsMode::Off:
            return false;
        case ForcedFipsMode::FollowOpenSSL:
            break;
    }
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

void CFipsVerifier::ForceFipsMode(ForcedFipsMode mode) { sm_forcedFipsMode = static_cast<int>(mode); }

void CFipsVerifier::ResetForTesting()
{
    ForceFipsMode(ForcedFipsMode::FollowOpenSSL);
    m_bStrictMode = false;
    // The providers stay loaded, as they do in the product.
    if (EVP_default_properties_is_fips_enabled(nullptr) != 0) {
        SetOpenSSLFipsMode(false);
    }
}
