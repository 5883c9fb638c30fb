#pragma once
// The one process-wide session-key manager, created by the agent link at the
// first key exchange and counted by acquisitions: the agent link holds one,
// every CDataCrypt holds one, and the last release deletes it.
//
// Every member takes the instance lock for its whole run (except
// GenerateNewKeyPair and the record copies), so the one cipher context
// serves every thread in turn. Callers: the IPC thread (key exchange) and
// any thread that builds or reads an encrypted message.

#include <cstdint>
#include <memory>

#include "Common/Utility/FreeWith.h"
#include "Common/Utility/ManualLock.h"
#include "CommonCrypt/ObfuscationMgr.h"

class CSingletonObfuscationMgr : private CObfuscationMgr {
public:
    // Makes the instance from the peer's DER RSAPublicKey when both key and
    // length are given, else with a key pair of its own. On success it is
    // registered with one acquisition (the caller's). When construction
    // fails the failure is returned and the unregistered instance is still
    // handed out: the caller's releaseInstance deletes it. While one is
    // registered: OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED and null.
    static long createSingletonInstance(CSingletonObfuscationMgr*& instance, const unsigned char* publicKey,
                                        uint32_t length, bool flag);
    // The registered instance with one more acquisition, or null.
    static CSingletonObfuscationMgr* acquireInstance();
    // Gives back one acquisition; the last one deletes the instance. An
    // instance that is not the registered one is deleted at once.
    void releaseInstance();

    using CObfuscationMgr::NewestKeyReference;

    long GenerateNewKeyPair();
    long SetPublicKey(const unsigned char* publicKey, uint32_t length);
    // Writes into the buffer that buffer points to.
    long GetPublicKey(unsigned char*& buffer, uint32_t& length);
    long PublicEncrypt(const unsigned char* data, uint32_t dataLength, unsigned char* buffer,
                       uint32_t& length);
    long PrivateDecrypt(const unsigned char* data, uint32_t dataLength, unsigned char* buffer,
                        uint32_t& length);
    long GenerateSymmetricKey(uint32_t& keyReference);
    long GetEncrKeyData(unsigned char* buffer, uint32_t& length, uint32_t keyReference);
    long AddEncrSymmetricKey(const unsigned char* blob, uint32_t length, uint32_t& keyReference);
    long RemoveSymmetricKey(uint32_t keyReference);
    long DeleteSymmetricKeys();
    long SetActiveSymmetricKey(uint32_t keyReference);
    long SymmetricEncrypt(const unsigned char* data, uint32_t length, ObfuscatedData*& record);
    long SymmetricDecrypt(const ObfuscatedData* record, unsigned char* buffer, uint32_t& length);

    // Record copies: no shared state, no lock.
    static long SerializeObfuscatedData(const ObfuscatedData* record, uint32_t& length,
                                        unsigned char* buffer);
    static long DeserializeToObfuscatedData(const unsigned char* bytes, uint32_t length,
                                            ObfuscatedData*& record);
    static void FreeObfuscatedData(ObfuscatedData* record);
    static ObfuscatedData* createObfuscatedData(uint32_t& length);
    // A record of SymmetricEncrypt or DeserializeToObfuscatedData, freed with
    // FreeObfuscatedData.
    using OwnedRecord = std::unique_ptr<ObfuscatedData, FreeWith<FreeObfuscatedData>>;

    // Tests only: the number of holds on the registered instance.
    static uint32_t GetAcquisitionCount();

private:
    CSingletonObfuscationMgr(long& result, bool flag);
    CSingletonObfuscationMgr(long& result, const unsigned char* publicKey, uint32_t length, bool flag);
    ~CSingletonObfuscationMgr() override;

    // Guards keys, RSA key and cipher context of this instance.
    CManualLock m_instanceLock;

    // Registration: any thread that builds or reads an encrypted message
    // acquires and releases the instance while the IPC thread may make it.
    static CSingletonObfuscationMgr* sm_pInstance GUARDED_BY(sm_instanceLock);
    static uint32_t sm_uiAcquisitionCount GUARDED_BY(sm_instanceLock);
    static CManualLock sm_instanceLock;
};
