/*
 * Builds signed scripts, signed XML files and program signature files, leaving digests, signatures
 * and Base64 to the openssl command. A text starts as a template with fixed-width fields; SignText
 * fills them in place, signs the result and appends an encoded attribute block. A program is
 * reduced to a short manifest holding its digest, which SignManifest wraps in a CMS file. Both
 * ways take keys and certificates from Pki, whose directory is made on first use and shared by
 * later calls.
 */
#include "support/SignedFileWriter.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "Platform/CodeSignature.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"
#include "support/TestPki.h"

namespace signedfile {

const char kMarker[] = "Velmora Keystrand code-signing TLV marker 1";
const char kBashSize[] = "BASH_BASE_SIZE=";
const char kXmlSize[] = "VELMORA_QZ_BASE_SIZE=";
const char kTimestamp[] = "VELMORA_QZ_TIMESTAMP=";
const char kObjname[] = "VELMORA_QZ_OBJNAME=";

namespace {

// 64 characters, exactly kObjnameWidth, so that filling in a name overwrites the whole placeholder
// and leaves no digit behind.
const char kObjnamePlaceholder[] = "1234567890123456789012345678901234567890123456789012345678901234";

std::string Openssl(const std::vector<std::string>& args, const std::string& input = "", bool* ok = nullptr)
{
    // Without ok, a non-zero exit status fails the running test; with ok, the caller decides what
    // a failure means. The output is returned in both cases, so after a failure it may be empty or
    // cut short.
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    judge::Result r = judge::Run(argv, input);
    if (ok != nullptr) {
        *ok = r.exitStatus == 0;
    } else {
        EXPECT_EQ(0, r.exitStatus) << "openssl " << args[0];
    }
    return r.out;
}

}  // namespace

std::string UnsignedScript(const std::string& extra)
{
    // The zero values are as wide as what later replaces them (10 and 18 characters), so signing
    // does not change the text's length. The extra text comes after the fields, so SetField's
    // search meets the template's own fields first.
    return std::string("#!/bin/sh\n# ") + kBashSize + "0x00000000\n# " + kTimestamp +
           "0x0000000000000000\n# " + kObjname + kObjnamePlaceholder + "\necho hello\n" + extra;
}

std::string UnsignedXml(const std::string& extra)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- ") + kXmlSize + "0x00000000 " +
           kTimestamp + "0x0000000000000000 " + kObjname + kObjnamePlaceholder +
           " -->\n<Policy><Item>on</Item>" + extra + "</Policy>\n";
}

std::string Attribute(uint16_t type, const std::string& value)
{
    // The type and the length go out high byte first: type 2 with a 300-byte value starts 00 02 01
    // 2C. The length has 16 bits, so a value must not exceed 65535 bytes.
    std::string out;
    out.push_back(static_cast<char>(type >> 8));
    out.push_back(static_cast<char>(type & 0xFF));
    out.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(value.size() & 0xFF));
    return out + value;
}

std::string EncodeBlock(const Block& block)
{
    // The marker attribute is written even when the marker is empty (00 01 00 00); only the
    // certificate and the signature are skipped when empty. An empty entry among the intermediates
    // also keeps its attribute.
    std::string out = Attribute(1, block.marker);
    if (!block.certDer.empty()) {
        out += Attribute(2, block.certDer);
    }
    for (const std::string& der : block.intermediatesDer) {
        out += Attribute(3, der);
    }
    if (!block.signature.empty()) {
        out += Attribute(6, block.signature);
    }
    return out;
}

std::string WrapXmlBlock(const std::string& block)
{
    // With -A openssl prints no line breaks, so the loop below alone sets the line length. A
    // 75-byte block becomes 100 characters: one line of 76 and one of 24, each ended by a line
    // feed, which puts the closing "-->" on its own line.
    std::string oneLine = Openssl({"base64", "-A"}, block);
    std::string lines;
    for (size_t at = 0; at < oneLine.size(); at += 76) {
        lines += oneLine.substr(at, 76) + "\n";
    }
    return "<!--VELMORA_QZ_BASE64_SIGNATURE=" + lines + "-->";
}

bool SetField(std::string& text, const std::string& name, const std::string& value, size_t width)
{
    size_t at = text.find(name);
    // The last test keeps the replacement inside the text: near the end, replace would take fewer
    // than width characters and the text would grow. On false the text is unchanged.
    if (at == std::string::npos || value.size() > width || at + name.size() + width > text.size()) {
        return false;
    }
    // "tool.sh" has 7 characters, so in the 64-wide object name it is followed by 57 blanks.
    std::string padded = value + std::string(width - value.size(), ' ');
    text.replace(at + name.size(), width, padded);
    return true;
}

std::string SizeText(uint32_t size)
{
    // Eight digits and the "0x" make the 10 characters of kSizeWidth: 300 becomes 0x0000012c.
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", size);
    return text;
}

std::string TimestampText(uint64_t seconds)
{
    // PRIx64 gives the right conversion for uint64_t on each platform. 1700000000 becomes
    // 0x000000006553f100, the 18 characters of kTimestampWidth.
    char text[24];
    snprintf(text, sizeof(text), "0x%016" PRIx64, seconds);
    return text;
}

const std::string& Pki::Dir()
{
    // The directory must exist before the script writes into it, hence the order of these two
    // statics. Both are set up once, on the first call.
    static ScopedTempDir dir;
    static const bool made = testsupport::MakePki("support/make_codesign_pki.sh", dir.path());
    (void)made;
    return dir.path();
}

std::string Pki::File(const std::string& name) { return Dir() + "/" + name; }

std::string Pki::Der(const std::string& name) { return ReadFileBytes(File(name + ".der")); }

bool InstallPlatformAnchor(const std::string& name)
{
    const std::filesystem::path anchor = CStaticCode::PlatformAnchorPath();
    std::error_code error;
    // A directory that is already there is no error, so a second call simply replaces the anchor.
    std::filesystem::create_directories(anchor.parent_path(), error);
    return !error && WriteFileBytes(anchor.string(), ReadFileBytes(Pki::File(name + ".pem")));
}

std::string SignBytes(const std::string& keyFile, const std::string& data)
{
    // No input file is named, so openssl reads the data from its standard input.
    return Openssl({"dgst", "-sha256", "-sign", keyFile}, data);
}

std::string SignText(const std::string& text, bool xml, const SignOptions& options)
{
    // The fields are filled before signing because the signature covers them. The size written is
    // that of the text passed in, and stays right because SetField keeps the length.
    std::string signedPart = text;
    bool filled = SetField(signedPart, xml ? kXmlSize : kBashSize,
                           SizeText(static_cast<uint32_t>(text.size())), kSizeWidth) &&
                  SetField(signedPart, kTimestamp, TimestampText(options.timestamp), kTimestampWidth) &&
                  SetField(signedPart, kObjname, options.objname, kObjnameWidth);
    EXPECT_TRUE(filled) << "the text lacks a field";

    Block block;
    block.certDer = Pki::Der(options.signer);
    for (const std::string& name : options.intermediates) {
        block.intermediatesDer.push_back(Pki::Der(name));
    }
    block.signature = SignBytes(Pki::File(options.signer + ".key"), signedPart);
    std::string encoded = EncodeBlock(block);
    return signedPart + (xml ? WrapXmlBlock(encoded) : encoded);
}

std::string ProgramManifest(const std::string& programPath, const std::string& identifier)
{
    // With -r the digest comes first on the line, before the file name; 64 hex digits are the 32
    // bytes of SHA-256.
    std::string out = Openssl({"dgst", "-sha256", "-r", programPath});
    return "identifier=" + identifier + "\nsha256=" + out.substr(0, 64) + "\n";
}

bool SignManifest(const std::string& signaturePath, const std::string& manifest, const std::string& signer,
                  const std::vector<std::string>& intermediates, const std::vector<std::string>& extraArgs)
{
    ScopedTempDir work;
    // -nodetach puts the manifest inside the signature file, and -binary keeps its line feeds from
    // being turned into CR LF.
    std::vector<std::string> args = {"cms",      "-sign",
                                     "-binary",  "-nodetach",
                                     "-outform", "DER",
                                     "-md",      "sha256",
                                     "-in",      work.file("manifest"),
                                     "-signer",  Pki::File(signer + ".pem"),
                                     "-inkey",   Pki::File(signer + ".key"),
                                     "-out",     signaturePath};
    if (!WriteFileBytes(work.file("manifest"), manifest)) {
        return false;
    }
    if (!intermediates.empty()) {
        // -certfile is given one file, so the PEM texts are joined into one.
        std::string chain;
        for (const std::string& name : intermediates) {
            chain += ReadFileBytes(Pki::File(name + ".pem"));
        }
        if (!WriteFileBytes(work.file("chain.pem"), chain)) {
            return false;
        }
        args.push_back("-certfile");
        args.push_back(work.file("chain.pem"));
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    bool ok = false;
    Openssl(args, "", &ok);
    return ok;
}

bool SignProgram(const std::string& programPath, const std::string& identifier, const std::string& signer,
                 const std::vector<std::string>& intermediates, const std::vector<std::string>& extraArgs)
{
    // The digest is taken now, so changing the program afterwards makes its signature file stale.
    return SignManifest(programPath + ".codesign", ProgramManifest(programPath, identifier), signer,
                        intermediates, extraArgs);
}

}  // namespace signedfile
