/*
 * Tests CSignFile on scripts and XML files that carry a size field, a timestamp and an object name
 * in their text and a signature block behind it. Open splits a file at the length given in the
 * size field into the signed part and the block. The getters and setters then work on the signed
 * part, SetTlv replaces the block, and Write joins the two again. Expected bytes come from the
 * signedfile helper and signatures are judged by the openssl tool, so the class is not measured
 * against itself. When signing, the fields must be set before the signed part is fetched and
 * signed, because they lie inside it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/SignFile.h"
#include "Common/TLV/CodeSignTlv.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"
#include "support/SignedFileWriter.h"

namespace {

class SignFileTest : public ::testing::Test {
protected:
    // Writing the same name again replaces the earlier file. The path is returned by value, so a
    // call such as Put(...).c_str() is good only until the end of the statement it stands in.
    std::string Put(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.file(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    static std::string Binary(const CSignFile& file)
    {
        const unsigned char* binary = nullptr;
        uint32_t length = 0;
        if (file.GetBinary(binary, length) != 0) {
            return "<none>";
        }
        return std::string(reinterpret_cast<const char*>(binary), length);
    }

    static std::string Serialise(const CCodeSignTlv& block)
    {
        unsigned int size = 0;
        // The first call passes no buffer and is expected to fail with the size filled in. Any
        // other answer gives an empty text, which then fails the caller's comparison.
        if (block.GetCodeSignTlv(nullptr, size) != TLV_ERROR_INSUFFICIENT_BUFFER) {
            return "";
        }
        std::string bytes(size, '\0');
        EXPECT_EQ(block.GetCodeSignTlv(reinterpret_cast<unsigned char*>(&bytes[0]), size), 0);
        return bytes;
    }

    // GetTlv is expected to succeed even when no file is loaded. The block then consists of the
    // marker attribute alone, which the failure tests rely on.
    static std::string BlockOf(const CSignFile& file)
    {
        CCodeSignTlv block;
        EXPECT_EQ(file.GetTlv(block), 0);
        return Serialise(block);
    }

    static std::string Signature(const CSignFile& file)
    {
        CCodeSignTlv block;
        EXPECT_EQ(file.GetTlv(block), 0);
        unsigned int size = 0;
        // Asks for the size first and fetches the bytes second, in the same way as Serialise. The
        // first argument stays null because the object name is not wanted.
        if (block.GetSignature(nullptr, nullptr, size, CCodeSignTlv::TLV_TYPE_SIGNATURE) !=
            TLV_ERROR_INSUFFICIENT_BUFFER) {
            return "";
        }
        std::string signature(size, '\0');
        EXPECT_EQ(block.GetSignature(nullptr, reinterpret_cast<unsigned char*>(&signature[0]), size,
                                     CCodeSignTlv::TLV_TYPE_SIGNATURE),
                  0);
        return signature;
    }

    // openssl's verdict on a signature over the signed part, with the
    // signer's public key.
    bool OpensslVerifies(const std::string& data, const std::string& signature)
    {
        // The signature goes through a file because openssl dgst takes it by path, while the data
        // is passed on standard input.
        std::string sig = Put("sig.bin", signature);
        // dgst -verify wants a public key and not a certificate, so the key is extracted first.
        // The exit status is 0 only when the signature matches.
        judge::Result key = judge::Run(
            {"openssl", "x509", "-pubkey", "-noout", "-in", signedfile::Pki::File("signer.pem")}, "");
        std::string pub = Put("pub.pem", key.out);
        return judge::Run({"openssl", "dgst", "-sha256", "-verify", pub, "-signature", sig}, data)
                   .exitStatus == 0;
    }

    ScopedTempDir dir;
};

// A script and an XML file signed by the helper open into the very signed
// part that was signed (openssl agrees), their block and their fields.
TEST_F(SignFileTest, OpensSignedScriptsAndXmlFiles)
{
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "script");
        const std::string text = xml ? signedfile::UnsignedXml() : signedfile::UnsignedScript();
        signedfile::SignOptions options;
        // All sixteen hex digits differ, so a lost, doubled or swapped digit would change the
        // value.
        options.timestamp = 0x0123456789abcdefULL;
        options.objname = "pkgfetcher.sh";
        const std::string path = Put("signed", signedfile::SignText(text, xml, options));

        CSignFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        const std::string binary = Binary(file);
        // Signing writes the fields over text of the same width, so the signed part is exactly as
        // long as the unsigned text was.
        EXPECT_EQ(binary.size(), text.size());
        EXPECT_EQ(binary, ReadFileBytes(path).substr(0, text.size()));
        EXPECT_TRUE(OpensslVerifies(binary, Signature(file)));

        signedfile::Block expected;
        expected.certDer = signedfile::Pki::Der("signer");
        expected.intermediatesDer = {signedfile::Pki::Der("inter")};
        // Taken from the file itself, as this comparison is about the layout of the block. Whether
        // the signature is right has just been settled by openssl.
        expected.signature = Signature(file);
        EXPECT_EQ(BlockOf(file), signedfile::EncodeBlock(expected));

        uint64_t timestamp = 0;
        EXPECT_EQ(file.GetTimestamp(timestamp), 0);
        EXPECT_EQ(timestamp, 0x0123456789abcdefULL);
        std::string name;
        EXPECT_EQ(file.GetObjname(name), 0);
        EXPECT_EQ(name, "pkgfetcher.sh");
    }
}

TEST_F(SignFileTest, UnsignedFileIsWholeWithOnlyTheMarker)
{
    const std::string text = signedfile::UnsignedScript();
    CSignFile file;
    ASSERT_EQ(file.Open(Put("plain.sh", text).c_str()), 0);
    // Opening an unsigned file fills in its size field with the length of the whole text, so the
    // loaded bytes differ from those on disk in that one field.
    std::string expected = text;
    ASSERT_TRUE(signedfile::SetField(expected, signedfile::kBashSize,
                                     signedfile::SizeText(static_cast<uint32_t>(text.size())),
                                     signedfile::kSizeWidth));
    EXPECT_EQ(Binary(file), expected);
    EXPECT_EQ(BlockOf(file), signedfile::Attribute(1, signedfile::kMarker));
    std::string name;
    EXPECT_EQ(file.GetObjname(name), 0);
    // The name in the unsigned text fills all 64 characters of its field, so it is returned whole
    // with no blank to cut it at.
    EXPECT_EQ(name, "1234567890123456789012345678901234567890123456789012345678901234");
}

// The size field is rewritten in lower case before the signed part is
// taken: a signer that wrote upper-case digits no longer matches.
TEST_F(SignFileTest, UpperCaseSizeFieldBreaksTheSignature)
{
    std::string text = signedfile::UnsignedScript();
    // Without a letter in the size, upper and lower case would look the same and the test would
    // prove nothing. A length of 499 is 0x1f3 with a remainder of 3. Seven more characters make
    // 506, or 0x1fa.
    while (text.size() % 16 < 10) {
        text += "#";  // a length whose last hex digit is a letter
    }
    // Copied after the padding, so the size written into it is the final length.
    std::string upper = text;
    char size[16];
    snprintf(size, sizeof(size), "0x%08X", static_cast<unsigned int>(text.size()));
    ASSERT_TRUE(signedfile::SetField(upper, signedfile::kBashSize, size, signedfile::kSizeWidth));

    signedfile::Block block;
    block.certDer = signedfile::Pki::Der("signer");
    // The signature is made over the upper-case bytes, which are also the bytes on disk. The
    // mismatch can arise only inside Open.
    block.signature = signedfile::SignBytes(signedfile::Pki::File("signer.key"), upper);
    CSignFile file;
    ASSERT_EQ(file.Open(Put("upper.sh", upper + signedfile::EncodeBlock(block)).c_str()), 0);
    const std::string binary = Binary(file);
    EXPECT_EQ(binary.size(), text.size());
    EXPECT_NE(binary.find(signedfile::SizeText(static_cast<uint32_t>(text.size()))), std::string::npos);
    EXPECT_FALSE(OpensslVerifies(binary, block.signature));
}

TEST_F(SignFileTest, OpenFailuresLeaveNothingLoaded)
{
    const std::string script = signedfile::UnsignedScript();
    const std::string xml = signedfile::UnsignedXml();
    // Claims one byte more than the file has, the smallest length that reaches beyond the end.
    std::string tooLong = script;
    signedfile::SetField(tooLong, signedfile::kBashSize, signedfile::SizeText(script.size() + 1),
                         signedfile::kSizeWidth);
    std::string badSize = script;
    signedfile::SetField(badSize, signedfile::kBashSize, "0x0000001g", signedfile::kSizeWidth);
    std::string blankSize = script;
    signedfile::SetField(blankSize, signedfile::kBashSize, "", signedfile::kSizeWidth);
    // The true size is filled in so that whatever is appended in the rows below is taken as the
    // block and not as part of the signed text.
    std::string xmlSigned = xml;
    signedfile::SetField(xmlSigned, signedfile::kXmlSize, signedfile::SizeText(xml.size()),
                         signedfile::kSizeWidth);
    const std::string block = signedfile::EncodeBlock(signedfile::Block());
    // The rows cut this text by position: the first 4 characters are "<!--", the tag with its
    // equals sign takes 28 more, hence the cut at 32, and the last 3 are "-->".
    const std::string wrapped = signedfile::WrapXmlBlock(block);
    std::string scriptSigned = script;
    signedfile::SetField(scriptSigned, signedfile::kBashSize, signedfile::SizeText(script.size()),
                         signedfile::kSizeWidth);

    // A field that is not found gives BAD_HANDLE, while one that is found with an unusable value
    // gives UNKNOWN. The size field of the other file kind counts as not found. The literal of the
    // program row is split after \x7f because the E that follows would be read as another hex
    // digit.
    struct Case {
        const char* name;
        std::string bytes;
        long expected;
    } cases[] = {
        {"signed length beyond the end", tooLong, GLOBAL_ERROR_UNKNOWN},
        {"size not hex", badSize, GLOBAL_ERROR_UNKNOWN},
        {"size blank", blankSize, GLOBAL_ERROR_UNKNOWN},
        {"no size field", "#!/bin/bash\necho hi\n", GLOBAL_ERROR_BAD_HANDLE},
        {"size value cut by the end", "#!/bin/sh\n# BASH_BASE_SIZE=0x0000", GLOBAL_ERROR_UNKNOWN},
        {"XML size field in a script", "#!/bin/sh\n# VELMORA_QZ_BASE_SIZE=0x00000000\n",
         GLOBAL_ERROR_BAD_HANDLE},
        {"neither script nor XML", "echo BASH_BASE_SIZE=0x00000000\n", GLOBAL_ERROR_UNKNOWN},
        {"a program",
         std::string("\x7f"
                     "ELF\x02\x01\x01 BASH_BASE_SIZE=0x00000000",
                     31),
         GLOBAL_ERROR_UNKNOWN},
        {"empty file", "", GLOBAL_ERROR_UNKNOWN},
        {"XML block without <!--", xmlSigned + wrapped.substr(4), GLOBAL_ERROR_UNEXPECTED},
        {"XML block without tag", xmlSigned + "<!--" + wrapped.substr(32), GLOBAL_ERROR_UNEXPECTED},
        {"XML block without -->", xmlSigned + wrapped.substr(0, wrapped.size() - 3), GLOBAL_ERROR_UNEXPECTED},
        {"XML block not Base64", xmlSigned + "<!--VELMORA_QZ_BASE64_SIGNATURE=AAE*AAA=-->",
         GLOBAL_ERROR_UNEXPECTED},
        {"damaged script block", scriptSigned + block.substr(0, block.size() - 1), TLV_ERROR_INVALID_BUFFER},
    };
    const std::string good = signedfile::SignText(script, false);
    for (const Case& c : cases) {
        CSignFile file;
        // Something loaded first: a failed open must drop it.
        ASSERT_EQ(file.Open(Put("good.sh", good).c_str()), 0);
        long rc = file.Open(Put("case", c.bytes).c_str());
        // For a damaged block any failure will do, since the block's own parser chooses the code.
        // The constant serves here as a sign for that and not as the exact expectation.
        if (c.expected == TLV_ERROR_INVALID_BUFFER) {
            EXPECT_NE(rc, 0) << c.name;
        } else {
            EXPECT_EQ(rc, c.expected) << c.name;
        }
        // After a failed Open neither the signed part nor the block of the earlier file may
        // remain, or a caller could take old content for the new file's.
        EXPECT_EQ(Binary(file), "<none>") << c.name;
        EXPECT_EQ(BlockOf(file), signedfile::Attribute(1, signedfile::kMarker)) << c.name;
        uint64_t timestamp = 0;
        EXPECT_EQ(file.GetTimestamp(timestamp), GLOBAL_ERROR_UNKNOWN) << c.name;
    }
    CSignFile file;
    // A path that cannot be opened and a null path are told apart by their codes.
    EXPECT_EQ(file.Open(dir.file("missing").c_str()), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(file.Open(nullptr), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST_F(SignFileTest, FieldValuesAndTheirFailures)
{
    // The value ends at the first blank, so "0x12 45" reads as 0x12, and the prefix and the digits
    // may be in either case. A minus sign must be refused outright, because the C library's
    // unsigned conversions would accept "-1" and wrap it to the largest value. The last row is 2
    // to the power of 64, one more than fits.
    struct Case {
        const char* name;
        std::string timestampValue;  // written over the timestamp field
        long rc;
        uint64_t timestamp;
    } cases[] = {
        {"full width", "0xffffffffffffffff", 0, UINT64_MAX},
        {"cut at a blank", "0x12 45", 0, 0x12},
        {"without prefix", "abc", 0, 0xabc},
        {"upper-case digits", "0X00000000000000AB", 0, 0xab},
        {"not hex", "0x12g4", GLOBAL_ERROR_UNKNOWN, 0},
        {"sign", "-1", GLOBAL_ERROR_UNKNOWN, 0},
        {"only a prefix", "0x", GLOBAL_ERROR_UNKNOWN, 0},
        {"blank", "", GLOBAL_ERROR_UNKNOWN, 0},
        {"more than 64 bits", "10000000000000000", GLOBAL_ERROR_UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        std::string text = signedfile::UnsignedScript();
        // The width of 18 is the prefix of 2 characters plus 16 hex digits, enough for any 64-bit
        // value.
        ASSERT_TRUE(signedfile::SetField(text, signedfile::kTimestamp, c.timestampValue, 18));
        CSignFile file;
        ASSERT_EQ(file.Open(Put("t.sh", text).c_str()), 0) << c.name;
        uint64_t timestamp = 0;
        EXPECT_EQ(file.GetTimestamp(timestamp), c.rc) << c.name;
        EXPECT_EQ(timestamp, c.timestamp) << c.name;
    }

    std::string text = signedfile::UnsignedScript();
    ASSERT_TRUE(signedfile::SetField(text, signedfile::kObjname, "tool sh", 64));
    CSignFile file;
    ASSERT_EQ(file.Open(Put("o.sh", text).c_str()), 0);
    std::string name;
    EXPECT_EQ(file.GetObjname(name), 0);
    // The name field ends at its first blank as well, so "tool sh" comes back as "tool". A name
    // containing blanks cannot be read back whole.
    EXPECT_EQ(name, "tool");

    // Fields that are missing, or whose value runs past the end.
    ASSERT_EQ(
        file.Open(Put("m.sh", "#!/bin/sh\n# BASH_BASE_SIZE=0x00000000\n# VELMORA_QZ_OBJNAME=short").c_str()),
        0);
    uint64_t timestamp = 0;
    EXPECT_EQ(file.GetTimestamp(timestamp), GLOBAL_ERROR_BAD_HANDLE);
    // The setter looks for the field just as the getter does and does not add one that is missing,
    // which would change the length of the signed part.
    EXPECT_EQ(file.SetTimestamp(1), GLOBAL_ERROR_BAD_HANDLE);
    // The field name is there, but its value has 5 characters where 64 are needed before the end.
    // Reading and writing are both refused, since either would run past the signed part.
    EXPECT_EQ(file.GetObjname(name), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(file.SetObjname("x"), GLOBAL_ERROR_UNKNOWN);
}

// A field that lies only in the block, outside the signed part, is not
// covered by the signature and is not read.
TEST_F(SignFileTest, FieldsOutsideTheSignedPartAreIgnored)
{
    std::string text = "#!/bin/sh\n# BASH_BASE_SIZE=0x00000000\necho unsigned fields\n";
    ASSERT_TRUE(signedfile::SetField(text, signedfile::kBashSize, signedfile::SizeText(text.size()), 10));
    // Both fields are complete and well formed, with 16 digits and 64 characters, so their place
    // outside the signed part is the one reason left for not finding them. The added attribute
    // does not stop the file from opening.
    std::string block =
        signedfile::EncodeBlock(signedfile::Block()) +
        signedfile::Attribute(
            7, "VELMORA_QZ_TIMESTAMP=0x7fffffffffffffff VELMORA_QZ_OBJNAME=" + std::string(64, 'n'));
    CSignFile file;
    ASSERT_EQ(file.Open(Put("s.sh", text + block).c_str()), 0);
    uint64_t timestamp = 0;
    EXPECT_EQ(file.GetTimestamp(timestamp), GLOBAL_ERROR_BAD_HANDLE);
    std::string name;
    EXPECT_EQ(file.GetObjname(name), GLOBAL_ERROR_BAD_HANDLE);
}

// The signer's side: fields set in the loaded file, the signed part signed,
// the block attached and written. The result is byte for byte what the
// helper writes from the layout (the XML Base64 lines compared without
// their line breaks, each at most 76 characters).
TEST_F(SignFileTest, WritesSignedFilesAsTheLayoutSays)
{
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "script");
        const std::string text = xml ? signedfile::UnsignedXml("<Pad/>") : signedfile::UnsignedScript();
        CSignFile file;
        ASSERT_EQ(file.Open(Put("in", text).c_str()), 0);
        // Both fields are set before the signed part is fetched below. Changing them afterwards
        // would alter bytes that the signature already covers.
        ASSERT_EQ(file.SetTimestamp(1700000000), 0);
        ASSERT_EQ(file.SetObjname("tool.sh"), 0);

        const std::string signedPart = Binary(file);
        const std::string signature = signedfile::SignBytes(signedfile::Pki::File("signer.key"), signedPart);
        const std::string cert = signedfile::Pki::Der("signer");
        const std::string inter = signedfile::Pki::Der("inter");
        CCodeSignTlv block;
        block.SetCert(reinterpret_cast<const unsigned char*>(cert.data()),
                      static_cast<unsigned int>(cert.size()));
        block.AddImCert(reinterpret_cast<const unsigned char*>(inter.data()),
                        static_cast<unsigned int>(inter.size()));
        block.SetSignature("tool.sh", reinterpret_cast<const unsigned char*>(signature.data()),
                           static_cast<unsigned int>(signature.size()), CCodeSignTlv::TLV_TYPE_SIGNATURE);
        ASSERT_EQ(file.SetTlv(block), 0);
        const std::string out = dir.file("out");
        ASSERT_EQ(file.Write(out.c_str()), 0);

        signedfile::Block expectedBlock;
        expectedBlock.certDer = cert;
        expectedBlock.intermediatesDer = {inter};
        expectedBlock.signature = signature;
        // Built from the signed part and the helper's encoding of the same certificate,
        // intermediate and signature, so it does not go through CCodeSignTlv.
        std::string expected = signedPart;
        std::string written = ReadFileBytes(out);
        if (!xml) {
            EXPECT_EQ(written, expected + signedfile::EncodeBlock(expectedBlock));
        } else {
            expected += signedfile::WrapXmlBlock(signedfile::EncodeBlock(expectedBlock));
            size_t start = 0;
            while (start < written.size()) {
                size_t end = written.find('\n', start);
                // The last line may have no line break. Its end is then the end of the file, and
                // start moves past it, which ends the loop.
                end = end == std::string::npos ? written.size() : end;
                // Lines of the signed part may have any length. The strict comparison also leaves
                // out a line that starts exactly where the block does, the one with the comment
                // opening and the tag.
                if (start > signedPart.size()) {
                    EXPECT_LE(end - start, 76u);
                }
                start = end + 1;
            }
            // Takes line breaks out of the block alone. The signed part is compared byte for byte,
            // breaks included.
            auto strip = [&](std::string s) {
                std::string tail = s.substr(signedPart.size());
                tail.erase(std::remove(tail.begin(), tail.end(), '\n'), tail.end());
                return s.substr(0, signedPart.size()) + tail;
            };
            EXPECT_EQ(strip(written), strip(expected));
        }

        // The signed file reads back and openssl accepts its signature.
        CSignFile again;
        ASSERT_EQ(again.Open(out.c_str()), 0);
        EXPECT_EQ(Binary(again), signedPart);
        EXPECT_TRUE(OpensslVerifies(Binary(again), Signature(again)));
        uint64_t timestamp = 0;
        EXPECT_EQ(again.GetTimestamp(timestamp), 0);
        EXPECT_EQ(timestamp, 1700000000u);
    }
}

TEST_F(SignFileTest, WriteSideLimitsAndReplacedBlocks)
{
    CSignFile file;
    // With nothing loaded every call fails, but not with one common code: Write reports a bad
    // parameter, the field calls an unknown error and GetBinary that nothing is initialised.
    EXPECT_EQ(file.Write(dir.file("x").c_str()), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(file.SetTimestamp(1), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(file.SetObjname("a"), GLOBAL_ERROR_UNKNOWN);
    std::string name;
    EXPECT_EQ(file.GetObjname(name), GLOBAL_ERROR_UNKNOWN);
    const unsigned char* binary = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(file.GetBinary(binary, length), GLOBAL_ERROR_NOT_INITIALIZED);

    const std::string text = signedfile::UnsignedScript();
    const std::string path = Put("s.sh", signedfile::SignText(text, false));
    ASSERT_EQ(file.Open(path.c_str()), 0);

    // The field holds 64 characters. A name of 65 is refused and not shortened, and the next line
    // shows that the exact width is accepted.
    EXPECT_EQ(file.SetObjname(std::string(65, 'a')), GLOBAL_ERROR_UNKNOWN);
    ASSERT_EQ(file.SetObjname(std::string(64, 'b')), 0);
    EXPECT_EQ(file.GetObjname(name), 0);
    EXPECT_EQ(name, std::string(64, 'b'));
    ASSERT_EQ(file.SetTimestamp(0x0123456789abcdefULL), 0);
    // The line break right behind the last digit shows that the value filled its field exactly and
    // pushed nothing along.
    EXPECT_NE(Binary(file).find("VELMORA_QZ_TIMESTAMP=0x0123456789abcdef\n"), std::string::npos);
    EXPECT_EQ(Binary(file).size(), text.size());

    // A new block replaces the old one.
    ASSERT_EQ(file.SetTlv(CCodeSignTlv()), 0);
    // Writes over the very file that was opened, which works because the content is held in memory
    // by then.
    ASSERT_EQ(file.Write(path.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(path), Binary(file) + signedfile::Attribute(1, signedfile::kMarker));
}

// A write the file layer refuses is logged once, by the file layer, with
// its path; the signed-file layer passes the code on without a second
// record. A write that succeeds logs no failure at all.
TEST_F(SignFileTest, AFailedWriteIsLoggedOnceWhereTheFileIsWritten)
{
    const std::string path = Put("s.sh", signedfile::SignText(signedfile::UnsignedScript(), false));
    CSignFile file;
    ASSERT_EQ(file.Open(path.c_str()), 0);

    struct Case {
        const char* name;
        std::string target;
        long expected;
    } cases[] = {{"missing directory", dir.file("absent/s.sh"), GLOBAL_ERROR_BAD_HANDLE},
                 {"writable file", dir.file("copy.sh"), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts after Open and anew for each row, so the records counted below come from this one
        // Write.
        ScopedLogCapture log;
        EXPECT_EQ(file.Write(c.target.c_str()), c.expected);
        std::vector<std::string> failures;
        for (const LogRecord& record : log.logger().Records()) {
            if (record.importance == 'E' || record.importance == 'W') {
                failures.push_back(record.text);
            }
        }
        if (c.expected == 0) {
            // The message is evaluated only when the check fails, and the list then has a first
            // element to show.
            EXPECT_TRUE(failures.empty()) << failures.front();
        } else {
            // Fatal, because the next line reads the first element.
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_NE(failures[0].find(c.target), std::string::npos) << failures[0];
        }
    }
}

TEST_F(SignFileTest, FileKindsOnDisk)
{
    // The kind is decided by the opening bytes and a minimum length. "#!/bin/bash" with its line
    // break is exactly 12 bytes and passes, while "#!/bin/sh" with two line breaks has 11 and does
    // not, although its interpreter is accepted in a longer file. The XML opening up to and
    // including the quote is 15 bytes. An interpreter found through env does not count, and the
    // XML opening is compared with case.
    struct Case {
        std::string bytes;
        bool bash;
        bool xml;
    } cases[] = {
        {"#!/bin/bash\n", true, false},
        {"#!/bin/sh\necho hi", true, false},
        {"#!/bin/sh\n", false, false},  // 10 bytes: fewer than 12
        {"#!/bin/sh\n\n", false, false},
        {"#!/usr/bin/env bash\n", false, false},
        {"<?xml version=\"1.0\"?>", false, true},
        {"<?xml version=\"", false, true},
        {"<?xml version=", false, false},  // 14 bytes: fewer than 15
        {"<?XML version=\"1.0\"?>", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        std::string path = Put("kind", c.bytes);
        EXPECT_EQ(CSignFile::IsBashFile(path.c_str()), c.bash) << c.bytes;
        EXPECT_EQ(CSignFile::IsXmlFile(path.c_str()), c.xml) << c.bytes;
    }
    // A null path and a missing file are answered with false, the same as a file of another kind,
    // so the caller cannot tell these apart.
    EXPECT_FALSE(CSignFile::IsBashFile(nullptr));
    EXPECT_FALSE(CSignFile::IsXmlFile(dir.file("missing").c_str()));
}

}  // namespace
