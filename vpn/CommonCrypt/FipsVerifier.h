#pragma once
// Switches OpenSSL's FIPS mode on and off and reports it, maps FIPS status
// codes to user texts, and holds the process-wide strict-trust flag.
//
// FIPS mode on this OpenSSL is the default "fips=yes" fetch property of the
// default library context, set only once the "fips" and "base" providers are
// loaded. Everything that asks "is OpenSSL in FIPS mode?" asks
// CFipsVerifier::InFipsMode(), which tests can force either way.

#include <atomic>

class CFipsVerifier {
public:
    CFipsVerifier();
    virtual ~CFipsVerifier();

    // The platform check; always succeeds here.
    virtual long VerifyOSEnvironment();
    virtual long EnableFips();
    virtual long DisableFips();
    virtual bool IsFipsEnabled();

    static void SetStrict(bool strict);
    static bool IsStrict();
    // The UI-text key for a FIPS status code; translate before showing it.
    static const char* MapStatusToString(long code);

    // The process-wide FIPS state: a forced value when a test set one, else
    // whether the default "fips=yes" property is on.
    static bool InFipsMode();

    // Tests only: force InFipsMode() on or off, or let it follow OpenSSL
    // again. Enabling or disabling through this class never changes a
    // forced value.
    enum class ForcedFipsMode
    {
        FollowOpenSSL,
        On,
        Off
    };
    static void ForceFipsMode(ForcedFipsMode mode);
    // Test seam: following OpenSSL again, with its FIPS property off, and
    // strict trust off, as at start.
    static void ResetForTesting();

    // Written by the client API on every attach, read by certificate checks
    // on any thread.
    static std::atomic<bool> m_bStrictMode;

private:
    // EnableFips (enable) or DisableFips.
    long switchFips(bool enable);

    static std::atomic<int> sm_forcedFipsMode;
};
