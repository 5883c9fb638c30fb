#pragma once
// Encryption of single values (message attribute values, proxy credentials,
// a PKCS#12 password) under the IPC session key. Buffers handed out by the
// Alloc operations must be released with CryptMemFree, never freed directly.
// All lengths are byte counts; wide characters are 4 bytes.

#include <cstdint>
#include <memory>

#include "Common/Utility/FreeWith.h"

class IDataCrypt {
public:
    virtual ~IDataCrypt() = default;

    virtual long EncryptData(const unsigned char* data, uint32_t length, unsigned char* buffer,
                             uint32_t& bufferLength) = 0;
    virtual long EncryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                                  uint32_t& bufferLength) = 0;
    virtual long EncryptString(const char* text, unsigned char* buffer, uint32_t& bufferLength) = 0;
    virtual long EncryptString(const wchar_t* text, unsigned char* buffer, uint32_t& bufferLength) = 0;
    virtual long EncryptStringAlloc(const char* text, unsigned char*& buffer, uint32_t& bufferLength) = 0;
    virtual long EncryptStringAlloc(const wchar_t* text, unsigned char*& buffer, uint32_t& bufferLength) = 0;

    virtual long DecryptData(const unsigned char* data, uint32_t length, unsigned char* buffer,
                             uint32_t& bufferLength) = 0;
    virtual long DecryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                                  uint32_t& bufferLength) = 0;
    virtual long DecryptString(const unsigned char* data, uint32_t length, char* text,
                               uint32_t& textLength) = 0;
    virtual long DecryptString(const unsigned char* data, uint32_t length, wchar_t* text,
                               uint32_t& textLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* data, uint32_t length, char*& text,
                                    uint32_t& textLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* data, uint32_t length, wchar_t*& text,
                                    uint32_t& textLength) = 0;

    // With wipe set the buffer's bytes are zeroed first; null is accepted.
    virtual long CryptMemFree(void* buffer, bool wipe) = 0;
    // Deletes the object.
    virtual void DestroyDataCrypt() = 0;
};

// An owned encryptor, released through its own DestroyDataCrypt.
using DataCryptPtr = std::unique_ptr<IDataCrypt, FreeWith<&IDataCrypt::DestroyDataCrypt>>;

// Releases a buffer the encryptor handed out, through the encryptor (the only
// way it may be freed), on every return path. Clear values may be
// credentials and are wiped; encrypted bytes are no secret and are not.
class CCryptBufferFree {
public:
    CCryptBufferFree(IDataCrypt& crypt, bool wipe) : m_pCrypt(&crypt), m_bWipe(wipe) {}
    template <class T>
    void operator()(T* buffer) const
    {
        m_pCrypt->CryptMemFree(buffer, m_bWipe);
    }

private:
    // Set at construction; the deleter lives in its buffer's owner, on the
    // thread that holds the buffer (both fields).
    IDataCrypt* m_pCrypt;  // not owned
    bool m_bWipe;
};

// Bytes and a text the encryptor handed out.
using CryptBuffer = std::unique_ptr<unsigned char, CCryptBufferFree>;
using CryptText = std::unique_ptr<char, CCryptBufferFree>;

// The factory handed to messages and holders that encrypt values.
using DataCryptFactory = long (*)(IDataCrypt*&);
