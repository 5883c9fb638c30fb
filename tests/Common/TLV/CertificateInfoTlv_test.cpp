/*
 * Exercises the certificate attribute block through its setters, getters, byte form and copies.
 * Setters append to a list, Serialize writes it in order as a 2-byte type, a 2-byte length (both
 * high byte first) and the value, and Deserialize rebuilds the list from such bytes. Failures come
 * back as result codes, so the tests also check what is left in the output argument or in the
 * block. Where a log message is expected too, the ScopedLogCapture is created before the call that
 * logs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/TLV/CertificateInfoTlv.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"

namespace {

// A failing Serialize marks the test as failed but the helper still returns the hex of whatever
// data holds. ASSERT_EQ cannot be used here because it needs a function that returns void.
std::string Bytes(const CCertificateInfoTlv& block)
{
    std::vector<unsigned char> data;
    EXPECT_EQ(block.Serialize(data), 0);
    return hextext::ToHex(data);
}

}  // namespace

TEST(CertificateInfoTlv, TextsHaveNoTerminator)
{
    CCertificateInfoTlv block;
    ASSERT_EQ(block.SetThumbprint("AB"), 0);
    EXPECT_EQ(Bytes(block), "000100024142");
}

TEST(CertificateInfoTlv, FixedWidthValuesInHostOrder)
{
    CCertificateInfoTlv block;
    ASSERT_EQ(block.SetCertStore(0x304), 0);
    ASSERT_EQ(block.SetProviderType(0x0102030405060708ULL), 0);
    ASSERT_EQ(block.SetFromSmartcard(true), 0);
    ASSERT_EQ(block.SetCertExchangedViaProtocol(false), 0);
    // Types and lengths are high byte first, but values keep the machine's own order: 0x304 comes
    // out as 04 03 00 00. The expected text therefore holds on a little-endian host. A bool takes
    // one byte, 01 or 00.
    EXPECT_EQ(Bytes(block),
              "00020004"
              "04030000"
              "00060008"
              "0807060504030201"
              "00070001"
              "01"
              "000F0001"
              "00");

    // Each output starts at a value other than the expected one, so a getter that returned 0
    // without writing would be caught.
    unsigned int store = 0;
    uint64_t providerType = 0;
    bool smartcard = false, exchanged = true;
    EXPECT_EQ(block.GetCertStore(store), 0);
    EXPECT_EQ(block.GetProviderType(providerType), 0);
    EXPECT_EQ(block.GetFromSmartcard(smartcard), 0);
    EXPECT_EQ(block.GetCertExchangedViaProtocol(exchanged), 0);
    EXPECT_EQ(store, 0x304u);
    EXPECT_EQ(providerType, 0x0102030405060708ULL);
    EXPECT_TRUE(smartcard);
    EXPECT_FALSE(exchanged);
}

TEST(CertificateInfoTlv, WrongWidthAndAbsentValues)
{
    ScopedLogCapture cap;
    CCertificateInfoTlv block;
    // Attribute 2 arrives with 2 bytes where its getter needs 4. Deserialize checks the framing
    // and not the width, so it succeeds, and the mismatch shows up in GetCertStore, which leaves
    // store at 7.
    ASSERT_EQ(block.Deserialize(framebytes::Hex("00020002 0403")), 0);
    unsigned int store = 7;
    EXPECT_EQ(block.GetCertStore(store), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(store, 7u);
    EXPECT_TRUE(cap.logger().Contains("Invalid size"));

    bool smartcard = true;
    // Absent values differ by type: the bool getter sets its output to false along with the error,
    // while the text getter leaves the caller's string as it was.
    EXPECT_EQ(block.GetFromSmartcard(smartcard), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(smartcard);
    std::string text = "kept";
    EXPECT_EQ(block.GetThumbprint(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "kept");
}

TEST(CertificateInfoTlv, EmptyTextIsPresent)
{
    CCertificateInfoTlv block;
    ASSERT_EQ(block.SetThumbprint(""), 0);
    // Presence depends on the attribute being in the list, not on its length, so a zero-length
    // value counts and is written as a bare 4-byte header.
    EXPECT_TRUE(block.HasThumbprint());
    EXPECT_FALSE(block.HasCertStore());
    std::string text = "x";
    EXPECT_EQ(block.GetThumbprint(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Bytes(block), "00010000");
}

TEST(CertificateInfoTlv, EmptyBlockIsNoData)
{
    ScopedLogCapture cap;
    CCertificateInfoTlv empty;
    // The vector is filled beforehand to show that Serialize empties it even when it fails.
    std::vector<unsigned char> data{1, 2};
    EXPECT_EQ(empty.Serialize(data), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(cap.logger().Contains("Data to serialize is empty"));

    CCertificateInfoTlv target;
    target.SetThumbprint("T");
    // Assigning from an empty block is an error that leaves the target's own attributes in place,
    // rather than a way to clear it.
    EXPECT_EQ(target.Assign(empty), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_TRUE(target.HasThumbprint());

    long rc = 0;
    CCertificateInfoTlv copyOfEmpty(rc, empty);
    EXPECT_EQ(rc, CERTIFICATEINFO_ERROR_NO_DATA);
}

TEST(CertificateInfoTlv, DeserializeEmptyKeepsDamagedEmpties)
{
    CCertificateInfoTlv block;
    block.SetThumbprint("T");
    // No bytes at all is a success that changes nothing, unlike the damaged inputs below, which
    // empty the block.
    EXPECT_EQ(block.Deserialize({}), 0);
    EXPECT_TRUE(block.HasThumbprint());
    // The first attribute is whole (type 1, length 1, value 41), but the three bytes after it are
    // one short of a header. The good attribute is dropped together with the earlier "T".
    EXPECT_EQ(block.Deserialize(framebytes::Hex("00010001 41 000400")), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(block.GetAttributeCount(), 0u);
    // The text is put back so that the count of 0 below again proves clearing. This time the
    // header is whole but promises 5 bytes with 2 following, which gives a different code from a
    // cut header.
    block.SetThumbprint("T");
    EXPECT_EQ(block.Deserialize(framebytes::Hex("00010005 4142")), TLV_ERROR_UNEXPECTED);
    EXPECT_EQ(block.GetAttributeCount(), 0u);
}

TEST(CertificateInfoTlv, SecondSetAddsAnOccurrenceGetterReadsTheFirst)
{
    CCertificateInfoTlv block;
    block.SetThumbprint("first");
    block.SetThumbprint("second");
    EXPECT_EQ(block.GetAttributeCount(), 2u);
    std::string text;
    EXPECT_EQ(block.GetThumbprint(text), 0);
    EXPECT_EQ(text, "first");
    // The last argument is a zero-based occurrence, so 1 reaches the value that GetThumbprint
    // passes over.
    EXPECT_EQ(block.getVariableData(CCertificateInfoTlv::ATTR_THUMBPRINT, text, 1), 0);
    EXPECT_EQ(text, "second");
}

TEST(CertificateInfoTlv, SmartcardInfoNeedsAllFour)
{
    CCertificateInfoTlv block;
    block.SetContainerName("c");
    block.SetProviderName("p");
    block.SetProviderType(1);
    // Three of the four are set and the reader name is missing. The smartcard flag is not one of
    // the four: it stays unset even when the answer turns true.
    EXPECT_FALSE(block.IsSmartcardInfoPopulated());
    block.SetReaderName("r");
    EXPECT_TRUE(block.IsSmartcardInfoPopulated());
    block.Clear();
    EXPECT_FALSE(block.IsSmartcardInfoPopulated());
}

TEST(CertificateInfoTlv, EveryAttributeSurvivesACopy)
{
    CCertificateInfoTlv block;
    block.SetThumbprint("TP");
    block.SetCertStore(4);
    // The zero byte checks that this value is carried by length and not cut like C text.
    block.SetCertPKCS7({0x30, 0x00});
    block.SetContainerName("container");
    block.SetProviderName("provider");
    block.SetProviderType(24);
    block.SetFromSmartcard(true);
    block.SetReaderName("reader");
    block.SetCertStoreMultiCertAuth("store");
    block.SetCertBase64("MIIB");
    block.SetCertFormat("pem");
    block.SetCertAuthSignatureBase64("c2ln");
    block.SetCertAuthSignatureHashAlg("sha256");
    block.SetCertExchangedViaProtocol(true);
    block.SetKSPName("ksp");

    long rc = -1;
    CCertificateInfoTlv copy(rc, block);
    ASSERT_EQ(rc, 0);
    // Equal bytes prove that order and content match; the getters below then check that each value
    // sits under its own attribute.
    EXPECT_EQ(Bytes(copy), Bytes(block));

    std::vector<std::string> texts(10);
    std::vector<unsigned char> pkcs7;
    unsigned int store = 0;
    uint64_t providerType = 0;
    bool smartcard = false, exchanged = false;
    EXPECT_EQ(copy.GetThumbprint(texts[0]), 0);
    EXPECT_EQ(copy.GetCertStore(store), 0);
    EXPECT_EQ(copy.GetCertPKCS7(pkcs7), 0);
    EXPECT_EQ(copy.GetContainerName(texts[1]), 0);
    EXPECT_EQ(copy.GetProviderName(texts[2]), 0);
    EXPECT_EQ(copy.GetProviderType(providerType), 0);
    EXPECT_EQ(copy.GetFromSmartcard(smartcard), 0);
    EXPECT_EQ(copy.GetReaderName(texts[3]), 0);
    EXPECT_EQ(copy.GetCertStoreMultiCertAuth(texts[4]), 0);
    EXPECT_EQ(copy.GetCertBase64(texts[5]), 0);
    EXPECT_EQ(copy.GetCertFormat(texts[6]), 0);
    EXPECT_EQ(copy.GetCertAuthSignatureBase64(texts[7]), 0);
    EXPECT_EQ(copy.GetCertAuthSignatureHashAlg(texts[8]), 0);
    EXPECT_EQ(copy.GetCertExchangedViaProtocol(exchanged), 0);
    EXPECT_EQ(copy.GetKSPName(texts[9]), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"TP", "container", "provider", "reader", "store", "MIIB",
                                               "pem", "c2ln", "sha256", "ksp"}));
    EXPECT_EQ(store, 4u);
    EXPECT_EQ(pkcs7, (std::vector<unsigned char>{0x30, 0x00}));
    EXPECT_EQ(providerType, 24u);
    EXPECT_TRUE(smartcard);
    EXPECT_TRUE(exchanged);
    // Attribute numbers 1 to 16 without 8.
    std::vector<unsigned short> types;
    // The setters above ran in ascending attribute order, and GetType reads by position, so the
    // list must come out ascending too.
    for (unsigned int i = 0; i < copy.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        copy.GetType(i, type);
        types.push_back(type);
    }
    EXPECT_EQ(types, (std::vector<unsigned short>{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(CertificateInfoTlv, HelperLimits)
{
    ScopedLogCapture cap;
    CCertificateInfoTlv block;
    EXPECT_EQ(block.setDataHelper(1, nullptr, 3), TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(cap.logger().Contains("Buffer is NULL"));
    // 65536 is one more than a 16-bit length field can hold; 65535 (0xFFFF) is the largest size
    // accepted.
    std::vector<unsigned char> big(65536, 'b');
    EXPECT_EQ(block.setDataHelper(1, big.data(), big.size()), TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(cap.logger().Contains("Data is too large for TLV"));
    EXPECT_EQ(block.setDataHelper(1, big.data(), 65535), 0);

    unsigned long size = 65536;
    // A stated room above 65535 is refused outright, even though the buffer really is that large
    // and the value would fit.
    EXPECT_EQ(block.getDataHelper(1, big.data(), size, 0, 0), TLV_ERROR_BAD_PARAMETER);
    unsigned char small[2];
    size = sizeof(small);
    EXPECT_EQ(block.getDataHelper(1, small, size, 0, 0), GLOBAL_ERROR_INSUFFICIENT_BUFFER);
    // On a short buffer, size is overwritten with the length needed, so it has to be set again
    // before the next call. A null buffer with size 0 asks for that length in the same way.
    EXPECT_EQ(size, 65535u);
    size = 0;
    EXPECT_EQ(block.getDataHelper(1, nullptr, size, 0, 0), GLOBAL_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 65535u);
}
