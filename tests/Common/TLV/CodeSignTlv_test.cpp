/*
 * Tests the code signing block, a list of typed attributes that starts out holding a marker,
 * against the bytes written by the signedfile helper. Serialise and ReadCert wrap the block's
 * two-step reads: a call with a null buffer yields the size, and a second call fills a buffer of
 * that size. Setters append, so the order of calls fixes the order of the bytes. Parsing replaces
 * the whole list, including the marker a new block holds, and IsValid judges the marker as a
 * separate step afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/TLV/CodeSignTlv.h"
#include "include/ResultCodes.h"
#include "support/SignedFileWriter.h"

namespace {

std::string Serialise(const CCodeSignTlv& block)
{
    unsigned int size = 0;
    long rc = block.GetCodeSignTlv(nullptr, size);
    // Success with no buffer means there was nothing to write, so an empty result stands for a
    // block without attributes, not even the marker.
    if (rc == 0) {
        return "";
    }
    EXPECT_EQ(rc, TLV_ERROR_INSUFFICIENT_BUFFER);
    std::string bytes(size, '\0');
    EXPECT_EQ(block.GetCodeSignTlv(reinterpret_cast<unsigned char*>(&bytes[0]), size), 0);
    return bytes;
}

// The size is passed along with the pointer, so zero bytes inside the text reach the block instead
// of ending it.
long Parse(CCodeSignTlv& block, const std::string& bytes)
{
    return block.SetCodeSignTlv(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<unsigned int>(bytes.size()));
}

// The pointer borrows from text. In U("cert") the temporary string lives until the end of the full
// expression, so the result may go straight into a call but must not be stored.
const unsigned char* U(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// An absent attribute fails the size query with TLV_ERROR_NO_ATTRIBUTE, and the caller gets an
// empty string with that code in rc. After the second read the buffer is returned whatever the
// outcome, so callers check rc as well as the text.
std::string ReadCert(const CCodeSignTlv& block, bool intermediate, long& rc)
{
    unsigned int size = 0;
    rc = intermediate ? block.GetImCert(nullptr, size) : block.GetCert(nullptr, size);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return "";
    }
    std::string value(size, '\0');
    rc = intermediate ? block.GetImCert(reinterpret_cast<unsigned char*>(&value[0]), size)
                      : block.GetCert(reinterpret_cast<unsigned char*>(&value[0]), size);
    return value;
}

TEST(CodeSignTlvTest, NewAndClearedBlocksHoldOnlyTheMarker)
{
    CCodeSignTlv block;
    EXPECT_EQ(Serialise(block), signedfile::Attribute(1, signedfile::kMarker));
    EXPECT_EQ(block.IsValid(), 0);

    ASSERT_EQ(block.SetCert(U("cert"), 4), 0);
    // Clear removes the certificate but puts the marker back, so a cleared block equals a new one
    // and not an empty one.
    block.Clear();
    EXPECT_EQ(Serialise(block), signedfile::Attribute(1, signedfile::kMarker));

    // AddCookie appends without looking for an existing marker, which is why a second copy
    // appears.
    ASSERT_EQ(block.AddCookie(), 0);
    EXPECT_EQ(Serialise(block),
              signedfile::Attribute(1, signedfile::kMarker) + signedfile::Attribute(1, signedfile::kMarker));

    uint64_t date = 0;
    EXPECT_EQ(block.GetDate(date), TLV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(block.SetDate(1), TLV_ERROR_NOT_IMPLEMENTED);
}

// The writer side builds exactly the layout the test helper writes, and the
// reader side reads the helper's block back.
TEST(CodeSignTlvTest, WritesAndReadsTheBlockLayout)
{
    signedfile::Block expected;
    // The block does not look inside its values: any bytes stand in for DER.
    expected.certDer = std::string(700, '\x30') + "leaf";
    // The explicit count of 9 is needed because the literal contains zero bytes; without it the
    // string would stop after two. In the signature below, 15 also takes in the literal's closing
    // NUL, so that value ends in a zero byte.
    expected.intermediatesDer = {std::string("\x30\x82\x00\x00inter", 9), "root"};
    expected.signature = std::string("\x30\x45\x00\x01 signature", 15);
    const std::string bytes = signedfile::EncodeBlock(expected);

    CCodeSignTlv written;
    // The certificate is 704 bytes, 0x02C0, so both bytes of the length field are in use.
    // Certificate, intermediates and signature must be added in this order for the byte comparison
    // to match.
    ASSERT_EQ(written.SetCert(U(expected.certDer), static_cast<unsigned int>(expected.certDer.size())), 0);
    for (const std::string& der : expected.intermediatesDer) {
        ASSERT_EQ(written.AddImCert(U(der), static_cast<unsigned int>(der.size())), 0);
    }
    // With an explicit type the file name plays no part: "any" works here and a null name works in
    // the reads below.
    ASSERT_EQ(written.SetSignature("any", U(expected.signature),
                                   static_cast<unsigned int>(expected.signature.size()),
                                   CCodeSignTlv::TLV_TYPE_SIGNATURE),
              0);
    EXPECT_EQ(Serialise(written), bytes);

    CCodeSignTlv read;
    ASSERT_EQ(Parse(read, bytes), 0);
    EXPECT_EQ(read.IsValid(), 0);
    long rc = 0;
    EXPECT_EQ(ReadCert(read, false, rc), expected.certDer);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadCert(read, true, rc), expected.intermediatesDer[0]);  // the first one
    EXPECT_EQ(rc, 0);

    unsigned int size = 0;
    EXPECT_EQ(read.GetSignature(nullptr, nullptr, size, CCodeSignTlv::TLV_TYPE_SIGNATURE),
              TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, expected.signature.size());
    std::string signature(size, '\0');
    // One byte too little is refused like a null buffer, and shortRoom goes from 14 back up to the
    // full 15.
    unsigned int shortRoom = size - 1;
    EXPECT_EQ(read.GetSignature(nullptr, reinterpret_cast<unsigned char*>(&signature[0]), shortRoom,
                                CCodeSignTlv::TLV_TYPE_SIGNATURE),
              TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(shortRoom, size);
    ASSERT_EQ(read.GetSignature(nullptr, reinterpret_cast<unsigned char*>(&signature[0]), size,
                                CCodeSignTlv::TLV_TYPE_SIGNATURE),
              0);
    EXPECT_EQ(signature, expected.signature);

    // A copy carries every attribute.
    CCodeSignTlv copy;
    // The copy was created with its own marker, yet its bytes equal the source's, so copying
    // replaces the list instead of adding to it.
    ASSERT_EQ(copy.SetCodeSignTlv(read), 0);
    EXPECT_EQ(Serialise(copy), bytes);
}

TEST(CodeSignTlvTest, AbsentAttributesAndDamagedBytes)
{
    CCodeSignTlv block;
    unsigned int size = 0;
    // A size query on a missing attribute gives TLV_ERROR_NO_ATTRIBUTE and not the short-buffer
    // code, which is how ReadCert tells the two apart.
    EXPECT_EQ(block.GetCert(nullptr, size), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(block.GetImCert(nullptr, size), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(block.GetSignature("x", nullptr, size, CCodeSignTlv::TLV_TYPE_SIGNATURE),
              TLV_ERROR_NO_ATTRIBUTE);

    // An attribute claiming more bytes than follow: nothing survives, not
    // even the marker.
    std::string damaged =
        signedfile::Attribute(1, signedfile::kMarker) + std::string("\x00\x02\x01\x00zz", 6);
    // The second attribute has type 2 and length 0x0100, so it claims 256 bytes where only "zz"
    // follows.
    EXPECT_NE(Parse(block, damaged), 0);
    EXPECT_EQ(Serialise(block), "");
    EXPECT_EQ(block.IsValid(), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(CodeSignTlvTest, MarkerMustBeWhole)
{
    const std::string marker = signedfile::kMarker;
    std::string other = marker;
    // Flipping bit 0x20 changes the case of an ASCII letter, so the comparison has to be
    // case-sensitive to reject this text.
    other[10] ^= 0x20;
    // IsValid looks at the first type 1 attribute. One trailing NUL is tolerated, while a text two
    // bytes too long gives the short-buffer code instead of the mismatch code. The "empty list"
    // row also shows that parsing no bytes succeeds and still discards the marker of the new
    // block.
    struct Case {
        const char* name;
        std::string bytes;
        long expected;
    } cases[] = {
        {"exact", signedfile::Attribute(1, marker), 0},
        {"with its NUL", signedfile::Attribute(1, marker + std::string(1, '\0')), 0},
        {"later attributes do not matter", signedfile::Attribute(1, marker) + signedfile::Attribute(2, "x"),
         0},
        {"absent", signedfile::Attribute(2, "cert"), TLV_ERROR_NO_ATTRIBUTE},
        {"empty list", "", TLV_ERROR_NO_ATTRIBUTE},
        {"empty value", signedfile::Attribute(1, ""), TLV_ERROR_UNEXPECTED},
        {"a prefix of it", signedfile::Attribute(1, marker.substr(0, 7)), TLV_ERROR_UNEXPECTED},
        {"one letter differs", signedfile::Attribute(1, other), TLV_ERROR_UNEXPECTED},
        {"a longer text", signedfile::Attribute(1, marker + "xy"), TLV_ERROR_INSUFFICIENT_BUFFER},
        {"only the first counts", signedfile::Attribute(1, other) + signedfile::Attribute(1, marker),
         TLV_ERROR_UNEXPECTED},
    };
    for (const Case& c : cases) {
        CCodeSignTlv block;
        // Every row is correctly framed, so parsing must succeed and the verdict comes from
        // IsValid alone.
        ASSERT_EQ(Parse(block, c.bytes), 0) << c.name;
        EXPECT_EQ(block.IsValid(), c.expected) << c.name;
    }
}

TEST(CodeSignTlvTest, ValuesAboveSixtyFourKibAreRefusedNotCut)
{
    CCodeSignTlv block;
    std::string big(65536, 'c');
    EXPECT_EQ(block.SetCert(U(big), 65536), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(block.AddImCert(U(big), 65536), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(block.SetSignature(nullptr, U(big), 65536, CCodeSignTlv::TLV_TYPE_SIGNATURE),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // The three refused calls left nothing behind: the block still holds just its marker.
    EXPECT_EQ(Serialise(block), signedfile::Attribute(1, signedfile::kMarker));

    // 65535 is the largest value the 16-bit length can state, and it comes back uncut.
    ASSERT_EQ(block.SetCert(U(big), 65535), 0);
    long rc = 0;
    EXPECT_EQ(ReadCert(block, false, rc), big.substr(0, 65535));
}

TEST(CodeSignTlvTest, FileNameTableLookup)
{
    // The text after the last slash is compared as a whole and without regard to case. A trailing
    // slash leaves an empty name and ".bak" makes a different one, so neither matches. Several
    // names can share a number, as the two with 100 do.
    struct Case {
        const char* path;
        long rc;
        unsigned int type;
    } cases[] = {
        {"pkgfetcher.sh", 0, 103},
        {"/opt/velmora/bin/PKGFETCHER.SH", 0, 103},
        {"relative/dir/Keystrand", 0, 100},
        {"keystrandui", 0, 100},
        {"/x/uninst.sh", 0, 102},
        {"/x/LIBRVD.DYLIB", 0, 104},
        {"/x/keystrandlocalpolicy.xml", 0, 112},
        {"/x/pkgfetcher.sh/", TLV_ERROR_NO_ATTRIBUTE, 0},
        {"/x/pkgfetcher.sh.bak", TLV_ERROR_NO_ATTRIBUTE, 0},
        {"pkgfetcher.sh/other", TLV_ERROR_NO_ATTRIBUTE, 0},
        {"", TLV_ERROR_NO_ATTRIBUTE, 0},
        {nullptr, TLV_ERROR_BAD_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        unsigned int type = 0;
        EXPECT_EQ(CCodeSignTlv::GetTlvFileTypeFromFile(c.path, type), c.rc) << (c.path ? c.path : "null");
        // A failed lookup must leave type at 0, so a number from the table appears only together
        // with rc 0.
        EXPECT_EQ(type, c.type) << (c.path ? c.path : "null");
    }
}

TEST(CodeSignTlvTest, SignatureTypeZeroFollowsTheFileName)
{
    CCodeSignTlv block;
    // Type 0 asks for the number to be looked up from the path: Inst.sh matches whatever its case
    // and gives 102, the number seen in the expected bytes below.
    ASSERT_EQ(block.SetSignature("/opt/bin/Inst.sh", U("sig"), 3, 0), 0);
    // A name outside the table appends nothing and still succeeds.
    ASSERT_EQ(block.SetSignature("/opt/bin/other.sh", U("zzz"), 3, 0), 0);
    // With type 0 the name is required, so null is an error here, although it is accepted when an
    // explicit type is given.
    EXPECT_EQ(block.SetSignature(nullptr, U("zzz"), 3, 0), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(Serialise(block),
              signedfile::Attribute(1, signedfile::kMarker) + signedfile::Attribute(102, "sig"));
}

}  // namespace
