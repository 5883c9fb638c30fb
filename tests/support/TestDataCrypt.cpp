/*
 * Implements the allocating encrypt and decrypt calls on top of two plain byte transformations.
 * One static statistics object serves all instances: it counts what callers do and also carries
 * the switches by which a test makes a call fail or return an oversized value. Returned buffers
 * have a hidden length in front, so they must go back through CryptMemFree and not straight to
 * free. The counters have no lock.
 */
#include "support/TestDataCrypt.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "include/ResultCodes.h"

namespace {

const unsigned char MARKER[CTestDataCrypt::MARKER_SIZE] = {'T', 'X', 'C', '1'};
const unsigned char KEY = 0xA5;

// Buffers handed out carry their length in front so CryptMemFree can wipe
// them without being told the size.
unsigned char* allocate(uint32_t size)
{
    // A request for 5 bytes takes 13: 8 for the length, then the data, and the caller gets the
    // address after the length. A size of 0 still reserves one byte, so the returned pointer lies
    // inside the block.
    unsigned char* block = static_cast<unsigned char*>(malloc(sizeof(uint64_t) + (size ? size : 1)));
    if (block == nullptr) {
        return nullptr;
    }
    uint64_t stored = size;
    memcpy(block, &stored, sizeof(stored));
    return block + sizeof(uint64_t);
}

void release(unsigned char* buffer, bool wipe)
{
    // The buffer must be exactly the pointer allocate returned, since the length and the start of
    // the block are found by stepping back from it.
    unsigned char* block = buffer - sizeof(uint64_t);
    uint64_t size = 0;
    memcpy(&size, block, sizeof(size));
    if (wipe) {
        // Wiping comes before free, as the memory may not be touched afterwards.
        memset(buffer, 0, size);
    }
    free(block);
}

}  // namespace

TestDataCryptStats& CTestDataCrypt::Stats()
{
    static TestDataCryptStats stats;
    return stats;
}

// Replaces the whole object, so pending failures and the inflate switch are turned off along with
// the counts.
void CTestDataCrypt::ResetStats() { Stats() = TestDataCryptStats(); }

long CTestDataCrypt::Create(IDataCrypt*& pDataCrypt)
{
    pDataCrypt = new CTestDataCrypt();
    return 0;
}

long CTestDataCrypt::CreateFailing(IDataCrypt*& pDataCrypt)
{
    pDataCrypt = nullptr;
    return DATACRYPT_ERROR_UNEXPECTED;
}

CTestDataCrypt::CTestDataCrypt() { ++Stats().created; }

CTestDataCrypt::~CTestDataCrypt() { ++Stats().destroyed; }

// The destructor is private, so holders end the object through this call and must not use the
// pointer again.
void CTestDataCrypt::DestroyDataCrypt() { delete this; }

std::vector<unsigned char> CTestDataCrypt::Encrypt(const std::vector<unsigned char>& clear)
{
    // The single byte 0x41 becomes 54 58 43 31 E4: the four marker bytes, then 0x41 XOR 0xA5.
    std::vector<unsigned char> out(MARKER, MARKER + MARKER_SIZE);
    for (unsigned char c : clear) {
        out.push_back(c ^ KEY);
    }
    return out;
}

std::vector<unsigned char> CTestDataCrypt::Decrypt(const std::vector<unsigned char>& encrypted)
{
    std::vector<unsigned char> out;
    // Skips the marker without checking it; DecryptDataAlloc does that before calling. Input of
    // four bytes or fewer gives an empty result.
    for (size_t i = MARKER_SIZE; i < encrypted.size(); ++i) {
        out.push_back(encrypted[i] ^ KEY);
    }
    return out;
}

long CTestDataCrypt::EncryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                                      uint32_t& bufferLength)
{
    // Counted before the checks, so refused calls are included.
    ++Stats().encryptCalls;
    buffer = nullptr;
    bufferLength = 0;
    if (data == nullptr || length == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // Checked after the parameters, so a call with bad parameters leaves the failure armed. The
    // code is cleared before returning, which lets the following call succeed.
    if (Stats().failEncrypt != 0) {
        long rc = Stats().failEncrypt;
        Stats().failEncrypt = 0;
        return rc;
    }
    std::vector<unsigned char> enc = Encrypt(std::vector<unsigned char>(data, data + length));
    buffer = allocate(static_cast<uint32_t>(enc.size()));
    memcpy(buffer, enc.data(), enc.size());
    bufferLength = static_cast<uint32_t>(enc.size());
    return 0;
}

long CTestDataCrypt::DecryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                                      uint32_t& bufferLength)
{
    ++Stats().decryptCalls;
    buffer = nullptr;
    bufferLength = 0;
    if (data == nullptr || length == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    if (Stats().failDecrypt != 0) {
        long rc = Stats().failDecrypt;
        Stats().failDecrypt = 0;
        return rc;
    }
    // Refuses bytes that never went through Encrypt. The marker alone passes and decrypts to an
    // empty value.
    if (length < MARKER_SIZE || memcmp(data, MARKER, MARKER_SIZE) != 0) {
        return DATACRYPT_ERROR_UNEXPECTED;
    }
    std::vector<unsigned char> clear = Decrypt(std::vector<unsigned char>(data, data + length));
    uint32_t size = static_cast<uint32_t>(clear.size());
    if (Stats().inflateDecrypt) {
        // 0x10000 is 65536; a shorter value keeps its bytes and is filled up with 'x'.
        size = 0x10000;
        clear.resize(size, 'x');
    }
    buffer = allocate(size);
    // An empty value still comes with a buffer that the caller has to free.
    if (size != 0) {
        memcpy(buffer, clear.data(), size);
    }
    bufferLength = size;
    return 0;
}

long CTestDataCrypt::CryptMemFree(void* buffer, bool wipe)
{
    // Freeing null succeeds and is not counted.
    if (buffer == nullptr) {
        return 0;
    }
    if (wipe) {
        ++Stats().freedWiped;
    } else {
        ++Stats().freedUnwiped;
    }
    release(static_cast<unsigned char*>(buffer), wipe);
    return 0;
}

// The operations below are not used by the messages; they answer
// "not implemented" so that an unexpected use shows.
long CTestDataCrypt::EncryptData(const unsigned char*, uint32_t, unsigned char*, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::EncryptString(const char*, unsigned char*, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::EncryptString(const wchar_t*, unsigned char*, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::EncryptStringAlloc(const char*, unsigned char*&, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::EncryptStringAlloc(const wchar_t*, unsigned char*&, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::DecryptData(const unsigned char*, uint32_t, unsigned char*, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::DecryptString(const unsigned char*, uint32_t, char*, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::DecryptString(const unsigned char*, uint32_t, wchar_t*, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::DecryptStringAlloc(const unsigned char*, uint32_t, char*&, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long CTestDataCrypt::DecryptStringAlloc(const unsigned char*, uint32_t, wchar_t*&, uint32_t&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
