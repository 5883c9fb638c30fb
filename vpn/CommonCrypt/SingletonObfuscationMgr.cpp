#include "CommonCrypt/SingletonObfuscationMgr.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// Null goes with a count of 0 and a set pointer with at least 1. Both change under one hold of the
// lock, so other threads don't see them disagree.
CSingletonObfuscationMgr* CSingletonObfuscationMgr::sm_pInstance = nullptr;
uint32_t CSingletonObfuscationMgr::sm_uiAcquisitionCount = 0;
CManualLock CSingletonObfuscationMgr::sm_instanceLock(500);

// A constructor can't return a code, so the base class reports through result. The base part is
// built before m_instanceLock exists, which is fine because no other thread has the pointer yet.
CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result, bool flag)
    : CObfuscationMgr(result, flag), m_instanceLock(500)
{}

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result, const unsigned char* publicKey,
                                                   uint32_t length, bool flag)
    : CObfuscationMgr(result, publicKey, length, flag), m_instanceLock(500)
{}

// The guard ends with this body, before m_instanceLock and the base class are destroyed.
CSingletonObfuscationMgr::~CSingletonObfuscationMgr()
{
    // Waits for a member still running on another thread before the keys go.
    CManualLockGuard wait(m_instanceLock);
}

// The registration lock is held during construction, so two threads can't both find the place
// empty, and acquireInstance waits until the keys are set up. The flag has no effect: both
// constructors get false.
long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& instance,
                                                       const unsigned char* publicKey, uint32_t length,
                                                       bool /*flag*/)
{
    // Cleared first, so a refused call leaves null and not an old pointer.
    instance = nullptr;
    CManualLockGuard hold(sm_instanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED;
    }

    long result = 0;
    CSingletonObfuscationMgr* made;
    if (publicKey != nullptr && length != 0) {
        made = new CSingletonObfuscationMgr(result, publicKey, length, false);
    } else {
        made = new CSingletonObfuscationMgr(result, false);
    }
    // Set even when construction failed, because the destructor is private and releaseInstance is
    // the caller's way to free the object.
    instance = made;
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::CSingletonObfuscationMgr", result);
        return result;
    }
    // Reached only after success, so acquireInstance can't hand out a failed instance and a later
    // create may try again.
    sm_pInstance = made;
    sm_uiAcquisitionCount = 1;
    return 0;
}

CSingletonObfuscationMgr* CSingletonObfuscationMgr::acquireInstance()
{
    CManualLockGuard hold(sm_instanceLock);
    // Without an instance the count must stay 0, or createSingletonInstance would refuse from then
    // on.
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

// After create and one acquire the count is 2: the first release lowers it to 1, the second
// deletes the object. The caller must not use its pointer afterwards.
void CSingletonObfuscationMgr::releaseInstance()
{
    CManualLockGuard hold(sm_instanceLock);
    // An instance whose construction failed was never registered, so it goes without touching the
    // count.
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 1) {
        --sm_uiAcquisitionCount;
        return;
    }
    // Unregistered before the delete, and with the lock still held, so no thread can acquire an
    // object that is being destroyed. The guard holds a static lock, so it can still release it
    // once this object is gone.
    sm_pInstance = nullptr;
    sm_uiAcquisitionCount = 0;
    delete this;
}

uint32_t CSingletonObfuscationMgr::GetAcquisitionCount()
{
    CManualLockGuard hold(sm_instanceLock);
    return sm_pInstance != nullptr ? sm_uiAcquisitionCount : 0;
}

// Each key operation below holds the instance lock for the whole call.

long CSingletonObfuscationMgr::GenerateNewKeyPair()
{
    // Takes no lock: a new key pair belongs to set-up, before the instance
    // is shared between threads.
    return CObfuscationMgr::GenerateNewKeyPair();
}

long CSingletonObfuscationMgr::SetPublicKey(const unsigned char* publicKey, uint32_t length)
{
    CManualLockGuard hold(m_instanceLock);
    // The base class must be named here and below; a plain call would find this class's own method
    // and recurse. The guard is released only after the result has been computed.
    return CObfuscationMgr::SetPublicKey(publicKey, length);
}

long CSingletonObfuscationMgr::GetPublicKey(unsigned char*& buffer, uint32_t& length)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::GetPublicKey(buffer, length);
}

long CSingletonObfuscationMgr::PublicEncrypt(const unsigned char* data, uint32_t dataLength,
                                             unsigned char* buffer, uint32_t& length)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::PublicEncrypt(data, dataLength, buffer, length);
}

long CSingletonObfuscationMgr::PrivateDecrypt(const unsigned char* data, uint32_t dataLength,
                                              unsigned char* buffer, uint32_t& length)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::PrivateDecrypt(data, dataLength, buffer, length);
}

// The lock covers one call, not a sequence. Between this and a later call with keyReference
// another thread may remove keys, so the result of each step must be checked.
long CSingletonObfuscationMgr::GenerateSymmetricKey(uint32_t& keyReference)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::GenerateSymmetricKey(keyReference);
}

long CSingletonObfuscationMgr::GetEncrKeyData(unsigned char* buffer, uint32_t& length, uint32_t keyReference)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::GetEncrKeyData(buffer, length, keyReference);
}

long CSingletonObfuscationMgr::AddEncrSymmetricKey(const unsigned char* blob, uint32_t length,
                                                   uint32_t& keyReference)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::AddEncrSymmetricKey(blob, length, keyReference);
}

long CSingletonObfuscationMgr::RemoveSymmetricKey(uint32_t keyReference)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::RemoveSymmetricKey(keyReference);
}

long CSingletonObfuscationMgr::DeleteSymmetricKeys()
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::DeleteSymmetricKeys();
}

// Choosing a key and a following SymmetricEncrypt are two separate holds of the lock, so another
// thread's call can run between them.
long CSingletonObfuscationMgr::SetActiveSymmetricKey(uint32_t keyReference)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::SetActiveSymmetricKey(keyReference);
}

long CSingletonObfuscationMgr::SymmetricEncrypt(const unsigned char* data, uint32_t length,
                                                ObfuscatedData*& record)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::SymmetricEncrypt(data, length, record);
}

long CSingletonObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, unsigned char* buffer,
                                                uint32_t& length)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::SymmetricDecrypt(record, buffer, length);
}

// Without a lock, threads working on different records don't wait for each other. Threads that
// share one record must arrange their own order.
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

// Static, so a record can still be freed after its user has released the instance.
void CSingletonObfuscationMgr::FreeObfuscatedData(ObfuscatedData* record)
{
    CObfuscationMgr::FreeObfuscatedData(record);
}

ObfuscatedData* CSingletonObfuscationMgr::createObfuscatedData(uint32_t& length)
{
    return CObfuscationMgr::createObfuscatedData(length);
}
