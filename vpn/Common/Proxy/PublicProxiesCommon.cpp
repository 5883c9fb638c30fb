/*
 * Counts the users of one registered object in two statics: the constructor registers it with
 * count 1, and each successful acquireInstance needs its own releaseInstance.
 */
#include "Common/Proxy/PublicProxiesCommon.h"

#include "include/ResultCodes.h"

CPublicProxiesCommon* CPublicProxiesCommon::sm_pInstance = nullptr;
uint32_t CPublicProxiesCommon::sm_uiAcquisitionCount = 0;

CPublicProxiesCommon::CPublicProxiesCommon(long& result)
{
    result = 0;
    if (sm_pInstance != nullptr) {
        result = PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS;
        return;
    }
    sm_pInstance = this;
    sm_uiAcquisitionCount = 1;
}

CPublicProxiesCommon::~CPublicProxiesCommon()
{
    // An object that failed to register is destroyed here too; the check keeps it from
    // unregistering the real instance.
    if (sm_pInstance == this) {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
    }
    ClearProxyCredentials();
}

CPublicProxiesCommon* CPublicProxiesCommon::acquireInstance()
{
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CPublicProxiesCommon::releaseInstance()
{
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 0 && --sm_uiAcquisitionCount == 0) {
        // The caller's pointer is dead after this.
        delete this;
    }
}
