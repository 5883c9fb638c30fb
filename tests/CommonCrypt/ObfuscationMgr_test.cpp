#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommonCrypt/ObfuscationMgr.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"
#include "include/ResultCodes.h"
#include "support/CryptTestSupport.h"

namespace {

// Stands for the most recently added key wherever a reference is asked for. AddEncrSymmetricKey
// also leaves this value in its output when it fails.
constexpr uint32_t kNewest = CObfuscationMgr::NewestKeyReference;

// What the agent learns from a wrapped key: the 36 bytes, as openssl
// unwraps them with the agent's private key.
struct Unwrapped {
    // Bytes 0 to 3 of the wrapped text.
    uint32_t reference = 0;
    // Bytes 4 to 35: the raw 32-byte AES-256 key, not hex.
    std::string key;
};

// Uses EXPECT rather than ASSERT because a fatal assertion needs a void function. After a failure
// the caller gets reference 0 and an empty key, so callers check the key or the reference
// themselves.
Unwrapped UnwrapWithOpenssl(const std::string& blob)
{
    judge::Result r = crypttest::DecryptWithTestRsaKey(blob, {"-pkeyopt", "rsa_padding_mode:pkcs1"});
    EXPECT_EQ(0, r.exitStatus) << "openssl pkeyutl -decrypt failed";
    EXPECT_EQ(36u, r.out.size());
    Unwrapped u;
    if (r.out.size() >= 36) {
        // Bytes 44 33 22 11 give 0x11223344. Going through unsigned char keeps bytes above 0x7F
        // from being sign-extended, and the top byte is widened first because a shift by 24 could
        // overflow an int.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(r.out.data());
        // Little-endian on the wire.
        u.reference = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        u.key = r.out.substr(4, 32);
    }
    return u;
}

// Follows the two-call pattern of the class: a null buffer with size 0 is refused but sets the
// size, and the second call fills a buffer of exactly that size.
std::string Serialize(const ObfuscatedData* record)
{
    uint32_t size = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
              CObfuscationMgr::SerializeObfuscatedData(record, size, nullptr));
    std::string bytes(size, '\0');
    EXPECT_EQ(0, CObfuscationMgr::SerializeObfuscatedData(record, size,
                                                          reinterpret_cast<unsigned char*>(&bytes[0])));
    return bytes;
}

// A record as the agent would send it, built around openssl's cipher text.
std::string AgentRecord(uint32_t reference, const std::string& cipher, uint32_t extraCapacity = 0)
{
    // Value initialisation zeroes the whole header, the 16-byte IV included. The header takes 28
    // bytes: reference, capacity and cipher length with 4 each, then the IV.
    ObfuscatedData header{};
    header.keyReference = reference;
    // Capacity is the size of the data area and cipherLength the used part of it, so extraCapacity
    // makes a record with spare room behind the cipher text.
    header.capacity = static_cast<uint32_t>(cipher.size()) + extraCapacity;
    header.cipherLength = static_cast<uint32_t>(cipher.size());
    std::string bytes = crypttest::Bytes(&header, sizeof(header)) + cipher;
    // Fills the spare room with zeros, so that the byte count matches the declared capacity. A
    // 32-byte cipher text with 16 extra gives 28 + 48 = 76 bytes.
    bytes.resize(sizeof(header) + header.capacity, '\0');
    return bytes;
}

// Each test uses the one registered manager of the process. A hold left over would let the next
// test find old keys and an old count, hence the checks on both sides of a test.
class SessionKeyTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on an instance that an earlier test
    // left behind.
    void SetUp() override { ASSERT_EQ(0u, CSingletonObfuscationMgr::GetAcquisitionCount()); }

    void TearDown() override
    {
        // Give back every hold so that the next test starts without an instance.
        if (CSingletonObfuscationMgr* mgr = CSingletonObfuscationMgr::acquireInstance()) {
            // The count includes the hold just taken: a test that leaves one hold gives 2 here,
            // and two releases end it. It is read once, before the loop, and mgr must not be used
            // after the last release.
            for (uint32_t n = CSingletonObfuscationMgr::GetAcquisitionCount(); n > 0; --n) {
                mgr->releaseInstance();
            }
        }
    }

    // The agent link's side of the exchange: manager from the agent's key,
    // a new session key, wrapped for the agent.
    CSingletonObfuscationMgr* Exchange(uint32_t& reference, std::string& blob)
    {
        // Makes the manager on the first call in a test and reuses it later, adding one more key
        // each time. However often it is called, the test ends up with one hold.
        const std::string& der = crypttest::TestRsaKey().publicDer;
        CSingletonObfuscationMgr* mgr = CSingletonObfuscationMgr::acquireInstance();
        if (mgr == nullptr) {
            // The new instance comes with a first hold, which the test keeps until TearDown.
            EXPECT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(
                             mgr, reinterpret_cast<const unsigned char*>(der.data()),
                             static_cast<uint32_t>(der.size()), false));
        } else {
            // Gives back the hold that acquireInstance has just added. The pointer stays valid
            // because the hold from the first exchange is still there.
            mgr->releaseInstance();
        }
        EXPECT_NE(nullptr, mgr);
        // EXPECT does not stop the function, so the null pointer must be caught before it is used
        // below.
        if (mgr == nullptr) {
            return nullptr;
        }
        // The new key becomes the newest one and, unless another was chosen, the one used for
        // encryption.
        EXPECT_EQ(0, mgr->GenerateSymmetricKey(reference));

        // First call with the public key's length, as the agent link does.
        std::vector<unsigned char> buffer(der.size());
        // length goes in as the room offered and comes back as the size needed. The first call is
        // refused and sets it to 256, the modulus size of a 2048-bit RSA key; the second call is
        // given exactly that.
        uint32_t length = static_cast<uint32_t>(buffer.size());
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
                  mgr->GetEncrKeyData(buffer.data(), length, kNewest));
        EXPECT_EQ(256u, length);
        buffer.resize(length);
        EXPECT_EQ(0, mgr->GetEncrKeyData(buffer.data(), length, kNewest));
        blob = crypttest::Bytes(buffer.data(), length);
        return mgr;
    }
};

// The key used for comparison comes out of openssl's unwrapping, not from the manager, so a wrong
// byte order or layout in the wrapped key would show up in the cipher texts as well.
TEST_F(SessionKeyTest, WrappedKeyAndValuesInteroperateWithOpenssl)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);
    ASSERT_EQ(256u, blob.size());

    Unwrapped agent = UnwrapWithOpenssl(blob);
    EXPECT_EQ(reference, agent.reference);
    ASSERT_EQ(32u, agent.key.size());

    // The sizes lie below, on and above the 16-byte block edge and then run over many blocks. 15
    // bytes pad to 16, while 16 bytes already need a second block.
    for (size_t size : {1, 5, 15, 16, 17, 100, 1000}) {
        SCOPED_TRACE(size);
        const std::string plain = crypttest::RandomBytes(size, static_cast<unsigned>(size));
        ObfuscatedData* record = nullptr;
        ASSERT_EQ(0, mgr->SymmetricEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                           static_cast<uint32_t>(size), record));
        // ECB with a given key and text has one possible result, so the two cipher texts can be
        // compared byte for byte.
        const std::string cipher = crypttest::OpensslEncryptEcb(agent.key, plain);
        EXPECT_EQ(reference, record->keyReference);
        // Room for the text plus one whole block, the most that the padding can add.
        EXPECT_EQ(size + 16, record->capacity);
        EXPECT_EQ(cipher.size(), record->cipherLength);
        // ECB uses no IV; the field is still part of the record and must stay zero.
        EXPECT_EQ(std::string(16, '\0'), crypttest::Bytes(record->iv, 16));
        // Hex keeps a mismatch readable in the test output.
        EXPECT_EQ(hextext::ToHex(cipher),
                  hextext::ToHex(crypttest::Bytes(record->Data(), record->cipherLength)));
        const std::string serialized = Serialize(record);
        EXPECT_EQ(28 + size + 16, serialized.size());
        // The record was allocated by SymmetricEncrypt and belongs to the caller, who gives it
        // back through this function.
        CObfuscationMgr::FreeObfuscatedData(record);

        // And the agent's own encryption decrypts here.
        const std::string fromAgent = AgentRecord(reference, cipher, 16);
        // This record has 16 spare bytes behind the cipher text, so decryption must go by
        // cipherLength. For a 1-byte text that is 16 of the 32 data bytes; taking all 32 would
        // break the padding check.
        ObfuscatedData* parsed = nullptr;
        ASSERT_EQ(0, CObfuscationMgr::DeserializeToObfuscatedData(
                         reinterpret_cast<const unsigned char*>(fromAgent.data()),
                         static_cast<uint32_t>(fromAgent.size()), parsed));
        // SymmetricDecrypt asks for one block more than the cipher text, whatever the length of
        // the plain text. On success length drops to the real text size.
        std::vector<unsigned char> out(cipher.size() + 16);
        uint32_t length = static_cast<uint32_t>(out.size());
        ASSERT_EQ(0, mgr->SymmetricDecrypt(parsed, out.data(), length));
        EXPECT_EQ(plain, crypttest::Bytes(out.data(), length));
        CObfuscationMgr::FreeObfuscatedData(parsed);
    }
}

TEST_F(SessionKeyTest, RecordSizes)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);
    // Capacity is plain + 16, the cipher text is the next multiple of 16 above plain, and the
    // serialized size is 28 + capacity. For 31 bytes: 47, 32 and 75. For 32 bytes the padding
    // fills a whole block: 48, 48 and 76.
    struct Case {
        uint32_t plain, capacity, cipher, serialized;
    } cases[] = {{1, 17, 16, 45}, {16, 32, 32, 60}, {31, 47, 32, 75}, {32, 48, 48, 76}};
    for (const Case& c : cases) {
        std::string plain(c.plain, 'v');
        ObfuscatedData* record = nullptr;
        ASSERT_EQ(
            0, mgr->SymmetricEncrypt(reinterpret_cast<const unsigned char*>(plain.data()), c.plain, record));
        EXPECT_EQ(c.capacity, record->capacity);
        EXPECT_EQ(c.cipher, record->cipherLength);
        // The whole data area is serialized, not just the cipher text: 31 bytes give 75 and not 28
        // + 32 = 60.
        EXPECT_EQ(c.serialized, Serialize(record).size());
        // The unused tail of the data area carries no leftovers.
        EXPECT_EQ(std::string(c.capacity - c.cipher, '\0'),
                  crypttest::Bytes(record->Data() + c.cipher, c.capacity - c.cipher));
        CObfuscationMgr::FreeObfuscatedData(record);
    }
}

// A later exchange must not disturb values encrypted before it: keys are added beside the old
// ones, and each record names the key it needs.
TEST_F(SessionKeyTest, LaterExchangeAddsKeyAndOldValuesStillDecrypt)
{
    uint32_t first = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(first, blob);
    ASSERT_NE(nullptr, mgr);
    const unsigned char value[] = "old value";
    ObfuscatedData* old = nullptr;
    // sizeof counts the terminator too, so 10 bytes are encrypted and compared again below.
    ASSERT_EQ(0, mgr->SymmetricEncrypt(value, sizeof(value), old));

    uint32_t second = 0;
    // Getting the same pointer back shows that the registered manager received a second key
    // instead of being replaced.
    ASSERT_EQ(mgr, Exchange(second, blob));
    EXPECT_NE(first, second);
    EXPECT_EQ(second, UnwrapWithOpenssl(blob).reference);

    ObfuscatedData* fresh = nullptr;
    ASSERT_EQ(0, mgr->SymmetricEncrypt(value, sizeof(value), fresh));
    // With no explicit choice made, encryption moves on to the newest key.
    EXPECT_EQ(second, fresh->keyReference);

    unsigned char out[64];
    uint32_t length = sizeof(out);
    // The reference in the record picks the key, although the second one is now active.
    ASSERT_EQ(0, mgr->SymmetricDecrypt(old, out, length));
    EXPECT_EQ(0, memcmp(value, out, sizeof(value)));

    // The first key can still be wrapped again by its reference.
    std::vector<unsigned char> again(256);
    // Must be set again, because the decryption above has reduced it to the text size of 10.
    length = 256;
    ASSERT_EQ(0, mgr->GetEncrKeyData(again.data(), length, first));
    EXPECT_EQ(first, UnwrapWithOpenssl(crypttest::Bytes(again.data(), length)).reference);

    CObfuscationMgr::FreeObfuscatedData(old);
    CObfuscationMgr::FreeObfuscatedData(fresh);
}

TEST_F(SessionKeyTest, UnknownKeyReferenceFailsToDecrypt)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);
    const unsigned char value[] = "v";
    ObfuscatedData* record = nullptr;
    ASSERT_EQ(0, mgr->SymmetricEncrypt(value, 1, record));
    // The manager holds a single key, so the next number cannot be found. The record is otherwise
    // intact, which leaves the reference as the one reason for the refusal.
    record->keyReference = reference + 1;
    unsigned char out[64];
    uint32_t length = sizeof(out);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr->SymmetricDecrypt(record, out, length));
    CObfuscationMgr::FreeObfuscatedData(record);
}

// Walks the choice of key through its states: newest by default, then chosen, then removed, and at
// last no key at all.
TEST_F(SessionKeyTest, ActiveKeyChoiceAndRemoval)
{
    uint32_t first = 0;
    uint32_t second = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(first, blob);
    ASSERT_EQ(mgr, Exchange(second, blob));

    const unsigned char value[] = "v";
    // Finds out which key is active by encrypting one byte and reading the reference from the
    // record. It is copied before the record is freed; 0 stands for a failed encryption.
    auto encryptedUnder = [&]() -> uint32_t {
        ObfuscatedData* record = nullptr;
        long result = mgr->SymmetricEncrypt(value, 1, record);
        uint32_t ref = record != nullptr && result == 0 ? record->keyReference : 0;
        CObfuscationMgr::FreeObfuscatedData(record);
        return result == 0 ? ref : 0;
    };

    EXPECT_EQ(second, encryptedUnder());
    ASSERT_EQ(0, mgr->SetActiveSymmetricKey(first));
    EXPECT_EQ(first, encryptedUnder());
    // The value matches neither key unless one of the two references is 1.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr->SetActiveSymmetricKey(first ^ second ^ 1));

    // Removing the active key falls back to the newest one.
    ASSERT_EQ(0, mgr->RemoveSymmetricKey(first));
    EXPECT_EQ(second, encryptedUnder());
    // A removed key is gone: a second removal reports it as not found instead of passing silently.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr->RemoveSymmetricKey(first));

    // With no keys left the newest-key reference has nothing to stand for, so encrypting, choosing
    // and wrapping all answer with the same not-found code.
    ASSERT_EQ(0, mgr->DeleteSymmetricKeys());
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr->SymmetricEncrypt(value, 1, record));
    // A failed encryption leaves no record, so there is nothing to free here.
    EXPECT_EQ(nullptr, record);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr->SetActiveSymmetricKey(kNewest));
    uint32_t length = 256;
    unsigned char buffer[256];
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr->GetEncrKeyData(buffer, length, kNewest));
}

TEST_F(SessionKeyTest, KeyReferenceIsNeverReservedOrRepeated)
{
    uint32_t first = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(first, blob);
    ASSERT_NE(nullptr, mgr);

    // Taken in memory order, so that the scripted generator reproduces exactly the reference
    // already in use.
    const std::string firstBytes = crypttest::Bytes(&first, 4);
    const std::string reserved(4, '\xFF');
    const std::string chosen("\x01\x02\x03\x04", 4);
    uint32_t reference = 0;
    {
        // 0xFFFFFFFF, then the existing reference, then a fresh one; then the key.
        crypttest::ScriptedRand rand({{1, reserved}, {1, firstBytes}, {1, chosen}, {1, ""}});
        ASSERT_EQ(0, mgr->GenerateSymmetricKey(reference));
        // All four steps must be used up: two refused references, one accepted, then the key.
        // Accepting a refused value would leave steps over.
        EXPECT_EQ(0u, crypttest::ScriptedRand::Remaining());
    }
    // The drawn bytes 01 02 03 04 read as a little-endian number.
    EXPECT_EQ(0x04030201u, reference);
}

// RAND_bytes succeeds only with 1: a 0 ("not enough entropy") is a failure
// too, for the reference draw and for the key draw.
TEST_F(SessionKeyTest, GeneratorFailureAddsNoKey)
{
    uint32_t first = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(first, blob);
    ASSERT_NE(nullptr, mgr);

    // Each step is a return value and the bytes it delivers. The first three scripts fail at the
    // reference; the last two deliver one and fail at the key.
    struct Case {
        std::vector<crypttest::ScriptedRand::Step> script;
    } cases[] = {
        {{{0, ""}}},
        {{{-1, ""}}},
        {{{2, ""}}},
        {{{1, std::string("\x0A\x0B\x0C\x0D", 4)}, {0, ""}}},
        {{{1, std::string("\x0A\x0B\x0C\x0D", 4)}, {-1, ""}}},
    };
    for (const Case& c : cases) {
        uint32_t reference = 0;
        {
            // The inner block ends the script before the wrapping below, which needs random bytes
            // of its own for the PKCS#1 padding.
            crypttest::ScriptedRand rand(c.script);
            EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, mgr->GenerateSymmetricKey(reference));
        }
        // Nothing was added: the newest key is still the first one.
        unsigned char buffer[256];
        uint32_t length = 256;
        // This is the reference that the last two scripts deliver (0A 0B 0C 0D, little-endian).
        // Finding it would mean that an entry was stored before its key was drawn.
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND,
                  mgr->GetEncrKeyData(buffer, length, 0x0D0C0B0A));
        // length is not set again, so the refused lookup above must have left it at a value that
        // this call accepts.
        ASSERT_EQ(0, mgr->GetEncrKeyData(buffer, length, kNewest));
        EXPECT_EQ(first, UnwrapWithOpenssl(crypttest::Bytes(buffer, length)).reference);
    }
}

TEST_F(SessionKeyTest, SingletonRegistrationAndCounting)
{
    // acquireInstance hands out a registered instance but does not create one.
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());

    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);
    EXPECT_EQ(1u, CSingletonObfuscationMgr::GetAcquisitionCount());

    // Starts out non-null, so that the check below proves that the refused creation clears the
    // pointer.
    CSingletonObfuscationMgr* second = reinterpret_cast<CSingletonObfuscationMgr*>(1);
    const std::string& der = crypttest::TestRsaKey().publicDer;
    // A second creation is an error and not another hold: the count checked further down goes from
    // 1 to 2 through acquireInstance alone.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED,
              CSingletonObfuscationMgr::createSingletonInstance(
                  second, reinterpret_cast<const unsigned char*>(der.data()),
                  static_cast<uint32_t>(der.size()), false));
    EXPECT_EQ(nullptr, second);

    EXPECT_EQ(mgr, CSingletonObfuscationMgr::acquireInstance());
    EXPECT_EQ(2u, CSingletonObfuscationMgr::GetAcquisitionCount());
    mgr->releaseInstance();
    EXPECT_EQ(1u, CSingletonObfuscationMgr::GetAcquisitionCount());
    // The last release also ends the registration, so mgr must not be used from here on.
    mgr->releaseInstance();
    EXPECT_EQ(0u, CSingletonObfuscationMgr::GetAcquisitionCount());
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
}

TEST_F(SessionKeyTest, BadPublicKeyGivesUnregisteredInstance)
{
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
    CSingletonObfuscationMgr* mgr = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB,
              CSingletonObfuscationMgr::createSingletonInstance(mgr, garbage, sizeof(garbage), false));
    // Unlike the refused second creation, this failure still hands out an instance, and the caller
    // has to release it.
    ASSERT_NE(nullptr, mgr);
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    // The unregistered instance goes at once (the leak checker would notice).
    mgr->releaseInstance();
    // The instance was never counted, so its release must leave the count at 0.
    EXPECT_EQ(0u, CSingletonObfuscationMgr::GetAcquisitionCount());
}

// A manager made from the peer's public key can wrap but not unwrap, so even a blob it has just
// produced is refused.
TEST_F(SessionKeyTest, PeerKeyManagerHasNoPrivateKey)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);
    uint32_t added = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY,
              mgr->AddEncrSymmetricKey(reinterpret_cast<const unsigned char*>(blob.data()),
                                       static_cast<uint32_t>(blob.size()), added));
    // The failure overwrites the 0 set above, so a caller cannot take it for the reference of an
    // added key.
    EXPECT_EQ(kNewest, added);
    unsigned char out[256];
    uint32_t length = 256;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY,
              mgr->PrivateDecrypt(reinterpret_cast<const unsigned char*>(blob.data()), 256, out, length));

    // The public key comes back as the agent sent it.
    unsigned char der[512];
    unsigned char* cursor = der;
    // Too small on purpose: the refusal reports the size of the encoded key in length.
    length = 10;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr->GetPublicKey(cursor, length));
    EXPECT_EQ(crypttest::TestRsaKey().publicDer.size(), length);
    length = sizeof(der);
    ASSERT_EQ(0, mgr->GetPublicKey(cursor, length));
    EXPECT_EQ(crypttest::TestRsaKey().publicDer, crypttest::Bytes(der, length));
}

// Records are outside input: refused before anything is copied or
// decrypted, and never read past the bytes given. Each case sits in a heap
// block of exactly its own size so that the sanitizer build catches an
// over-read.
TEST_F(SessionKeyTest, MalformedRecordsAreRefused)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);

    // Two whole blocks, so the base record is well formed and each case below is refused for the
    // one field it changes.
    const std::string cipher(32, 'c');
    // In the bytes, capacity starts at offset 4 and cipherLength at offset 8. Both are
    // little-endian, so writing the first byte alone sets a small value.
    std::string declaresMore = AgentRecord(reference, cipher);
    declaresMore[4] = static_cast<char>(33);  // capacity 33, 32 bytes present

    std::string cipherBeyondCapacity = AgentRecord(reference, cipher);
    // 48 is a whole number of blocks but more than the 32 bytes of the data area.
    cipherBeyondCapacity[8] = static_cast<char>(48);

    std::string partialBlock = AgentRecord(reference, cipher);
    // 20 fits into the data area but is not a multiple of 16.
    partialBlock[8] = static_cast<char>(20);

    std::string hugeCapacity = AgentRecord(reference, cipher);
    // Capacity 0xFFFFFFFF: adding the 28-byte header in 32 bits would wrap round to 27, which
    // looks as if it fitted into the 60 bytes present.
    memset(&hugeCapacity[4], 0xFF, 4);

    std::string hugeCipher = AgentRecord(reference, cipher);
    // 0xF0F0F0F0 is a multiple of 16, so the block check alone would let it pass; the comparison
    // with the capacity has to refuse it.
    memset(&hugeCipher[8], 0xF0, 4);

    // The first two cases stop one byte short: 27 bytes for a 28-byte header, and 31 of the 32
    // data bytes.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty header", std::string(27, '\0')},
        {"truncated data", AgentRecord(reference, cipher).substr(0, 28 + 31)},
        {"capacity beyond bytes", declaresMore},
        {"cipher beyond capacity", cipherBeyondCapacity},
        {"partial block", partialBlock},
        {"huge capacity", hugeCapacity},
        {"huge cipher length", hugeCipher},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.end());
        // A non-null start value shows that the refusal clears the pointer, so a caller cannot
        // free or read a stale one.
        ObfuscatedData* record = reinterpret_cast<ObfuscatedData*>(1);
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
                  CObfuscationMgr::DeserializeToObfuscatedData(exact.data(),
                                                               static_cast<uint32_t>(exact.size()), record));
        EXPECT_EQ(nullptr, record);
    }

    // A record made in memory with a cipher length beyond its data area is
    // refused by the decryption too.
    uint32_t size = 16;
    // size goes in as the plain text length, 16, and comes back as the size of the whole record:
    // 28 for the header plus 16 + 16 for the data area.
    ObfuscatedData* made = CObfuscationMgr::createObfuscatedData(size);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(28u + 32u, size);
    made->keyReference = reference;
    made->cipherLength = 48;
    // 64 bytes are enough even for the claimed 48 + 16, so the refusal must come from the record
    // and not from the room.
    std::vector<unsigned char> out(64);
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr->SymmetricDecrypt(made, out.data(), length));
    // Now inside the 32-byte data area, but not a whole number of blocks.
    made->cipherLength = 20;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr->SymmetricDecrypt(made, out.data(), length));
    CObfuscationMgr::FreeObfuscatedData(made);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr->SymmetricDecrypt(nullptr, out.data(), length));
}

TEST_F(SessionKeyTest, DecryptAnswersRoomNeededAndRejectsWrongKey)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);
    const std::string key = UnwrapWithOpenssl(blob).key;

    const std::string plain = "sixteen bytes!!!";
    const std::string good = AgentRecord(reference, crypttest::OpensslEncryptEcb(key, plain));
    // About one wrong key in 256 still leaves valid padding under the right
    // one, so take the first one-bit change whose text openssl itself cannot
    // decrypt with the right key.
    std::string badCipher;
    // Flips one key bit at a time: bit 9, for instance, is mask 2 in byte 1. Each round costs two
    // openssl runs, and the loop ends at the first cipher text that openssl refuses.
    for (size_t bit = 0; bit < key.size() * 8 && badCipher.empty(); ++bit) {
        std::string wrongKey = key;
        wrongKey[bit / 8] = static_cast<char>(wrongKey[bit / 8] ^ (1 << (bit % 8)));
        const std::string cipher = crypttest::OpensslEncryptEcb(wrongKey, plain);
        if (judge::Run({"openssl", "enc", "-d", "-aes-256-ecb", "-K", hextext::ToHex(key)}, cipher)
                .exitStatus != 0) {
            badCipher = cipher;
        }
    }
    ASSERT_FALSE(badCipher.empty());
    const std::string bad = AgentRecord(reference, badCipher);

    ObfuscatedData* record = nullptr;
    ASSERT_EQ(
        0, CObfuscationMgr::DeserializeToObfuscatedData(reinterpret_cast<const unsigned char*>(good.data()),
                                                        static_cast<uint32_t>(good.size()), record));
    // Room for exactly the 16 bytes of text is not accepted: the need is reckoned from the cipher
    // text, 32 + 16 = 48, since the text length is not known before decryption.
    uint32_t length = static_cast<uint32_t>(plain.size());
    // The 0xAA filling makes bytes that were never cleared visible in the last check.
    std::vector<unsigned char> out(64, 0xAA);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr->SymmetricDecrypt(record, out.data(), length));
    EXPECT_EQ(48u, length);
    // A null buffer with length 0 is the way to ask for the size; the 48 it returns is used for
    // the real call below.
    length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr->SymmetricDecrypt(record, nullptr, length));
    EXPECT_EQ(48u, length);
    ASSERT_EQ(0, mgr->SymmetricDecrypt(record, out.data(), length));
    EXPECT_EQ(plain, crypttest::Bytes(out.data(), length));
    CObfuscationMgr::FreeObfuscatedData(record);

    ASSERT_EQ(0,
              CObfuscationMgr::DeserializeToObfuscatedData(reinterpret_cast<const unsigned char*>(bad.data()),
                                                           static_cast<uint32_t>(bad.size()), record));
    // Set again because the successful decryption has reduced length to 16.
    length = 48;
    // The wrong padding shows up in the last block, after earlier output may already have reached
    // the buffer. That is why the failure path has to clear it.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, mgr->SymmetricDecrypt(record, out.data(), length));
    // Nothing of a failed decryption is left in the buffer.
    EXPECT_EQ(std::string(48, '\0'), crypttest::Bytes(out.data(), 48));
    CObfuscationMgr::FreeObfuscatedData(record);
}

TEST_F(SessionKeyTest, ParameterChecks)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);
    ObfuscatedData* record = reinterpret_cast<ObfuscatedData*>(1);
    const unsigned char value[] = "v";
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr->SymmetricEncrypt(nullptr, 1, record));
    // An empty value is refused too, although padding could turn it into a full block.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr->SymmetricEncrypt(value, 0, record));

    unsigned char out[256];
    // One byte less than the modulus. An RSA result takes 256 bytes however short the input is.
    uint32_t length = 255;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr->PublicEncrypt(value, 1, out, length));
    EXPECT_EQ(256u, length);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr->PublicEncrypt(nullptr, 1, out, length));
    ASSERT_EQ(0, mgr->PublicEncrypt(value, 2, out, length));
    judge::Result r = crypttest::DecryptWithTestRsaKey(crypttest::Bytes(out, 256));
    EXPECT_EQ(crypttest::Bytes(value, 2), r.out);

    length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr->GetEncrKeyData(nullptr, length, kNewest));
    EXPECT_EQ(256u, length);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
              CObfuscationMgr::SerializeObfuscatedData(nullptr, length, out));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
              CObfuscationMgr::DeserializeToObfuscatedData(nullptr, 100, record));
}

// Each thread takes its own hold on the one manager and encrypts and decrypts with the shared key.
// The hold of the test itself keeps the instance registered throughout.
TEST_F(SessionKeyTest, SharedManagerServesManyThreads)
{
    uint32_t reference = 0;
    std::string blob;
    CSingletonObfuscationMgr* mgr = Exchange(reference, blob);
    ASSERT_NE(nullptr, mgr);

    std::vector<std::thread> threads;
    // One slot per thread, so no two threads write the same element and no lock is needed. The
    // slots are read after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; failures may be captured by
        // reference because it outlives the joined threads.
        threads.emplace_back([t, &failures] {
            CSingletonObfuscationMgr* held = CSingletonObfuscationMgr::acquireInstance();
            for (int i = 0; i < 200 && held != nullptr; ++i) {
                // Texts run from 1 to 50 bytes. The longest gives 64 bytes of cipher text and
                // needs 64 + 16 = 80 of the 128 in out.
                std::string plain = crypttest::RandomBytes(1 + (i % 50), static_cast<unsigned>(t * 1000 + i));
                ObfuscatedData* record = nullptr;
                unsigned char out[128];
                uint32_t length = sizeof(out);
                // The order matters: decryption needs the record from the encryption, and the
                // comparison needs the length from the decryption.
                if (held->SymmetricEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                           static_cast<uint32_t>(plain.size()), record) != 0 ||
                    held->SymmetricDecrypt(record, out, length) != 0 ||
                    crypttest::Bytes(out, length) != plain) {
                    ++failures[t];
                }
                CSingletonObfuscationMgr::FreeObfuscatedData(record);
            }
            if (held != nullptr) {
                held->releaseInstance();
            } else {
                // Getting no manager counts as a failure; otherwise a thread that did nothing
                // would look successful.
                ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), failures);
    // Every thread has returned its hold, which leaves the one from Exchange.
    EXPECT_EQ(1u, CSingletonObfuscationMgr::GetAcquisitionCount());
}

// The own-key-pair side of the class, with openssl as the peer that wraps.
class OwnKeyPairTest : public ::testing::Test {
protected:
    // The manager and its key pair are made once and serve every test of the suite. Symmetric keys
    // therefore carry over from test to test, and a test that adds one has to remove it.
    static void SetUpTestSuite()
    {
        // A constructor has no return value, so it reports through this argument. Starting at -1
        // shows that it really writes the 0.
        long result = -1;
        sm_mgr = new CObfuscationMgr(result, false);
        ASSERT_EQ(0, result);
        uint32_t length = 0;
        unsigned char* none = nullptr;
        ASSERT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, sm_mgr->GetPublicKey(none, length));
        std::vector<unsigned char> der(length);
        ASSERT_EQ(0, sm_mgr->GetPublicKey(der.data(), length));
        // GetPublicKey delivers the bare RSA key in DER form, while pkeyutl -pubin reads a general
        // public key, so openssl converts it to PEM first.
        judge::Result pem = judge::Run({"openssl", "rsa", "-RSAPublicKey_in", "-inform", "DER", "-pubout"},
                                       crypttest::Bytes(der.data(), length));
        ASSERT_EQ(0, pem.exitStatus);
        sm_dir = new ScopedTempDir();
        WriteFileBytes(sm_dir->file("peer.pem"), pem.out);
    }
    static void TearDownTestSuite()
    {
        delete sm_mgr;
        delete sm_dir;
    }

    // Plays the peer: encrypts under the manager's public key with PKCS#1 padding. A failed run is
    // reported but does not stop the test.
    static std::string WrapForUs(const std::string& plain)
    {
        judge::Result r = judge::Run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey",
                                      sm_dir->file("peer.pem"), "-pkeyopt", "rsa_padding_mode:pkcs1"},
                                     plain);
        EXPECT_EQ(0, r.exitStatus);
        return r.out;
    }

    static inline CObfuscationMgr* sm_mgr = nullptr;
    // Holds peer.pem, which WrapForUs reads on each call, so it must last as long as the suite.
    static inline ScopedTempDir* sm_dir = nullptr;
};

TEST_F(OwnKeyPairTest, UnwrapsPeerKeyAndDecryptsPeerValue)
{
    const std::string key = crypttest::RandomBytes(32, 7);
    // The layout of a wrapped key, built by hand: four little-endian reference bytes, then the
    // 32-byte key.
    const std::string keyData = std::string("\x44\x33\x22\x11", 4) + key;
    const std::string blob = WrapForUs(keyData);
    ASSERT_EQ(256u, blob.size());

    uint32_t reference = 0;
    ASSERT_EQ(
        0, sm_mgr->AddEncrSymmetricKey(reinterpret_cast<const unsigned char*>(blob.data()), 256, reference));
    EXPECT_EQ(0x11223344u, reference);

    // The explicit length keeps the zero byte at the end; without it the string would stop at 6
    // characters.
    const std::string plain("secret\0", 7);
    const std::string record = AgentRecord(reference, crypttest::OpensslEncryptEcb(key, plain), 16);
    ObfuscatedData* parsed = nullptr;
    ASSERT_EQ(
        0, CObfuscationMgr::DeserializeToObfuscatedData(reinterpret_cast<const unsigned char*>(record.data()),
                                                        static_cast<uint32_t>(record.size()), parsed));
    unsigned char out[64];
    uint32_t length = sizeof(out);
    ASSERT_EQ(0, sm_mgr->SymmetricDecrypt(parsed, out, length));
    EXPECT_EQ(plain, crypttest::Bytes(out, length));
    CObfuscationMgr::FreeObfuscatedData(parsed);

    // The same reference again is a duplicate.
    uint32_t again = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY,
              sm_mgr->AddEncrSymmetricKey(reinterpret_cast<const unsigned char*>(blob.data()), 256, again));
    // A duplicate does not return the reference that exists already, but the same failure value as
    // any other refusal here.
    EXPECT_EQ(kNewest, again);
    // The manager is shared by the suite, so the key must not stay behind.
    EXPECT_EQ(0, sm_mgr->RemoveSymmetricKey(reference));
}

TEST_F(OwnKeyPairTest, RefusesBadBlobs)
{
    // The first blob unwraps correctly but holds 20 bytes where 36 are needed, hence the parameter
    // error. The others already fail in the RSA decryption and get the library error.
    struct Case {
        const char* name;
        std::string blob;
        long expected;
    } cases[] = {
        {"too short to hold a key", WrapForUs(std::string(20, 'k')), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"not a wrapped key", crypttest::RandomBytes(256, 3), OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
        // Shorter than the modulus: decrypting must not write past a
        // buffer of the blob's length.
        {"short blob", crypttest::RandomBytes(10, 4), OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
        {"longer than the modulus", crypttest::RandomBytes(300, 5), OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap block of exactly the blob's size lets a memory checker notice reads past its end.
        std::vector<unsigned char> exact(c.blob.begin(), c.blob.end());
        uint32_t reference = 0;
        EXPECT_EQ(c.expected,
                  sm_mgr->AddEncrSymmetricKey(exact.data(), static_cast<uint32_t>(exact.size()), reference));
        EXPECT_EQ(kNewest, reference);
    }
    uint32_t reference = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, sm_mgr->AddEncrSymmetricKey(nullptr, 256, reference));
}

TEST_F(OwnKeyPairTest, PublicEncryptPrivateDecryptRoundTrip)
{
    const unsigned char value[] = "round trip";
    unsigned char cipher[256];
    uint32_t length = sizeof(cipher);
    ASSERT_EQ(0, sm_mgr->PublicEncrypt(value, sizeof(value), cipher, length));

    unsigned char plain[256];
    // The text is just 11 bytes, but the room asked for is the modulus size, so 100 is refused.
    uint32_t plainLength = 100;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
              sm_mgr->PrivateDecrypt(cipher, 256, plain, plainLength));
    // Here the refusal leaves the length as it was, unlike in the calls that answer with the size
    // needed.
    EXPECT_EQ(100u, plainLength);
    plainLength = 256;
    ASSERT_EQ(0, sm_mgr->PrivateDecrypt(cipher, 256, plain, plainLength));
    EXPECT_EQ(crypttest::Bytes(value, sizeof(value)), crypttest::Bytes(plain, plainLength));

    // A short input with an equally short buffer is refused without
    // writing the modulus-sized result into it.
    std::vector<unsigned char> shortIn(cipher, cipher + 16);
    std::vector<unsigned char> shortOut(16);
    plainLength = 16;
    // Any error will do; which check refuses the input is left open.
    EXPECT_NE(0, sm_mgr->PrivateDecrypt(shortIn.data(), 16, shortOut.data(), plainLength));
}

}  // namespace
