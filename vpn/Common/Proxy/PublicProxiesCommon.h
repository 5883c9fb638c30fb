#pragma once
// The acquisition count of the proxy-discovery singleton. Every user runs on
// the connect thread, so the pointer and the count take no lock.

#include <cstdint>

#include "Common/Proxy/ProxyCommonInfo.h"

class CPublicProxiesCommon : public CProxyCommonInfo {
public:
    // The instance with one more acquisition, or null.
    static CPublicProxiesCommon* acquireInstance();
    // On the instance: one acquisition less, the last deletes it. On any
    // other object: deletes it at once.
    void releaseInstance();
    static uint32_t GetAcquisitionCount() { return sm_uiAcquisitionCount; }

protected:
    // Registers this object as the instance with count 1 when there is
    // none; otherwise result is PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS.
    explicit CPublicProxiesCommon(long& result);
    ~CPublicProxiesCommon() override;

private:
    static CPublicProxiesCommon* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
};
