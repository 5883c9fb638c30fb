#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/IPCTLV.h"
#include "CommonCrypt/DataCrypt.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"
#include "include/ResultCodes.h"
#include "support/CryptTestSupport.h"

// Array allocations of this program go through malloc so that a test can
// look at a block the moment it is released: CryptMemFree must have wiped
// the plaintext before then. Replacing these is standard C++.
namespace {
// Address of the data to inspect on release, as the caller of CDataCrypt sees it. Null means
// nothing is being watched.
std::atomic<const unsigned char*> g_watchedBlock{nullptr};
std::atomic<size_t> g_watchedLength{0};
std::atomic<int> g_watchedResult{-1};  // -1 not released, 0 wiped, 1 not wiped
}  // namespace

void* operator new[](std::size_t size)
{
    // malloc may return null for a size of zero, which would look like a failure, so one byte is
    // requested instead.
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form reports exhaustion by returning null, where the form above throws.
    return std::malloc(size != 0 ? size : 1);
}
void operator delete[](void* p) noexcept
{
    const unsigned char* watched = g_watchedBlock.load();
    // The pointer handed to a caller lies 4 bytes into its allocation, so the block being freed
    // starts at watched - 4. If that distance changes, the watch no longer fires and the result
    // stays at -1.
    if (p != nullptr && watched != nullptr && static_cast<const unsigned char*>(p) == watched - 4) {
        bool zero = true;
        // The bytes have to be read before free, because touching them afterwards is undefined.
        for (size_t i = 0; i < g_watchedLength.load(); ++i) {
            zero = zero && watched[i] == 0;
        }
        g_watchedResult = zero ? 0 : 1;
        // Disarming after one hit keeps a later block at the same address from overwriting the
        // result.
        g_watchedBlock = nullptr;
    }
    std::free(p);
}
// The sized and nothrow forms forward to the plain one, so the watch also sees releases made
// through them, and memory from malloc goes back through free.
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete[](p); }

namespace {

// The terminating zero is part of the encrypted text, so "abc" gives 4 bytes.
std::string Narrow(const char* text) { return std::string(text, strlen(text) + 1); }

// Gives the raw bytes of the wide text with its terminator. With a 4-byte wchar_t, L"abc" becomes
// 16 bytes.
std::string Wide(const wchar_t* text)
{
    return std::string(reinterpret_cast<const char*>(text), (wcslen(text) + 1) * sizeof(wchar_t));
}

// The agent's record of a plaintext: header, openssl's cipher text, and a
// data area of plaintext length + 16 bytes.
std::string AgentValue(uint32_t reference, const std::string& key, const std::string& plain)
{
    // The padding of the cipher adds 1 to 16 bytes, so the cipher text fits into plaintext length
    // + 16. A plaintext of 4 bytes gives 16 bytes of cipher text in a data area of 20, and one of
    // 16 bytes gives 32 and fills its area exactly.
    const std::string cipher = crypttest::OpensslEncryptEcb(key, plain);
    ObfuscatedData header{};
    header.keyReference = reference;
    header.capacity = static_cast<uint32_t>(plain.size()) + 16;
    header.cipherLength = static_cast<uint32_t>(cipher.size());
    std::string bytes = crypttest::Bytes(&header, sizeof(header)) + cipher;
    // Zeros fill the data area behind the cipher text. The record is then 28 + plaintext length +
    // 16 bytes long, which is where the 44 in the tests below comes from.
    bytes.resize(sizeof(header) + header.capacity, '\0');
    return bytes;
}

// Gives each test a manager with one generated key, the raw bytes of that key for openssl, and a
// CDataCrypt object. The manager is shared by the whole process, so the hold count has to be zero
// before and after a test.
class DataCryptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A hold left behind by an earlier test would make this one run with that test's manager
        // and key.
        ASSERT_EQ(0u, CSingletonObfuscationMgr::GetAcquisitionCount());
        const std::string& der = crypttest::TestRsaKey().publicDer;
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(
                         m_link, reinterpret_cast<const unsigned char*>(der.data()),
                         static_cast<uint32_t>(der.size()), false));
        ASSERT_EQ(0, m_link->GenerateSymmetricKey(m_reference));
        std::vector<unsigned char> blob(256);
        uint32_t length = 256;
        ASSERT_EQ(0, m_link->GetEncrKeyData(blob.data(), length, m_reference));
        // The manager exports its key only in encrypted form. The private half of the test key
        // opens it and yields 36 bytes: 4 bytes ahead of the key, then the 32 bytes of the key
        // itself.
        judge::Result r = crypttest::DecryptWithTestRsaKey(crypttest::Bytes(blob.data(), length));
        ASSERT_EQ(36u, r.out.size());
        m_key = r.out.substr(4);

        ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(m_crypt));
        ASSERT_NE(nullptr, m_crypt);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when an assertion stopped SetUp halfway, and a test may
        // have given up the link itself, so both pointers can be null here.
        if (m_crypt != nullptr) {
            m_crypt->DestroyDataCrypt();
        }
        if (m_link != nullptr) {
            m_link->releaseInstance();
        }
        EXPECT_EQ(0u, CSingletonObfuscationMgr::GetAcquisitionCount());
    }

    // Checks an encrypted value against openssl and returns its plaintext
    // back through DecryptDataAlloc.
    void ExpectAgentFormat(const std::string& plain, const unsigned char* value, uint32_t length)
    {
        // For "abc" with its terminator this is 4 + 44 = 48. The assertion only leaves this
        // helper, and the calling test carries on.
        ASSERT_EQ(plain.size() + 44, length);
        const std::string expected = AgentValue(m_reference, m_key, plain);
        // The tail after the cipher text is ours to fill; compare the rest.
        const size_t cipherEnd = 28 + crypttest::OpensslEncryptEcb(m_key, plain).size();
        // ECB has no random part, so the same key and plaintext give the same bytes and can be
        // compared directly, header included. Hex keeps a mismatch readable.
        EXPECT_EQ(hextext::ToHex(expected.substr(0, cipherEnd)),
                  hextext::ToHex(crypttest::Bytes(value, cipherEnd)));
    }

    CSingletonObfuscationMgr* m_link = nullptr;  // the agent link's hold
    uint32_t m_reference = 0;
    std::string m_key;
    IDataCrypt* m_crypt = nullptr;
};

// Uses no fixture on purpose: no manager may exist while this runs, which the first assertion
// checks.
TEST(DataCryptWithoutKeyExchange, FactoryGivesNothing)
{
    ASSERT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    // The invalid start value shows that the factory stores null on failure and does not leave the
    // caller's pointer as it was.
    IDataCrypt* crypt = reinterpret_cast<IDataCrypt*>(1);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, CDataCrypt::CreateDataCrypt(crypt));
    EXPECT_EQ(nullptr, crypt);

    long result = 0;
    // A constructor cannot return a code, so it reports through its argument. The object still
    // exists afterwards and must answer calls with the same error.
    CDataCrypt unusable(result);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, result);
    unsigned char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, unusable.EncryptStringAlloc("abc", out, length));
    EXPECT_EQ(nullptr, out);
}

TEST_F(DataCryptTest, NarrowTextMatchesOpenssl)
{
    unsigned char* value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, m_crypt->EncryptStringAlloc("abc", value, length));
    // 28 bytes of header, 4 of text and 16 of reserve.
    EXPECT_EQ(48u, length);
    ExpectAgentFormat(Narrow("abc"), value, length);

    char* text = nullptr;
    uint32_t textLength = 0;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(value, length, text, textLength));
    EXPECT_EQ(4u, textLength);
    EXPECT_STREQ("abc", text);
    // The flag asks for the memory to be wiped first. Plaintext needs that, cipher text does not.
    EXPECT_EQ(0, m_crypt->CryptMemFree(text, true));
    EXPECT_EQ(0, m_crypt->CryptMemFree(value, false));
}

TEST_F(DataCryptTest, WideTextMatchesOpenssl)
{
    unsigned char* value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, m_crypt->EncryptStringAlloc(L"abc", value, length));
    // Lengths count bytes, not characters: 16 bytes of wide text + 44. The text is exactly one
    // cipher block long, so padding adds a full second block.
    EXPECT_EQ(60u, length);
    ExpectAgentFormat(Wide(L"abc"), value, length);

    wchar_t* text = nullptr;
    uint32_t textLength = 0;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(value, length, text, textLength));
    EXPECT_EQ(16u, textLength);
    EXPECT_STREQ(L"abc", text);
    m_crypt->CryptMemFree(text, true);
    m_crypt->CryptMemFree(value, false);
}

TEST_F(DataCryptTest, ValuesOfManyLengthsMatchOpensslBothWays)
{
    // The lengths sit on both sides of the 16-byte block limits. 15 bytes still fit one block with
    // padding, 16 need two, and 32 need three.
    for (uint32_t size : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 1000u}) {
        SCOPED_TRACE(size);
        const std::string plain = crypttest::RandomBytes(size, size);
        unsigned char* value = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(0, m_crypt->EncryptDataAlloc(reinterpret_cast<const unsigned char*>(plain.data()), size,
                                               value, length));
        ExpectAgentFormat(plain, value, length);
        m_crypt->CryptMemFree(value, false);

        // The agent's value, made by openssl, decrypts here.
        const std::string fromAgent = AgentValue(m_reference, m_key, plain);
        // A vector of exactly the value's size puts the end of the heap block right behind the
        // last byte, so an overlong read can be detected.
        std::vector<unsigned char> exact(fromAgent.begin(), fromAgent.end());
        unsigned char* plainOut = nullptr;
        uint32_t plainLength = 0;
        ASSERT_EQ(0, m_crypt->DecryptDataAlloc(exact.data(), static_cast<uint32_t>(exact.size()), plainOut,
                                               plainLength));
        EXPECT_EQ(plain, crypttest::Bytes(plainOut, plainLength));
        m_crypt->CryptMemFree(plainOut, true);
    }
}

TEST_F(DataCryptTest, CallerBufferSizeQueries)
{
    const char* text = "proxy-password";
    uint32_t length = 0;
    // A null buffer asks for the size. The text has 14 characters, so the answer is 15 + 44 = 59.
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER, m_crypt->EncryptString(text, nullptr, length));
    EXPECT_EQ(strlen(text) + 1 + 44, length);

    std::vector<unsigned char> value(length);
    // One byte too few, 58, must be refused as well, and the length is corrected to 59 so that the
    // caller can retry with it.
    uint32_t shortLength = length - 1;
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER, m_crypt->EncryptString(text, value.data(), shortLength));
    EXPECT_EQ(length, shortLength);
    ASSERT_EQ(0, m_crypt->EncryptString(text, value.data(), length));
    ExpectAgentFormat(Narrow(text), value.data(), length);

    // Room for the plaintext is not enough: decryption needs cipher + 16.
    std::vector<char> plain(64, 'x');
    uint32_t plainLength = static_cast<uint32_t>(strlen(text) + 1);
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER,
              m_crypt->DecryptString(value.data(), length, plain.data(), plainLength));
    // The 15 bytes of text occupy one cipher block of 16, so 32 bytes are demanded. On success the
    // same variable drops to the 15 bytes really written.
    EXPECT_EQ(16u + 16u, plainLength);
    ASSERT_EQ(0, m_crypt->DecryptString(value.data(), length, plain.data(), plainLength));
    EXPECT_EQ(strlen(text) + 1, plainLength);
    EXPECT_STREQ(text, plain.data());

    std::vector<wchar_t> wide(16);
    uint32_t wideLength = static_cast<uint32_t>(wide.size() * sizeof(wchar_t));
    std::vector<unsigned char> wideValue(200);
    uint32_t wideValueLength = static_cast<uint32_t>(wideValue.size());
    ASSERT_EQ(0, m_crypt->EncryptString(L"\u00e9t\u00e9", wideValue.data(), wideValueLength));
    // Three characters and a terminator make 16 bytes. Their cipher text is 32 bytes, so
    // decryption asks for 48, which the 64-byte wide buffer can hold.
    EXPECT_EQ(16u + 44u, wideValueLength);
    ASSERT_EQ(0, m_crypt->DecryptString(wideValue.data(), wideValueLength, wide.data(), wideLength));
    EXPECT_STREQ(L"\u00e9t\u00e9", wide.data());
}

TEST_F(DataCryptTest, ParameterChecks)
{
    // Both outputs start with junk, because a refused Alloc encryption must reset them to null and
    // zero. A failed Alloc decryption behaves differently and leaves them alone, as the next test
    // checks.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    uint32_t length = 7;
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->EncryptDataAlloc(nullptr, 1, out, length));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, length);
    const unsigned char byte = 1;
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->EncryptDataAlloc(&byte, 0, out, length));
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER,
              m_crypt->EncryptString(static_cast<const char*>(nullptr), nullptr, length));
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER,
              m_crypt->EncryptStringAlloc(static_cast<const wchar_t*>(nullptr), out, length));
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->DecryptData(nullptr, 48, nullptr, length));
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->DecryptData(&byte, 0, nullptr, length));
    // Freeing null succeeds with or without wiping, so callers may clean up without a check.
    EXPECT_EQ(0, m_crypt->CryptMemFree(nullptr, true));
    EXPECT_EQ(0, m_crypt->CryptMemFree(nullptr, false));
}

// Values from the agent are outside input: a malformed one is refused before
// anything is decrypted and never read past its end (each sits in a heap
// block of exactly its size, which the sanitizer build watches), and the
// output pointer of a failed Alloc decryption is left alone.
TEST_F(DataCryptTest, MalformedValuesAreRefused)
{
    const std::string good = AgentValue(m_reference, m_key, Narrow("credential"));
    // Overwrites one 4-byte header field in a copy of the good value: offset 0 holds the key
    // reference, 4 the capacity and 8 the cipher length. The good value has 11 bytes of text, so
    // its capacity is 27, its cipher length 16 and its total size 55. A capacity of 28 is
    // therefore one byte too many. 0xFFFFFFF0 + 28 wraps to 12 in 32 bits, so a check that adds
    // without care would let it through.
    auto patched = [&](size_t offset, uint32_t field) {
        std::string bytes = good;
        memcpy(&bytes[offset], &field, 4);
        return bytes;
    };
    // A cipher block that decrypts to a last byte of zero, never valid
    // padding: the first block of a padded text of 16 bytes ending in zero.
    // A flipped bit instead gave valid padding about once in 256 keys.
    std::string corrupt = good;
    // ECB decrypts blocks independently, so this first block of a longer text can stand alone
    // behind the 28-byte header. The header stays valid, which means the failure comes from the
    // decryption itself.
    corrupt.replace(28, 16, crypttest::OpensslEncryptEcb(m_key, std::string(15, 'z') + '\0').substr(0, 16));

    struct Case {
        const char* name;
        std::string bytes;
        long expected;
    } cases[] = {
        {"shorter than a header", good.substr(0, 27), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"one byte short", good.substr(0, good.size() - 1), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"capacity beyond the value", patched(4, 28), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"capacity near 4 GiB", patched(4, 0xFFFFFFF0u), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"cipher beyond capacity", patched(8, 32), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"partial cipher block", patched(8, 15), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"unknown key", patched(0, m_reference ^ 0x5A5A5A5Au), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND},
        {"corrupted cipher text", corrupt, OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.end());
        // Any recognisable address that is not null will do. It is compared afterwards and never
        // dereferenced.
        unsigned char* out = reinterpret_cast<unsigned char*>(&exact);
        uint32_t length = 1234;
        EXPECT_EQ(c.expected,
                  m_crypt->DecryptDataAlloc(exact.data(), static_cast<uint32_t>(exact.size()), out, length));
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&exact), out);
        EXPECT_EQ(1234u, length);
    }

    // The well-formed original still decrypts.
    char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(reinterpret_cast<const unsigned char*>(good.data()),
                                             static_cast<uint32_t>(good.size()), text, length));
    EXPECT_STREQ("credential", text);
    m_crypt->CryptMemFree(text, true);
}

TEST_F(DataCryptTest, CryptMemFreeWipesPlaintextBeforeRelease)
{
    const std::string secret = "a password that must not linger";
    unsigned char* value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, m_crypt->EncryptStringAlloc(secret.c_str(), value, length));
    char* text = nullptr;
    uint32_t textLength = 0;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(value, length, text, textLength));
    ASSERT_EQ(secret.size() + 1, textLength);

    g_watchedResult = -1;
    // The block pointer is set last because it arms the watch. A release in between must not be
    // judged with an old length or have its result reset.
    g_watchedLength = textLength;
    g_watchedBlock = reinterpret_cast<unsigned char*>(text);
    EXPECT_EQ(0, m_crypt->CryptMemFree(text, true));
    // Zero means wiped. A result of -1 would mean that the expected block was not released at all,
    // so this also catches a leak.
    EXPECT_EQ(0, g_watchedResult.load());

    // Without the flag the bytes are released as they are (cipher text).
    g_watchedResult = -1;
    g_watchedLength = length;
    g_watchedBlock = value;
    EXPECT_EQ(0, m_crypt->CryptMemFree(value, false));
    // The value begins with its header, whose length fields are not zero, so an unwiped block is
    // certain to be recognised as such.
    EXPECT_EQ(1, g_watchedResult.load());
}

TEST_F(DataCryptTest, ObjectsHoldTheManager)
{
    // One hold belongs to the link and one to the fixture's object. The second object below adds a
    // third.
    EXPECT_EQ(2u, CSingletonObfuscationMgr::GetAcquisitionCount());
    IDataCrypt* second = nullptr;
    ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(second));
    EXPECT_EQ(3u, CSingletonObfuscationMgr::GetAcquisitionCount());

    // The agent link goes; values still encrypt while an object holds on.
    m_link->releaseInstance();
    // The hold is already given back, and the null keeps TearDown from releasing it twice.
    m_link = nullptr;
    unsigned char* value = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(0, second->EncryptStringAlloc("still here", value, length));
    second->CryptMemFree(value, false);
    second->DestroyDataCrypt();
    // Only the fixture's object is left, and TearDown destroys it.
    EXPECT_EQ(1u, CSingletonObfuscationMgr::GetAcquisitionCount());
}

// An encrypted message of the agent catalogue carries its values through the
// real encryptor: the attribute holds the agent's record format, and the
// parsed frame gives the text back.
TEST_F(DataCryptTest, EncryptedMessageValuesUseAgentFormat)
{
    long result = -1;
    // The message gets the factory function and not an encryptor, so it can create its own object
    // when it has values to protect.
    CIPCTLV message(result, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_TUNNEL_START,
                    &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, result);
    ASSERT_TRUE(message.isEncrypted());
    ASSERT_EQ(0, message.addStringValue(3, std::string("hunter2")));

    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, message.getIpcMessage(frame));
    ASSERT_NE(nullptr, frame);
    const unsigned char* payload = frame->getPayload();
    // "hunter2" with its terminator is 8 bytes, so the encrypted value takes 8 + 44 = 52. The 4
    // bytes in front are the attribute number and the value length, two bytes each with the high
    // byte first: 0, 3, then 0, 52.
    ASSERT_EQ(4u + 52u, frame->getPayloadLength());
    EXPECT_EQ(0, payload[0]);
    EXPECT_EQ(3, payload[1]);
    EXPECT_EQ(0, payload[2]);
    EXPECT_EQ(52, payload[3]);
    ExpectAgentFormat(Narrow("hunter2"), payload + 4, 52);

    CIPCTLV parsed(result, *frame, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, result);
    std::string text;
    EXPECT_EQ(0, parsed.getStringValue(3, text));
    EXPECT_EQ("hunter2", text);
    // The test owns the frame it got from getIpcMessage and gives it back once the parsed message
    // has been read.
    frame->destroyIpcMessage();
}

}  // namespace
