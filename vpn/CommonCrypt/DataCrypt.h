#pragma once
// Encrypts single values under the IPC session key through the process-wide
// session-key manager, as flat byte buffers: an encrypted value is exactly a
// serialised ObfuscatedData record (28 + plaintext length + 16 bytes).
//
// Used by one thread at a time; the manager's own lock guards the keys.
// Buffers handed out by the Alloc operations carry a hidden u32 length word
// in front and must be released with CryptMemFree.

#include <cstdint>

#include "Common/Utility/InstanceSmartPtr.h"
#include "CommonCrypt/IDataCrypt.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"

class CDataCrypt : public IDataCrypt {
public:
    // Acquires the registered session-key manager; without one the result
    // is OBFUSCATIONMGR_ERROR_NULL_POINTER and the object is unusable.
    explicit CDataCrypt(long& result);
    ~CDataCrypt() override;

    CDataCrypt(const CDataCrypt&) = delete;
    CDataCrypt& operator=(const CDataCrypt&) = delete;

    // The factory (a DataCryptFactory): hands out a new object, or null and
    // OBFUSCATIONMGR_ERROR_NULL_POINTER before the first key exchange.
    static long CreateDataCrypt(IDataCrypt*& dataCrypt);

    long EncryptData(const unsigned char* data, uint32_t length, unsigned char* buffer,
                     uint32_t& bufferLength) override;
    long EncryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                          uint32_t& bufferLength) override;
    long EncryptString(const char* text, unsigned char* buffer, uint32_t& bufferLength) override;
    long EncryptString(const wchar_t* text, unsigned char* buffer, uint32_t& bufferLength) override;
    long EncryptStringAlloc(const char* text, unsigned char*& buffer, uint32_t& bufferLength) override;
    long EncryptStringAlloc(const wchar_t* text, unsigned char*& buffer, uint32_t& bufferLength) override;

    long DecryptData(const unsigned char* data, uint32_t length, unsigned char* buffer,
                     uint32_t& bufferLength) override;
    long DecryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                          uint32_t& bufferLength) override;
    long DecryptString(const unsigned char* data, uint32_t length, char* text, uint32_t& textLength) override;
    long DecryptString(const unsigned char* data, uint32_t length, wchar_t* text,
                       uint32_t& textLength) override;
    long DecryptStringAlloc(const unsigned char* data, uint32_t length, char*& text,
                            uint32_t& textLength) override;
    long DecryptStringAlloc(const unsigned char* data, uint32_t length, wchar_t*& text,
                            uint32_t& textLength) override;

    long CryptMemFree(void* buffer, bool wipe) override;
    void DestroyDataCrypt() override;

private:
    // One acquisition of the manager; released when this object goes.
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_pObfuscationMgr;
};
