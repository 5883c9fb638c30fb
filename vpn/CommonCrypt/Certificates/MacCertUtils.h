#pragma once
// The process-wide start and stop of the keychain's certificate library and
// cryptographic service, counted under one lock: every keychain store starts
// the certificate library when made and stops it when destroyed, so the
// library stays up while at least one store exists. The stand-in keychain
// needs no module loaded, so only the counts are kept.

#include <cstdint>

#include "Common/Utility/ManualLock.h"

class CMacCertUtils {
public:
    // 0, or the status of the step that failed. Every start is matched by
    // one stop.
    static long StartAPI();
    static long ShutdownAPI();
    static long StartCrypto();
    static long ShutdownCrypto();

    // Starts of the certificate library still outstanding.
    static uint32_t GetAPICount();

private:
    static long startCSSM();
    static long stopCSSM();

    // Recursive: the library's own start and stop run while it is held.
    static CManualLock sm_staticDataLock;
    static uint32_t sm_uiCSSMCount;
    static uint32_t sm_uiCLHandleCount;
    static uint32_t sm_uiCSPHandleCount;
};
