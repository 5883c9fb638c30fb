/*
 * Checks that SecureString leaves no readable secret in memory it gives up, and that copying,
 * appending and resetting still give the right text. The strings run on an allocator that copies
 * each block at release, and the tests search those copies for runs of secret letters. Text short
 * enough to live inside the string object never reaches the allocator, so there the object's own
 * bytes are searched. The record of released blocks is shared by the whole process, so it is
 * cleared wherever earlier releases must not count.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Common/Utility/SecureString.h"

namespace {

// Every buffer the strings under test release is copied here as it was at
// the moment of release, so a test can tell whether a secret was left in it.
std::vector<std::vector<unsigned char>>& Released()
{
    static std::vector<std::vector<unsigned char>> released;
    return released;
}

template <typename T>
struct TrackingAllocator {
    typedef T value_type;
    TrackingAllocator() = default;
    template <typename U>
    TrackingAllocator(const TrackingAllocator<U>&)
    {}

    T* allocate(size_t n)
    {
        void* p = std::malloc(n * sizeof(T));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        // A known filler, so that nothing found later comes from an earlier
        // user of the block.
        std::memset(p, 0xA5, n * sizeof(T));
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n)
    {
        // The copy must be taken before free, since reading the block afterwards is undefined. n
        // counts elements, so the size in bytes is n * sizeof(T).
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
        Released().emplace_back(bytes, bytes + n * sizeof(T));
        std::free(p);
    }
    template <typename U>
    bool operator==(const TrackingAllocator<U>&) const
    {
        // All instances are equal because a block from one may be freed by another, which lets
        // strings hand over buffers on move.
        return true;
    }
    template <typename U>
    bool operator!=(const TrackingAllocator<U>&) const
    {
        return false;
    }
};

typedef std::basic_string<char, std::char_traits<char>, TrackingAllocator<char>> TString;
typedef std::basic_string<wchar_t, std::char_traits<wchar_t>, TrackingAllocator<wchar_t>> TWString;
typedef SecureString<TString> NarrowSecure;
typedef SecureString<TWString> WideSecure;

// Secrets are written with these letters only. A run of three of them, in
// characters of the given width, marks a secret left behind; single bytes
// could be part of a pointer or a length.
template <typename C>
bool HoldsSecretOf(const unsigned char* bytes, size_t size)
{
    int run = 0;
    for (size_t i = 0; i + sizeof(C) <= size; i += sizeof(C)) {
        C c;
        std::memcpy(&c, bytes + i, sizeof(C));
        // Zero must be ruled out first, as strchr would find the terminator of the letter list and
        // count NUL as a letter. The upper limit keeps the cast to char from turning a larger wide
        // value into a letter.
        bool letter = c > 0 && c < 128 && std::strchr("SECRT", static_cast<char>(c)) != nullptr;
        run = letter ? run + 1 : 0;
        if (run >= 3) {
            return true;
        }
    }
    return false;
}

bool HoldsSecretByte(const unsigned char* bytes, size_t size)
{
    // Both widths are needed: read as single bytes, a wide SEC has zero bytes between its letters,
    // so no run gets past 1.
    return HoldsSecretOf<char>(bytes, size) || HoldsSecretOf<wchar_t>(bytes, size);
}

bool AnyReleasedBufferHoldsSecret()
{
    for (const auto& block : Released()) {
        if (HoldsSecretByte(block.data(), block.size())) {
            return true;
        }
    }
    return false;
}

// Secret texts are built with the standard allocator, so that building them
// leaves nothing among the tracked releases.
std::string SecretText(size_t length)
{
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s.push_back("SECRT"[i % 5]);
    }
    return s;
}

std::wstring SecretWide(size_t length)
{
    std::wstring s;
    for (size_t i = 0; i < length; ++i) {
        s.push_back(static_cast<wchar_t>("SECRT"[i % 5]));
    }
    return s;
}

class SecureStringTest : public ::testing::Test {
protected:
    // Strings that end with a test, among them plain TStrings that still hold secret letters, add
    // to the list, so each test has to start with an empty one.
    void SetUp() override { Released().clear(); }
};

TEST_F(SecureStringTest, DestructionZeroesTheHeapBuffer)
{
    {
        // 100 characters do not fit in the object, so both texts go to the heap. The inner scope
        // ends before the checks so that the releases are on record.
        NarrowSecure s(SecretText(100).c_str());
        WideSecure w(SecretWide(100).c_str());
        EXPECT_EQ(100u, s.length());
        EXPECT_EQ(100u, w.length());
    }
    // Without a recorded release the next check would pass without having looked at anything.
    ASSERT_FALSE(Released().empty());
    EXPECT_FALSE(AnyReleasedBufferHoldsSecret());
}

TEST_F(SecureStringTest, DestructionZeroesTheInObjectBuffer)
{
    // Raw storage outlives the objects built in it, so its bytes can still be read after the
    // destructor calls.
    alignas(NarrowSecure) unsigned char narrow[sizeof(NarrowSecure)];
    alignas(WideSecure) unsigned char wide[sizeof(WideSecure)];
    NarrowSecure* s = new (narrow) NarrowSecure("SEC");
    WideSecure* w = new (wide) WideSecure(L"SEC");
    // Shows that the text really sits inside the object and that the search finds it; otherwise
    // the checks after destruction would prove nothing.
    ASSERT_TRUE(HoldsSecretByte(narrow, sizeof(narrow)));
    ASSERT_TRUE(HoldsSecretByte(wide, sizeof(wide)));
    s->~NarrowSecure();
    w->~WideSecure();
    EXPECT_FALSE(HoldsSecretByte(narrow, sizeof(narrow)));
    EXPECT_FALSE(HoldsSecretByte(wide, sizeof(wide)));
}

TEST_F(SecureStringTest, AssigningAShorterTextLeavesNothingOfTheLongerOne)
{
    NarrowSecure longer(SecretText(80).c_str());
    TString& held = longer;
    const char* buffer = held.data();
    size_t capacity = held.capacity();

    longer = NarrowSecure("ab");

    TString& after = longer;
    // This has to hold before the old buffer is read below, because a move would have freed it.
    ASSERT_EQ(buffer, after.data()) << "the text stayed in its buffer";
    EXPECT_EQ(capacity, after.capacity());
    EXPECT_EQ(2u, longer.length());
    EXPECT_STREQ("ab", longer.c_str());
    EXPECT_FALSE(HoldsSecretByte(reinterpret_cast<const unsigned char*>(buffer), 80));
}

TEST_F(SecureStringTest, AssigningALongerTextReleasesTheOldBufferZeroed)
{
    NarrowSecure s(SecretText(40).c_str());
    NarrowSecure other(TString(500, 'x'));
    s = other;
    EXPECT_EQ(500u, s.length());
    EXPECT_FALSE(AnyReleasedBufferHoldsSecret());
}

TEST_F(SecureStringTest, SelfAssignmentKeepsTheText)
{
    NarrowSecure s("abc");
    NarrowSecure& alias = s;
    // Source and target are one object, so wiping the target before copying would lose the text.
    s = alias;
    EXPECT_STREQ("abc", s.c_str());
}

TEST_F(SecureStringTest, ResetZeroesTheFormerCharacters)
{
    TString small("SEC");
    const char* smallBuffer = small.data();
    NarrowSecure::Reset(small);
    EXPECT_EQ(0u, small.length());
    EXPECT_EQ(0, std::memcmp(smallBuffer, "\0\0\0", 3));

    TString big(SecretText(64).c_str());
    const char* bigBuffer = big.data();
    NarrowSecure::Reset(big);
    EXPECT_EQ(0u, big.length());
    EXPECT_EQ(bigBuffer, big.data()) << "the buffer is kept";
    EXPECT_FALSE(HoldsSecretByte(reinterpret_cast<const unsigned char*>(bigBuffer), 64));

    TWString wide(SecretWide(64).c_str());
    const wchar_t* wideBuffer = wide.data();
    WideSecure::Reset(wide);
    // The size is in bytes: with a four-byte wchar_t, a wipe of just 64 bytes would clear 16
    // characters and leave 48.
    EXPECT_FALSE(HoldsSecretByte(reinterpret_cast<const unsigned char*>(wideBuffer), 64 * sizeof(wchar_t)))
        << "four bytes per wide character";

    TString empty;
    NarrowSecure::Reset(empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(SecureStringTest, AppendStaysInPlaceWhileItFits)
{
    NarrowSecure s(SecretText(10).c_str());
    TString& held = s;
    const char* buffer = held.data();
    // The sum must stay below the capacity, since reaching it exactly already causes a move.
    ASSERT_LT(10u + 3u, held.capacity());
    s += TString("xyz");
    EXPECT_EQ(buffer, static_cast<TString&>(s).data());
    EXPECT_EQ(13u, s.length());
}

TEST_F(SecureStringTest, AppendThatReachesTheCapacityMovesAndZeroesBehindIt)
{
    NarrowSecure s(SecretText(10).c_str());
    size_t capacity = static_cast<TString&>(s).capacity();
    // Length plus appended length equal to the capacity must move.
    TString tail(SecretText(capacity - 10).c_str());
    // Only releases made by the append itself may count. With a capacity of 15, for example, the
    // tail has 5 letters and 10 + 5 reaches it exactly.
    Released().clear();
    s += tail;
    TString& held = s;
    EXPECT_FALSE(AnyReleasedBufferHoldsSecret());
    EXPECT_EQ(capacity, s.length());
    EXPECT_GE(held.capacity(), capacity + 256);
    EXPECT_EQ(SecretText(10) + SecretText(capacity - 10).c_str(), std::string(held.c_str()));

    // A heap buffer that moves is zeroed before release too.
    TString big(SecretText(held.capacity() - held.length()).c_str());
    Released().clear();
    s += big;
    // The text is on the heap by now, so this move has to release a block, unlike one that leaves
    // the in-object buffer.
    EXPECT_FALSE(Released().empty());
    EXPECT_FALSE(AnyReleasedBufferHoldsSecret());
    EXPECT_GE(static_cast<TString&>(s).capacity(), s.length() + 256);
}

TEST_F(SecureStringTest, WideAppendOfOneCharacterToThreeMoves)
{
    WideSecure w(L"SEC");
    TWString& held = w;
    const wchar_t* buffer = held.data();
    // 3 + 1 reaches a capacity of 3 or 4, so the append below has to move.
    ASSERT_LE(held.capacity(), 4u) << "three characters sit in the in-object buffer";
    w += TWString(L"R");
    EXPECT_NE(buffer, static_cast<TWString&>(w).data());
    EXPECT_GE(static_cast<TWString&>(w).capacity(), 4u + 256u);
    EXPECT_EQ(TWString(L"SECR"), static_cast<TWString&>(w));
}

TEST_F(SecureStringTest, AppendingToItselfDoublesTheText)
{
    NarrowSecure s("abc");
    s += static_cast<TString&>(s);
    EXPECT_STREQ("abcabc", s.c_str());
}

TEST_F(SecureStringTest, CopiesStopAtTheFirstNulExceptPointerAndCount)
{
    // Five characters with a NUL in the middle: constructing from a string, copying and appending
    // take just ab, while pointer and count takes all 5.
    const TString withNul("ab\0cd", 5);
    EXPECT_EQ(2u, NarrowSecure(withNul).length());
    EXPECT_EQ(5u, NarrowSecure(withNul.data(), 5).length());
    NarrowSecure counted(withNul.data(), 5);
    EXPECT_EQ(2u, NarrowSecure(counted).length());
    NarrowSecure appended("x");
    appended += withNul;
    EXPECT_STREQ("xab", appended.c_str());
    EXPECT_EQ(3u, appended.length());
}

TEST_F(SecureStringTest, CopiesAreIndependent)
{
    NarrowSecure a("one");
    NarrowSecure b(a);
    static_cast<TString&>(b)[0] = 'X';
    EXPECT_STREQ("one", a.c_str());
    EXPECT_STREQ("Xne", b.c_str());
}

TEST_F(SecureStringTest, GetAndClearMovesTheTextOutOfTheSource)
{
    char buffer[] = "abc";
    NarrowSecure s = NarrowSecure::GetAndClear(buffer);
    EXPECT_STREQ("abc", s.c_str());
    EXPECT_EQ(0, std::memcmp(buffer, "\0\0\0\0", 4));

    wchar_t wide[] = L"SECRET";
    WideSecure w = WideSecure::GetAndClear(wide);
    EXPECT_EQ(6u, w.length());
    EXPECT_FALSE(HoldsSecretByte(reinterpret_cast<const unsigned char*>(wide), sizeof(wide)));

    EXPECT_EQ(0u, NarrowSecure::GetAndClear(nullptr).length());
}

TEST_F(SecureStringTest, StandardStringVariantsBehaveAlike)
{
    SecureString<std::string> s("abc");
    s += std::string(40, 'd');
    EXPECT_EQ(43u, s.length());
    SecureString<std::wstring> w(L"abc");
    w += std::wstring(3, L'd');
    EXPECT_EQ(std::wstring(L"abcddd"), static_cast<std::wstring&>(w));
    // std::string itself may not be built from a null pointer, so SecureString has to catch it
    // first.
    EXPECT_EQ(0u, SecureString<std::string>(static_cast<const char*>(nullptr)).length());
}

}  // namespace
