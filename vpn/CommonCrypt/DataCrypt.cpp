#include "CommonCrypt/DataCrypt.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

namespace {

constexpr uint32_t LengthWordSize = sizeof(uint32_t);

// A block of the length word and `size` zeroed bytes; returns the pointer
// past the word, or null. The zero fill means a decrypted text always has a
// NUL after its plaintext inside the block.
unsigned char* AllocWithLength(uint32_t size)
{
    // The sum is made in size_t, so on a 64-bit platform a size near UINT32_MAX cannot wrap to a
    // tiny block. The trailing parentheses do the zero fill.
    unsigned char* block = new (std::nothrow) unsigned char[static_cast<size_t>(LengthWordSize) + size]();
    return block != nullptr ? block + LengthWordSize : nullptr;
}

void SetLengthWord(unsigned char* bytes, uint32_t length)
{
    // Copied with memcpy instead of through a uint32_t pointer, which avoids aliasing and
    // alignment trouble in a byte buffer.
    memcpy(bytes - LengthWordSize, &length, LengthWordSize);
}

uint32_t GetLengthWord(const unsigned char* bytes)
{
    uint32_t length;
    memcpy(&length, bytes - LengthWordSize, LengthWordSize);
    return length;
}

void FreeWithLength(unsigned char* bytes, bool wipe)
{
    if (bytes == nullptr) {
        return;
    }
    if (wipe) {
        // The length word decides how much is wiped, so it must be set before a wiping owner can
        // release the buffer.
        SecureWipe(bytes, GetLengthWord(bytes));
    }
    // new[] returned the address of the length word, so delete[] must get that address and not the
    // one handed out.
    delete[](bytes - LengthWordSize);
}

// A buffer of AllocWithLength, wiped first where it holds plain text.
struct LengthWordFree {
    bool wipe;
    void operator()(unsigned char* bytes) const { FreeWithLength(bytes, wipe); }
};
using LengthWordBytes = std::unique_ptr<unsigned char, LengthWordFree>;

// Byte count of a text with its closing NUL; false when it does not fit.
bool TextByteCount(size_t characters, size_t characterSize, uint32_t& bytes)
{
    // Counted in 64 bits so that the range test sees the true value. "abc" gives (3 + 1) * 1 = 4
    // bytes; with a 4-byte wchar_t the wide text gives 16.
    const uint64_t count = (static_cast<uint64_t>(characters) + 1) * characterSize;
    if (count > UINT32_MAX) {
        return false;
    }
    bytes = static_cast<uint32_t>(count);
    return true;
}

}  // namespace

CDataCrypt::CDataCrypt(long& result) : m_pObfuscationMgr(CSingletonObfuscationMgr::acquireInstance())
{
    // A constructor has no return value, so failure is reported through result; the caller must
    // test it before using the object.
    result = m_pObfuscationMgr.get() != nullptr ? 0 : OBFUSCATIONMGR_ERROR_NULL_POINTER;
}

CDataCrypt::~CDataCrypt() = default;

long CDataCrypt::CreateDataCrypt(IDataCrypt*& dataCrypt)
{
    long result = 0;
    // The unique_ptr destroys the object again if its constructor reported a failure.
    auto made = std::make_unique<CDataCrypt>(result);
    if (result != 0) {
        dataCrypt = nullptr;
        return result;
    }
    dataCrypt = made.release();  // the caller frees it with DestroyDataCrypt
    return 0;
}

// Only for objects created with new, as CreateDataCrypt does; the pointer is dead after the call.
void CDataCrypt::DestroyDataCrypt() { delete this; }

long CDataCrypt::EncryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                                  uint32_t& bufferLength)
{
    // Cleared before the first check, so every failure leaves a null buffer and a zero length.
    buffer = nullptr;
    bufferLength = 0;
    if (data == nullptr || length == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    CSingletonObfuscationMgr* mgr = m_pObfuscationMgr.get();
    if (mgr == nullptr) {
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }

    ObfuscatedData* made = nullptr;
    long result = mgr->SymmetricEncrypt(data, length, made);
    const CSingletonObfuscationMgr::OwnedRecord record(made);  // freed on every path, a failure's too
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::SymmetricEncrypt", result);
        return result;
    }

    uint32_t size = 0;
    // A null buffer asks for the size. The expected answer is the insufficient-buffer code, with
    // the byte count in size.
    result = CSingletonObfuscationMgr::SerializeObfuscatedData(record.get(), size, nullptr);
    if (result != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        // A size query that "succeeds" would hand out nothing as success.
        if (result == 0) {
            result = DATACRYPT_ERROR_UNEXPECTED;
        }
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::SerializeObfuscatedData", result);
        return result;
    }

    // Cipher text only: no wipe.
    LengthWordBytes bytes(AllocWithLength(size), LengthWordFree{false});
    if (bytes == nullptr) {
        result = DATACRYPT_ERROR_MEMALLOC_FAILED;
        APPLOG_RETURN_CODE('E', "new", result);
        return result;
    }
    SetLengthWord(bytes.get(), size);
    // The call may change the length it is given, so it gets a copy; size stays the figure written
    // in the length word and returned to the caller.
    uint32_t room = size;
    result = CSingletonObfuscationMgr::SerializeObfuscatedData(record.get(), room, bytes.get());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::SerializeObfuscatedData", result);
        return result;
    }
    buffer = bytes.release();  // the caller frees it with CryptMemFree
    bufferLength = size;
    return 0;
}

long CDataCrypt::EncryptData(const unsigned char* data, uint32_t length, unsigned char* buffer,
                             uint32_t& bufferLength)
{
    if (data == nullptr || length == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // A null buffer counts as no room, whatever length the caller passed, which turns the call
    // into a size query. The value is still encrypted in full to learn its size.
    if (buffer == nullptr) {
        bufferLength = 0;
    }

    unsigned char* made = nullptr;
    uint32_t encryptedLength = 0;
    long result = EncryptDataAlloc(data, length, made, encryptedLength);
    // Cipher text only: no need to wipe.
    const LengthWordBytes encrypted(made, LengthWordFree{false});
    if (result != 0) {
        // EncryptDataAlloc has zeroed this length on failure, so the caller does not mistake its
        // old buffer size for a result.
        bufferLength = encryptedLength;
        return result;
    }

    // A buffer of exactly the needed size is enough. When it is too small nothing is copied, but
    // the needed length is still reported below.
    if (encryptedLength <= bufferLength) {
        memcpy(buffer, encrypted.get(), encryptedLength);
    } else {
        result = DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    }
    bufferLength = encryptedLength;
    return result;
}

long CDataCrypt::EncryptString(const char* text, unsigned char* buffer, uint32_t& bufferLength)
{
    uint32_t bytes;
    if (text == nullptr || !TextByteCount(strlen(text), sizeof(char), bytes)) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // The byte count includes the closing NUL, so the terminator is encrypted with the text and
    // comes back on decryption. This also lets an empty string through, as one byte, where a zero
    // length would be refused.
    return EncryptData(reinterpret_cast<const unsigned char*>(text), bytes, buffer, bufferLength);
}

long CDataCrypt::EncryptString(const wchar_t* text, unsigned char* buffer, uint32_t& bufferLength)
{
    uint32_t bytes;
    if (text == nullptr || !TextByteCount(wcslen(text), sizeof(wchar_t), bytes)) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    return EncryptData(reinterpret_cast<const unsigned char*>(text), bytes, buffer, bufferLength);
}

long CDataCrypt::EncryptStringAlloc(const char* text, unsigned char*& buffer, uint32_t& bufferLength)
{
    uint32_t bytes;
    if (text == nullptr || !TextByteCount(strlen(text), sizeof(char), bytes)) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // The returned buffer has the hidden length word in front and must go back through
    // CryptMemFree.
    return EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text), bytes, buffer, bufferLength);
}

long CDataCrypt::EncryptStringAlloc(const wchar_t* text, unsigned char*& buffer, uint32_t& bufferLength)
{
    uint32_t bytes;
    if (text == nullptr || !TextByteCount(wcslen(text), sizeof(wchar_t), bytes)) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    return EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text), bytes, buffer, bufferLength);
}

long CDataCrypt::DecryptData(const unsigned char* data, uint32_t length, unsigned char* buffer,
                             uint32_t& bufferLength)
{
    if (data == nullptr || length == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    CSingletonObfuscationMgr* mgr = m_pObfuscationMgr.get();
    if (mgr == nullptr) {
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }

    // The bytes come from the agent: the record's own header is checked
    // against the length given before anything is copied or decrypted.
    ObfuscatedData* made = nullptr;
    long result = CSingletonObfuscationMgr::DeserializeToObfuscatedData(data, length, made);
    const CSingletonObfuscationMgr::OwnedRecord record(made);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSingletonObfuscationMgr::DeserializeToObfuscatedData", result,
                               "malformed encrypted value of %u bytes", length);
        return result;
    }

    result = mgr->SymmetricDecrypt(record.get(), buffer, bufferLength);
    // The manager's code is translated into this class's own, which DecryptDataAlloc tests for. It
    // is not logged, since a size query is expected to end here.
    if (result == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        return DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::SymmetricDecrypt", result);
    }
    return result;
}

long CDataCrypt::DecryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                                  uint32_t& bufferLength)
{
    // DecryptData has logged any failure but the size answer.
    uint32_t needed = 0;
    long result = DecryptData(data, length, nullptr, needed);
    // Only the size answer leads on. A success without a buffer has produced no text to hand out,
    // so it is reported as an error.
    if (result != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        return result != 0 ? result : DATACRYPT_ERROR_UNEXPECTED;
    }

    // Plain text: wiped over the whole room when it goes.
    LengthWordBytes bytes(AllocWithLength(needed), LengthWordFree{true});
    if (bytes == nullptr) {
        result = DATACRYPT_ERROR_MEMALLOC_FAILED;
        APPLOG_RETURN_CODE('E', "new", result);
        return result;
    }
    // The full room is recorded before decrypting, so if the second pass fails the owner wipes
    // everything that pass may have written.
    SetLengthWord(bytes.get(), needed);
    uint32_t plainLength = needed;
    result = DecryptData(data, length, bytes.get(), plainLength);
    if (result != 0) {
        return result;
    }
    // The plaintext can be shorter than the room. From here on the word holds the real length,
    // which is also what a wiping CryptMemFree will clear.
    SetLengthWord(bytes.get(), plainLength);
    buffer = bytes.release();  // the caller frees it with CryptMemFree
    bufferLength = plainLength;
    return 0;
}

long CDataCrypt::DecryptString(const unsigned char* data, uint32_t length, char* text, uint32_t& textLength)
{
    return DecryptData(data, length, reinterpret_cast<unsigned char*>(text), textLength);
}

long CDataCrypt::DecryptString(const unsigned char* data, uint32_t length, wchar_t* text,
                               uint32_t& textLength)
{
    // textLength counts bytes, not wide characters, both going in and coming out. No terminator is
    // added here; a text from EncryptString carries its own.
    return DecryptData(data, length, reinterpret_cast<unsigned char*>(text), textLength);
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* data, uint32_t length, char*& text,
                                    uint32_t& textLength)
{
    unsigned char* bytes = nullptr;
    long result = DecryptDataAlloc(data, length, bytes, textLength);
    // On failure text is left as the caller had it, unlike the buffer of EncryptDataAlloc, which
    // is set to null.
    if (result == 0) {
        text = reinterpret_cast<char*>(bytes);
    }
    return result;
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* data, uint32_t length, wchar_t*& text,
                                    uint32_t& textLength)
{
    unsigned char* bytes = nullptr;
    long result = DecryptDataAlloc(data, length, bytes, textLength);
    if (result == 0) {
        // The text starts 4 bytes into the block, which keeps a wchar_t of up to 4 bytes aligned.
        text = reinterpret_cast<wchar_t*>(bytes);
    }
    return result;
}

long CDataCrypt::CryptMemFree(void* buffer, bool wipe)
{
    // The buffer must come from an Alloc operation of this class, because the bytes in front of it
    // are read and freed. Null is accepted and does nothing.
    FreeWithLength(static_cast<unsigned char*>(buffer), wipe);
    return 0;
}
