#pragma once
// Signed files for the signature tests, written from the format's layout
// rather than by the code under test: the signature block of a script or XML
// file (attributes of 16-bit big-endian type and length, then the value),
// its in-file fields, the signature of the signed part made by the openssl
// command, and a program's signature file made by "openssl cms -sign".
//
// The signers are certificates made once per test program by
// make_codesign_pki.sh (see there for the names) in a private temporary
// directory removed at exit.

#include <cstdint>
#include <string>
#include <vector>

namespace signedfile {

// The block marker, spelt here independently of the reader.
extern const char kMarker[];

// Field names and widths.
extern const char kBashSize[];  // "BASH_BASE_SIZE="
extern const char kXmlSize[];  // "VELMORA_QZ_BASE_SIZE="
extern const char kTimestamp[];  // "VELMORA_QZ_TIMESTAMP="
extern const char kObjname[];  // "VELMORA_QZ_OBJNAME="
constexpr size_t kSizeWidth = 10;
constexpr size_t kTimestampWidth = 18;
constexpr size_t kObjnameWidth = 64;

// A script and an XML file carrying the placeholders of an unsigned file;
// extra text is put in their bodies.
std::string UnsignedScript(const std::string& extra = "");
std::string UnsignedXml(const std::string& extra = "");

// One length-form attribute.
std::string Attribute(uint16_t type, const std::string& value);

// A block; empty texts leave their attribute out.
struct Block {
    std::string marker = kMarker;
    std::string certDer;
    std::vector<std::string> intermediatesDer;
    std::string signature;  // type 6
};
std::string EncodeBlock(const Block& block);

// "<!--VELMORA_QZ_BASE64_SIGNATURE=" + Base64 in 76-character lines + "-->".
std::string WrapXmlBlock(const std::string& block);

// Overwrites the value after the first occurrence of name with value padded
// with blanks to width; false when the name or room is missing.
bool SetField(std::string& text, const std::string& name, const std::string& value, size_t width);

// "0x%08x" and "0x%016llx" as a signer writes them.
std::string SizeText(uint32_t size);
std::string TimestampText(uint64_t seconds);

// The certificates of make_pki: NAME.pem, NAME.key, NAME.der in Dir().
class Pki {
public:
    static const std::string& Dir();
    static std::string File(const std::string& name);
    static std::string Der(const std::string& name);
};

// Makes the Pki certificate name (by default the root) the code-signature
// stand-in's platform anchor, under the storage root prefix in force.
bool InstallPlatformAnchor(const std::string& name = "root");

// SHA-256 signature of data by the key file (openssl dgst -sign).
std::string SignBytes(const std::string& keyFile, const std::string& data);

struct SignOptions {
    std::string signer = "signer";  // a Pki name: its key signs, its certificate goes in the block
    std::vector<std::string> intermediates = {"inter"};
    uint64_t timestamp = 1700000000;
    std::string objname = "tool.sh";
};

// Signs a script or XML text holding the placeholders: fills the size,
// timestamp and object-name fields, signs the first N bytes (N = the text's
// length) and appends the block, raw for a script, wrapped for XML.
std::string SignText(const std::string& text, bool xml, const SignOptions& options = SignOptions());

// Writes "<program>.codesign": a DER CMS signature by the Pki signer (with
// the intermediates as extra certificates) over the manifest
// "identifier=ID\nsha256=HEX\n" of the program file. extraArgs go to
// "openssl cms -sign" (e.g. "-noattr"). False when openssl fails.
bool SignProgram(const std::string& programPath, const std::string& identifier,
                 const std::string& signer = "signer",
                 const std::vector<std::string>& intermediates = {"inter"},
                 const std::vector<std::string>& extraArgs = {});
// The manifest text for a program file.
std::string ProgramManifest(const std::string& programPath, const std::string& identifier);
// Signs the manifest text as given (for malformed manifests).
bool SignManifest(const std::string& signaturePath, const std::string& manifest,
                  const std::string& signer = "signer",
                  const std::vector<std::string>& intermediates = {"inter"},
                  const std::vector<std::string>& extraArgs = {});

}  // namespace signedfile
