#include "CommonCrypt/SingletonObfuscationMgr.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CSingletonObfuscationMgr* CSingletonObfuscationMgr::sm_pInstance = nullptr;
uint32_t CSingletonObfuscationMgr::sm_uiAcquisitionCount = 0;
CManualLock CSingletonObfuscationMgr::sm_instanceLock(500);

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result, bool flag)
    : CObfuscationMgr(result, flag), m_instanceLock(500)
{}

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result, const unsigned char* publicKey,
                                                   uint32_t length, bool flag)
    : CObfuscationMgr(result, publicKey, length, flag), m_instanceLock(500)
{}

CSingletonObfuscationMgr::~CSingletonObfuscationMgr()
{
    // Waits for a member still running on another thread before the keys go.
    m_instanceLock.Lock();
    m_instanceLock.Unlock();
}

long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& instance,
                                                       const unsigned char* publicKey, uint32_t length,
                                                       bool /*flag*/)
{
    instance = nullptr;
    sm_instanceLock.Lock();
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        sm_instanceLock.Unlock();
        return OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED;
    }

    long result = 0;
    CSingletonObfuscationMgr* made;
    if (publicKey != nullptr && length != 0) {
        made = new CSingletonObfuscationMgr(result, publicKey, length, false);
    } else {
        made = new CSingletonObfuscationMgr(result, false);
    }
    instance = made;
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::CSingletonObfuscationMgr", result);
    } else {
        sm_pInstance = made;
        sm_uiAcquisitionCount = 1;
    }
    sm_instanceLock.Unlock();
    return result;
}

CSingletonObfuscationMgr* CSingletonObfuscationMgr::acquireInstance()
{
    sm_instanceLock.Lock();
    CSingletonObfuscationMgr* instance = sm_pInstance;
    if (instance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    sm_instanceLock.Unlock();
    return instance;
}

void CSingletonObfuscationMgr::releaseInstance()
{
    sm_instanceLock.Lock();
    if (this != sm_pInstance) {
        delete this;
    } else if (sm_uiAcquisitionCount > 1) {
        --sm_uiAcquisitionCount;
    } else {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
        delete this;
    }
    sm_instanceLock.Unlock();
}

uint32_t CSingletonObfuscationMgr::GetAcquisitionCount()
{
    sm_instanceLock.Lock();
    uint32_t count = sm_pInstance != nullptr ? sm_uiAcquisitionCount : 0;
    sm_instanceLock.Unlock();
    return count;
}

// Each member below holds the instance lock for the whole call.
#define LOCKED_CALL(call)                \
    m_instanceLock.Lock();               \
    long result = CObfuscationMgr::call; \
    m_instanceLock.Unlock();             \
    return result

long CSingletonObfuscationMgr::GenerateNewKeyPair()
{
    // Takes no lock: a new key pair belongs to set-up, before the instance
    // is shared between threads.
    return CObfuscationMgr::GenerateNewKeyPair();
}

long CSingletonObfuscationMgr::SetPublicKey(const unsigned char* publicKey, uint32_t length)
{
    LOCKED_CALL(SetPublicKey(publicKey, length));
}

long CSingletonObfuscationMgr::GetPublicKey(unsigned char*& buffer, uint32_t& length)
{
    LOCKED_CALL(GetPublicKey(buffer, length));
}

long CSingletonObfuscationMgr::PublicEncrypt(const unsigned char* data, uint32_t dataLength,
                                             unsigned char* buffer, uint32_t& length)
{
    LOCKED_CALL(PublicEncrypt(data, dataLength, buffer, length));
}

long CSingletonObfuscationMgr::PrivateDecrypt(const unsigned char* data, uint32_t dataLength,
                                              unsigned char* buffer, uint32_t& length)
{
    LOCKED_CALL(PrivateDecrypt(data, dataLength, buffer, length));
}

long CSingletonObfuscationMgr::GenerateSymmetricKey(uint32_t& keyReference)
{
    LOCKED_CALL(GenerateSymmetricKey(keyReference));
}

long CSingletonObfuscationMgr::GetEncrKeyData(unsigned char* buffer, uint32_t& length, uint32_t keyReference)
{
    LOCKED_CALL(GetEncrKeyData(buffer, length, keyReference));
}

long CSingletonObfuscationMgr::AddEncrSymmetricKey(const unsigned char* blob, uint32_t length,
                                                   uint32_t& keyReference)
{
    LOCKED_CALL(AddEncrSymmetricKey(blob, length, keyReference));
}

long CSingletonObfuscationMgr::RemoveSymmetricKey(uint32_t keyReference)
{
    LOCKED_CALL(RemoveSymmetricKey(keyReference));
}

long CSingletonObfuscationMgr::DeleteSymmetricKeys() { LOCKED_CALL(DeleteSymmetricKeys()); }

long CSingletonObfuscationMgr::SetActiveSymmetricKey(uint32_t keyReference)
{
    LOCKED_CALL(SetActiveSymmetricKey(keyReference));
}

long CSingletonObfuscationMgr::SymmetricEncrypt(const unsigned char* data, uint32_t length,
                                                ObfuscatedData*& record)
{
    LOCKED_CALL(SymmetricEncrypt(data, length, record));
}

long CSingletonObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, unsigned char* buffer,
                                                uint32_t& length)
{
    LOCKED_CALL(SymmetricDecrypt(record, buffer, length));
}

#undef LOCKED_CALL

long CSingletonObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* record, uint32_t& length,
                                                       unsigned char* buffer)
{
    return CObfuscationMgr::SerializeObfuscatedData(record, length, buffer);
}

long CSingletonObfuscationMgr::DeserializeToObfuscatedData(const unsigned char* bytes, uint32_t length,
                                                           ObfuscatedData*& record)
{
    return CObfuscationMgr::DeserializeToObfuscatedData(bytes, length, record);
}

void CSingletonObfuscationMgr::FreeObfuscatedData(ObfuscatedData* record)
{
    CObfuscationMgr::FreeObfuscatedData(record);
}

ObfuscatedData* CSingletonObfuscationMgr::createObfuscatedData(uint32_t& length)
{
    return CObfuscationMgr::createObfuscatedData(length);
}
