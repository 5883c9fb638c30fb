#pragma once
// A stand-in value encryptor for message tests. It changes the length of
// every value (a 4-byte marker in front, each byte XOR 0xA5), so a reader
// that forgets to decrypt, or a writer that forgets to encrypt, fails the
// test. It keeps counts of what the message did with it.

#include <cstdint>
#include <vector>

#include "CommonCrypt/IDataCrypt.h"

struct TestDataCryptStats {
    int created = 0;
    int destroyed = 0;
    int encryptCalls = 0;
    int decryptCalls = 0;
    int freedWiped = 0;  // CryptMemFree with the wipe flag and a buffer
    int freedUnwiped = 0;  // CryptMemFree without it and a buffer
    // Makes DecryptDataAlloc answer a clear value of 65536 bytes, to reach
    // the reader's 64K check.
    bool inflateDecrypt = false;
    // Fail the next EncryptDataAlloc / DecryptDataAlloc with this code; 0 = off.
    long failEncrypt = 0;
    long failDecrypt = 0;
};

class CTestDataCrypt : public IDataCrypt {
public:
    static constexpr unsigned int MARKER_SIZE = 4;

    // The factory handed to messages; counts in Stats().
    static long Create(IDataCrypt*& pDataCrypt);
    // A factory that fails with DATACRYPT_ERROR_UNEXPECTED.
    static long CreateFailing(IDataCrypt*& pDataCrypt);
    static TestDataCryptStats& Stats();
    static void ResetStats();

    // What this encryptor makes of / back from the given bytes.
    static std::vector<unsigned char> Encrypt(const std::vector<unsigned char>& clear);
    static std::vector<unsigned char> Decrypt(const std::vector<unsigned char>& encrypted);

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
    CTestDataCrypt();
    ~CTestDataCrypt() override;
};
