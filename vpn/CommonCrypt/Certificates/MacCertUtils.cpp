/*
 * Counts the holders of the certificate library and of the cryptographic service, and the holds
 * these two place on a base they share. A first start takes one base hold and the last stop gives
 * it back: two StartAPI calls and one StartCrypto leave the counts at 2 and 1 and the base at 2.
 * Each method takes the same lock, so the counts change together.
 */
#include "CommonCrypt/Certificates/MacCertUtils.h"

CManualLock CMacCertUtils::sm_staticDataLock;
uint32_t CMacCertUtils::sm_uiCSSMCount = 0;
uint32_t CMacCertUtils::sm_uiCLHandleCount = 0;
uint32_t CMacCertUtils::sm_uiCSPHandleCount = 0;

long CMacCertUtils::startCSSM()
{
    CManualLockGuard guard(sm_staticDataLock);
    ++sm_uiCSSMCount;
    return 0;
}

long CMacCertUtils::stopCSSM()
{
    CManualLockGuard guard(sm_staticDataLock);
    // The count is unsigned, so a decrement at 0 would wrap to a huge value.
    if (sm_uiCSSMCount > 0) {
        --sm_uiCSSMCount;
    }
    return 0;
}

long CMacCertUtils::StartAPI()
{
    CManualLockGuard guard(sm_staticDataLock);
    if (sm_uiCLHandleCount == 0) {
        long result = startCSSM();
        if (result != 0) {
            return result;
        }
    }
    ++sm_uiCLHandleCount;
    return 0;
}

long CMacCertUtils::ShutdownAPI()
{
    CManualLockGuard guard(sm_staticDataLock);
    // A stop without a start would take the library from another holder.
    if (sm_uiCLHandleCount == 0) {
        return 0;
    }
    // The base hold goes before the count falls: if stopCSSM fails, the count stays at 1 and the
    // stop can be repeated.
    if (sm_uiCLHandleCount == 1) {
        long result = stopCSSM();
        if (result != 0) {
            return result;
        }
    }
    --sm_uiCLHandleCount;
    return 0;
}

long CMacCertUtils::StartCrypto()
{
    CManualLockGuard guard(sm_staticDataLock);
    if (sm_uiCSPHandleCount == 0) {
        long result = startCSSM();
        if (result != 0) {
            return result;
        }
    }
    ++sm_uiCSPHandleCount;
    return 0;
}

long CMacCertUtils::ShutdownCrypto()
{
    CManualLockGuard guard(sm_staticDataLock);
    // A stop without a start would take the library from another holder.
    if (sm_uiCSPHandleCount == 0) {
        return 0;
    }
    if (sm_uiCSPHandleCount == 1) {
        long result = stopCSSM();
        if (result != 0) {
            return result;
        }
    }
    --sm_uiCSPHandleCount;
    return 0;
}

uint32_t CMacCertUtils::GetAPICount()
{
    CManualLockGuard guard(sm_staticDataLock);
    return sm_uiCLHandleCount;
}
