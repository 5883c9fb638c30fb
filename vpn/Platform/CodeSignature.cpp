/*
 * Judges a program file by the signature stored beside it, and a lone signer by its certificates.
 * CheckValidity loads and verifies the CMS structure, parses its manifest, hashes the program
 * against it, chains the signer to the platform anchor, then tests key usage and the compiled
 * requirement; the first failing step decides the status. CopySigningTime shares the load and
 * verify steps, and CheckPlatformCodeSigner enters at the chain step. Requirement text passes
 * through tokenize and RequirementParser into a CCodeRequirement, which must be compiled before
 * CheckValidity accepts it. The descriptor bindings are state shared between calls and redirect
 * where a signature is read from.
 */
#include "Platform/CodeSignature.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Common/Utility/ManualLock.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/StoragePath.h"

namespace {

const char kSignatureSuffix[] = ".codesign";
const char kDescriptorPrefix[] = "/proc/self/fd/";

// Program descriptor to signature descriptor, under its lock. Made on first
// use and never destroyed: a copy held by a static object elsewhere may
// unbind itself during exit, after this file's statics would be gone.
CManualLock& bindingLock()
{
    static CManualLock* lock = new CManualLock();
    return *lock;
}
// Callers hold bindingLock() for as long as they use the returned reference or an iterator into
// it, since another thread may bind or unbind meanwhile.
std::map<int, int>& bindings()
{
    static std::map<int, int>* table = new std::map<int, int>();
    return *table;
}

// The N of "/proc/self/fd/N", or -1 for any other path.
int descriptorOf(const std::string& path)
{
    const size_t prefix = sizeof(kDescriptorPrefix) - 1;
    // At most nine digits are accepted, so the largest number, 999999999, fits an int and the loop
    // below cannot overflow. The size test also refuses the bare prefix, which would otherwise
    // read as descriptor 0.
    if (path.compare(0, prefix, kDescriptorPrefix) != 0 || path.size() == prefix ||
        path.size() > prefix + 9) {
        return -1;
    }
    int fd = 0;
    for (size_t i = prefix; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return -1;
        }
        fd = fd * 10 + (path[i] - '0');
    }
    return fd;
}
// Counted in bytes and inclusive: the manifest parser accepts an identifier of 255 bytes and
// refuses one of 256.
const size_t kMaxIdentifierLength = 255;

// Hands the status straight back so that a failing step can record its detail and return in one
// statement. The reason is replaced, not appended to, and success never touches it, so a caller's
// old text survives a call that returns CODESIGN_OK.
int fail(int status, std::string* reason, const std::string& text)
{
    if (reason != nullptr) {
        *reason = text;
    }
    return status;
}

// The text of the first queued OpenSSL error; the calling thread's queue is
// left empty so that no stale error reaches a later caller.
std::string opensslError()
{
    unsigned long code = ERR_get_error();
    char text[256] = "no OpenSSL error";
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof(text));
    }
    ERR_clear_error();
    return text;
}

// Reads a whole regular file of at most limit bytes. errno-style result.
int readRegularFile(const std::string& path, size_t limit, std::string& bytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return EINVAL;
    }
    // The limit is inclusive and is tested before the buffer is allocated, so an oversized file
    // costs no memory.
    if (static_cast<uint64_t>(info.st_size) > limit) {
        close(fd);
        return EFBIG;
    }
    bytes.assign(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        // A read may deliver less than asked, so the loop continues from done until the size seen
        // by fstat is reached. Bytes appended to the file after fstat are not read.
        ssize_t count = read(fd, &bytes[done], bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of zero means the file ended before the size fstat gave, so it shrank meanwhile;
        // that is reported as EIO rather than returning a buffer padded with zero bytes.
        if (count <= 0) {
            close(fd);
            return count < 0 ? errno : EIO;
        }
        done += static_cast<size_t>(count);
    }
    close(fd);
    return 0;
}

// Lower-case hex SHA-256 of the whole program file.
int hashProgram(const std::string& path, std::string& hex, std::string* reason)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(CODESIGN_ERR_NO_PROGRAM, reason, path + ": " + strerror(errno));
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return fail(CODESIGN_ERR_NO_PROGRAM, reason, path + " is not a regular file");
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        close(fd);
        return fail(CODESIGN_ERR_NO_PROGRAM, reason, "SHA-256: " + opensslError());
    }
    // The program is hashed in pieces of 64 KiB, so memory use does not grow with its size and no
    // size limit is needed here, unlike for the signature and anchor files.
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        ssize_t count = read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // errno is saved first because close may overwrite it before the message is built.
            int error = errno;
            close(fd);
            return fail(CODESIGN_ERR_NO_PROGRAM, reason, path + ": " + strerror(error));
        }
        if (count == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(count));
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return fail(CODESIGN_ERR_NO_PROGRAM, reason, "SHA-256: " + opensslError());
    }
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of each byte comes first: 0xA7 becomes "a7". The 32 digest bytes give 64
        // digits in the same lower case the manifest parser demands, so CheckValidity can compare
        // the two as plain strings.
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0xF]);
    }
    return CODESIGN_OK;
}

// Loads the signature file beside the program and checks its shape: a
// SignedData that carries its content and has exactly one signer.
int loadSignature(const std::string& programPath, CmsPtr& cms, std::string* reason)
{
    const std::string path = CStaticCode::SignatureFilePath(programPath);
    std::string bytes;
    int error = readRegularFile(path, CStaticCode::MAX_SIGNATURE_SIZE, bytes);
    // Only an absent file counts as unsigned. A signature file that exists but cannot be read, is
    // too large or is not a regular file falls to the next test and is reported as an invalid
    // signature.
    if (error == ENOENT || error == ENOTDIR) {
        return fail(CODESIGN_ERR_UNSIGNED, reason, "no signature file " + path);
    }
    if (error != 0) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, path + ": " + strerror(error));
    }

    // d2i_CMS_ContentInfo moves at past the bytes it consumed, so comparing it with end afterwards
    // reveals anything appended to the structure. The size limit above keeps the cast to long
    // within range.
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = at + bytes.size();
    cms.reset(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(bytes.size())));
    if (!cms) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason,
                    path + " is not a CMS structure: " + opensslError());
    }
    if (at != end) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, path + " has bytes after its CMS structure");
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, path + " is not CMS signed data");
    }
    // A detached signature is a valid SignedData with no content inside. It is refused here
    // because the manifest has to come out of the structure itself.
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (content == nullptr || *content == nullptr) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, path + " does not carry its manifest");
    }
    // verifySignature and signingTime both take signer 0 without checking the count, and rely on
    // this test for there being exactly one.
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, path + " must have exactly one signer");
    }
    return CODESIGN_OK;
}

// Checks the CMS signature over the manifest and the signed attributes
// (not the signer's chain); hands out the manifest text and the signer's
// certificate (owned by cms).
int verifySignature(CMS_ContentInfo* cms, std::string& manifest, X509*& signer, std::string* reason)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, "BIO_new: " + opensslError());
    }
    // No certificates or store are passed in, so the signer's certificate has to be found inside
    // the CMS structure. Skipping the certificate check here leaves the chain to chainToAnchor,
    // which means that success at this point says nothing yet about who signed.
    if (CMS_verify(cms, nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, "signature does not verify: " + opensslError());
    }
    // The pointer refers to the BIO's own buffer, so the text is copied before out is destroyed.
    // Empty content gives an empty manifest, which ParseCodeSignatureManifest then refuses.
    char* data = nullptr;
    long length = BIO_get_mem_data(out.get(), &data);
    manifest.assign(data != nullptr ? data : "", length > 0 ? static_cast<size_t>(length) : 0);

    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    signer = nullptr;
    // The signer is known here because CMS_verify has matched the signer entry to its certificate;
    // asking before verification would give null. The pointer is borrowed and dies with cms.
    CMS_SignerInfo_get0_algs(info, nullptr, &signer, nullptr, nullptr);
    if (signer == nullptr) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, "the signer's certificate is missing");
    }
    return CODESIGN_OK;
}

// A store holding the platform anchor alone, read afresh: the only
// certificate of the anchor file. Null (with the reason) for a missing,
// oversized or unreadable file, or one holding no or several certificates.
X509StorePtr loadPlatformAnchor(std::string* reason)
{
    const std::string path = CStaticCode::PlatformAnchorPath();
    std::string pem;
    int error = readRegularFile(path, CStaticCode::MAX_ANCHOR_FILE_SIZE, pem);
    if (error != 0) {
        fail(CODESIGN_ERR_UNTRUSTED, reason, "no platform anchor " + path + ": " + strerror(error));
        return X509StorePtr();
    }
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509StackPtr certs(sk_X509_new_null());
    // Reads certificates until none is left, keeping each in the stack so that they can be
    // counted. The final failed read is the normal way out and leaves an error queued, which is
    // why the queue is cleared after the loop.
    while (in && certs) {
        X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        if (cert == nullptr || sk_X509_push(certs.get(), cert.get()) == 0) {
            break;
        }
        cert.release();  // the stack holds it now
    }
    ERR_clear_error();
    if (!certs || sk_X509_num(certs.get()) != 1) {
        fail(CODESIGN_ERR_UNTRUSTED, reason, path + " must hold exactly one certificate");
        return X509StorePtr();
    }
    X509StorePtr store(X509_STORE_new());
    // The store takes its own reference to the certificate, so the anchor outlives the stack that
    // is freed on return.
    if (!store || X509_STORE_add_cert(store.get(), sk_X509_value(certs.get(), 0)) != 1) {
        fail(CODESIGN_ERR_UNTRUSTED, reason, "X509_STORE_add_cert: " + opensslError());
        return X509StorePtr();
    }
    return store;
}

// Lets a chain through whose only fault is an expired member.
int forgiveExpiry(int ok, X509_STORE_CTX* ctx)
{
    // OpenSSL calls this with ok at 0 for a fault, and a return of 1 lets verification go on. Any
    // other fault keeps its 0 and ends it, including a certificate that is not yet valid, so an
    // expired certificate with a further fault still fails.
    return ok == 0 && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_HAS_EXPIRED ? 1 : ok;
}

// The signer, with the untrusted certificates offered beside it, must chain
// to the platform anchor.
int chainToAnchor(X509* signer, STACK_OF(X509) * untrusted, bool expiryForgiven, std::string* reason)
{
    X509StorePtr anchor = loadPlatformAnchor(reason);
    if (!anchor) {
        return CODESIGN_ERR_UNTRUSTED;
    }
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    // Certificates in the untrusted stack can only serve as links while the chain is built; the
    // root must come from the anchor store. The stack may be null, which offers no links.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), anchor.get(), signer, untrusted) != 1) {
        return fail(CODESIGN_ERR_UNTRUSTED, reason, "X509_STORE_CTX_init: " + opensslError());
    }
    if (expiryForgiven) {
        X509_STORE_CTX_set_verify_cb(ctx.get(), forgiveExpiry);
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        std::string text = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
        ERR_clear_error();
        return fail(CODESIGN_ERR_UNTRUSTED, reason,
                    "the signer does not chain to the platform anchor: " + text);
    }
    return CODESIGN_OK;
}

// Offers the certificates carried in the signature as possible links of the chain. CMS_get1_certs
// returns a stack the caller must free, hence the owning pointer. Expiry is not forgiven here, so
// a program stops passing once a certificate of its chain runs out.
int checkChain(CMS_ContentInfo* cms, X509* signer, std::string* reason)
{
    X509StackPtr certs(CMS_get1_certs(cms));
    return chainToAnchor(signer, certs.get(), false, reason);
}

int checkCodeSigningUsage(X509* signer, std::string* reason)
{
    // An absent extension would allow every usage; the signer must name code
    // signing explicitly.
    uint32_t flags = X509_get_extension_flags(signer);
    // The flag has to be tested as well as the usage bits, because X509_get_extended_key_usage
    // returns all bits set when the extension is absent and the second test alone would then pass.
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
        return fail(CODESIGN_ERR_NOT_CODE_SIGNING, reason,
                    "the signer lacks the code-signing extended key usage");
    }
    return CODESIGN_OK;
}

// The first OU of the certificate's subject as UTF-8; false when it has none.
bool firstSubjectOU(X509* cert, std::string& ou)
{
    X509_NAME* name = X509_get_subject_name(cert);
    int index = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1);
    if (index < 0) {
        return false;
    }
    unsigned char* converted = nullptr;
    // Conversion to UTF-8 makes the result independent of the string type used in the certificate.
    // OpenSSL allocates the buffer, which utf8 takes over at once so that it is freed on each way
    // out.
    int length = ASN1_STRING_to_UTF8(&converted, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    OpensslBytesPtr utf8(converted);
    if (length < 0) {
        ERR_clear_error();
        return false;
    }
    // Assigned by length, not as a C string, so an embedded zero byte stays in the value and makes
    // the comparison with the requirement fail instead of cutting the name short.
    ou.assign(reinterpret_cast<const char*>(utf8.get()), static_cast<size_t>(length));
    return true;
}

// Reads the signing-time attribute of the sole signer as seconds since 1970. Call it after
// verifySignature: reading the attribute checks nothing, and it is the verified signature that
// covers the signed attributes. seconds is written only on success.
int signingTime(CMS_ContentInfo* cms, uint64_t& seconds, std::string* reason)
{
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    int index = CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1);
    if (index < 0) {
        return fail(CODESIGN_ERR_NO_TIMESTAMP, reason, "the signature has no signing time");
    }
    // Searching again from the index just found detects a second attribute of the same kind. With
    // two there would be no rule for which one counts, so neither is used.
    if (CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, index) >= 0) {
        return fail(CODESIGN_ERR_NO_TIMESTAMP, reason, "the signature has more than one signing time");
    }
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(info, index);
    if (attribute == nullptr || X509_ATTRIBUTE_count(attribute) != 1) {
        return fail(CODESIGN_ERR_NO_TIMESTAMP, reason, "the signing time is not a single value");
    }
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) {
        return fail(CODESIGN_ERR_NO_TIMESTAMP, reason, "the signing time is not a time");
    }
    const ASN1_TIME* time =
        value->type == V_ASN1_UTCTIME ? value->value.utctime : value->value.generalizedtime;
    Asn1TimePtr epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int rest = 0;
    // The difference from the epoch comes back as whole days plus remaining seconds, both negative
    // for an earlier time. One day and 30 seconds after the epoch gives 1 and 30, hence 86430
    // below.
    if (!epoch || ASN1_TIME_check(time) != 1 || ASN1_TIME_diff(&days, &rest, epoch.get(), time) != 1) {
        ERR_clear_error();
        return fail(CODESIGN_ERR_NO_TIMESTAMP, reason, "the signing time does not read");
    }
    // Widened before multiplying: from 24856 days on, in January 2038, the product passes
    // 2147483647 and would overflow an int.
    int64_t total = static_cast<int64_t>(days) * 86400 + rest;
    if (total < 0) {
        return fail(CODESIGN_ERR_NO_TIMESTAMP, reason, "the signing time lies before 1970");
    }
    seconds = static_cast<uint64_t>(total);
    return CODESIGN_OK;
}

// Requirement text, split into words, quoted texts and the marks [ ] =.
struct Token {
    enum Kind
    {
        WORD,
        QUOTED,
        MARK
    } kind;
    std::string text;
};

// The dot belongs to a word, so subject.OU and a dotted identifier each arrive as a single token.
bool isWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Splits requirement text into tokens without judging their order. Blanks only separate, so
// leaf[subject.OU]=X and the same text with spaces give the same six tokens. On failure error is
// set, and tokens may already hold those read so far.
bool tokenize(const std::string& text, std::vector<Token>& tokens, std::string& error)
{
    size_t at = 0;
    while (at < text.size()) {
        char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
        } else if (c == '[' || c == ']' || c == '=') {
            tokens.push_back({Token::MARK, std::string(1, c)});
            ++at;
        } else if (isWordChar(c)) {
            size_t start = at;
            while (at < text.size() && isWordChar(text[at])) {
                ++at;
            }
            tokens.push_back({Token::WORD, text.substr(start, at - start)});
        } else if (c == '"') {
            std::string value;
            ++at;
            bool closed = false;
            while (at < text.size()) {
                char q = text[at++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q == '\\') {
                    // Only a quote or a backslash may follow a backslash, so "a\"b" yields a"b,
                    // while \n is refused rather than taken as a line feed. The size test covers
                    // text that ends right after the backslash.
                    if (at == text.size() || (text[at] != '"' && text[at] != '\\')) {
                        error = "unknown escape in a quoted text";
                        return false;
                    }
                    q = text[at++];
                } else if (static_cast<unsigned char>(q) < 0x20) {
                    error = "control character in a quoted text";
                    return false;
                }
                value.push_back(q);
            }
            if (!closed) {
                error = "unterminated quoted text";
                return false;
            }
            // Kept apart from WORD so that a quoted "and" or "anchor" can be a value but is not
            // matched as a keyword.
            tokens.push_back({Token::QUOTED, value});
        } else {
            error = std::string("unexpected character '") + c + "'";
            return false;
        }
    }
    return true;
}

// A cursor over the tokens. Each match advances by one token on success and stays put on failure,
// so alternatives can be tried in turn and position() tells where parsing stopped. It keeps a
// reference, so the token vector must outlive it.
class RequirementParser {
public:
    explicit RequirementParser(const std::vector<Token>& tokens) : m_tokens(tokens), m_at(0) {}

    bool word(const char* text)
    {
        if (m_at < m_tokens.size() && m_tokens[m_at].kind == Token::WORD && m_tokens[m_at].text == text) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool mark(char c)
    {
        if (m_at < m_tokens.size() && m_tokens[m_at].kind == Token::MARK && m_tokens[m_at].text[0] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool value(std::string& out)
    {
        // An empty quoted text is refused because CheckValidity takes an empty OU or identifier to
        // mean that the clause was not given; accepting identifier "" would silently drop the
        // check.
        if (m_at < m_tokens.size() && m_tokens[m_at].kind != Token::MARK && !m_tokens[m_at].text.empty()) {
            out = m_tokens[m_at++].text;
            return true;
        }
        return false;
    }
    bool atEnd() const { return m_at == m_tokens.size(); }
    size_t position() const { return m_at; }

private:
    const std::vector<Token>& m_tokens;
    size_t m_at;
};

}  // namespace

CCodeRequirement::CCodeRequirement() : m_compiled(false) {}

// Compiles into locals and copies them to the members only once the whole text is accepted. The
// members are reset first, so a failed call leaves the object uncompiled even if it held a
// requirement before.
int CCodeRequirement::CreateWithString(const std::string& text, std::string* reason)
{
    m_compiled = false;
    m_leafOU.clear();
    m_identifier.clear();

    std::vector<Token> tokens;
    std::string error;
    if (!tokenize(text, tokens, error)) {
        return fail(CODESIGN_ERR_REQUIREMENT_SYNTAX, reason, error);
    }

    RequirementParser parser(tokens);
    bool anchor = false;
    std::string leafOU;
    std::string identifier;
    bool hasLeafOU = false;
    bool hasIdentifier = false;
    // Each round takes one clause, in any order, and then needs either the end of the text or
    // "and". A trailing "and" therefore starts a round that finds no clause and fails, as does
    // empty text, which is reported at token 1.
    for (;;) {
        if (parser.word("anchor")) {
            if (anchor || !parser.word("apple") || !parser.word("generic")) {
                break;
            }
            anchor = true;
        } else if (parser.word("certificate")) {
            if (hasLeafOU || !parser.word("leaf") || !parser.mark('[') || !parser.word("subject.OU") ||
                !parser.mark(']') || !parser.mark('=') || !parser.value(leafOU)) {
                break;
            }
            hasLeafOU = true;
        } else if (parser.word("identifier")) {
            if (hasIdentifier || !parser.value(identifier)) {
                break;
            }
            hasIdentifier = true;
        } else {
            break;
        }
        if (parser.atEnd()) {
            if (!anchor) {
                return fail(CODESIGN_ERR_REQUIREMENT_SYNTAX, reason, "the requirement has no anchor clause");
            }
            m_leafOU = leafOU;
            m_identifier = identifier;
            m_compiled = true;
            return CODESIGN_OK;
        }
        if (!parser.word("and")) {
            break;
        }
    }
    // Positions count from 1 in the message: "anchor apple and" stops where "generic" was expected
    // and is reported at token 3.
    return fail(CODESIGN_ERR_REQUIREMENT_SYNTAX, reason,
                "unsupported requirement at token " + std::to_string(parser.position() + 1) + ": " + text);
}

// Accepts one exact byte layout and fills manifest only after everything has passed. A carriage
// return, an extra line or a missing final line feed is refused.
int ParseCodeSignatureManifest(const std::string& text, CodeSignatureManifest& manifest)
{
    static const char kIdentifier[] = "identifier=";
    static const char kSha256[] = "sha256=";
    const size_t identifierStart = sizeof(kIdentifier) - 1;
    if (text.compare(0, identifierStart, kIdentifier) != 0) {
        return CODESIGN_ERR_SIGNATURE_INVALID;
    }
    size_t identifierEnd = text.find('\n', identifierStart);
    if (identifierEnd == std::string::npos || identifierEnd == identifierStart ||
        identifierEnd - identifierStart > kMaxIdentifierLength) {
        return CODESIGN_ERR_SIGNATURE_INVALID;
    }
    for (size_t i = identifierStart; i < identifierEnd; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F) {
            return CODESIGN_ERR_SIGNATURE_INVALID;
        }
    }
    // For the identifier com.a, identifierEnd is 16 and hashStart is 17 + 7 = 24, so the text must
    // be exactly 24 + 64 + 1 = 89 bytes long. The length is tested before the last byte is
    // indexed.
    const size_t hashStart = identifierEnd + 1 + (sizeof(kSha256) - 1);
    if (text.compare(identifierEnd + 1, sizeof(kSha256) - 1, kSha256) != 0 ||
        text.size() != hashStart + 64 + 1 || text[hashStart + 64] != '\n') {
        return CODESIGN_ERR_SIGNATURE_INVALID;
    }
    for (size_t i = hashStart; i < hashStart + 64; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return CODESIGN_ERR_SIGNATURE_INVALID;
        }
    }
    manifest.identifier = text.substr(identifierStart, identifierEnd - identifierStart);
    manifest.sha256 = text.substr(hashStart, 64);
    return CODESIGN_OK;
}

// With descriptor 7 bound to 9, "/proc/self/fd/7" gives "/proc/self/fd/9"; without a binding the
// suffix is appended as for any other path. The lock covers the lookup only, not the later
// reading, so the binding's descriptors must stay open until the check has returned.
std::string CStaticCode::SignatureFilePath(const std::string& programPath)
{
    int fd = descriptorOf(programPath);
    if (fd >= 0) {
        CManualLockGuard guard(bindingLock());
        auto bound = bindings().find(fd);
        if (bound != bindings().end()) {
            return kDescriptorPrefix + std::to_string(bound->second);
        }
    }
    return programPath + kSignatureSuffix;
}

void CStaticCode::BindDescriptorSignature(int programFd, int signatureFd)
{
    CManualLockGuard guard(bindingLock());
    bindings()[programFd] = signatureFd;
}

// Unbinding a descriptor that has no binding does nothing. Neither descriptor is closed here; both
// stay with the binder.
void CStaticCode::UnbindDescriptorSignature(int programFd)
{
    CManualLockGuard guard(bindingLock());
    bindings().erase(programFd);
}

// The old path is dropped first, so after a failure CheckValidity and CopySigningTime answer
// CODESIGN_ERR_PARAM instead of judging the previous program. stat follows symbolic links, which
// is what lets a "/proc/self/fd/N" path pass as a regular file.
int CStaticCode::CreateWithPath(const std::string& path)
{
    m_path.clear();
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return CODESIGN_ERR_NO_PROGRAM;
    }
    m_path = path;
    return CODESIGN_OK;
}

std::string CStaticCode::PlatformAnchorPath() { return CStoragePath::Rooted(PLATFORM_ANCHOR_FILE); }

// The order matters: the manifest is used only after its signature verifies, and the signer's OU
// only after its chain does. It also fixes which status wins, so a changed program with an unknown
// signer reports CODESIGN_ERR_MODIFIED.
int CStaticCode::CheckValidity(const CCodeRequirement& requirement, std::string* reason) const
{
    if (m_path.empty() || !requirement.IsCompiled()) {
        return fail(CODESIGN_ERR_PARAM, reason, "no program or no compiled requirement");
    }

    // Owns the certificate that signer points to below, so it has to live until the last use of
    // signer.
    CmsPtr cms;
    int status = loadSignature(m_path, cms, reason);
    if (status != CODESIGN_OK) {
        return status;
    }
    std::string manifestText;
    X509* signer = nullptr;
    status = verifySignature(cms.get(), manifestText, signer, reason);
    if (status != CODESIGN_OK) {
        return status;
    }
    CodeSignatureManifest manifest;
    if (ParseCodeSignatureManifest(manifestText, manifest) != CODESIGN_OK) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, "the signed manifest is malformed");
    }

    std::string hash;
    status = hashProgram(m_path, hash, reason);
    if (status != CODESIGN_OK) {
        return status;
    }
    if (hash != manifest.sha256) {
        return fail(CODESIGN_ERR_MODIFIED, reason, m_path + " differs from the program signed");
    }

    // Needs no look at the requirement, since one without the anchor clause does not compile.
    status = checkChain(cms.get(), signer, reason);
    if (status != CODESIGN_OK) {
        return status;
    }
    status = checkCodeSigningUsage(signer, reason);
    if (status != CODESIGN_OK) {
        return status;
    }

    if (!requirement.LeafOU().empty()) {
        std::string ou;
        if (!firstSubjectOU(signer, ou) || ou != requirement.LeafOU()) {
            return fail(CODESIGN_ERR_REQUIREMENT_FAILED, reason,
                        "the signer's OU is not " + requirement.LeafOU());
        }
    }
    if (!requirement.Identifier().empty() && manifest.identifier != requirement.Identifier()) {
        return fail(CODESIGN_ERR_REQUIREMENT_FAILED, reason,
                    "the identifier " + manifest.identifier + " is not " + requirement.Identifier());
    }
    return CODESIGN_OK;
}

// Verifies the signature first because the time is a signed attribute. The program itself is not
// hashed here, so a time can come back even for a changed program; whether it still matches is for
// CheckValidity to say.
int CStaticCode::CopySigningTime(uint64_t& seconds, std::string* reason) const
{
    if (m_path.empty()) {
        return fail(CODESIGN_ERR_PARAM, reason, "no program");
    }
    CmsPtr cms;
    int status = loadSignature(m_path, cms, reason);
    if (status != CODESIGN_OK) {
        return status;
    }
    std::string manifest;
    X509* signer = nullptr;
    status = verifySignature(cms.get(), manifest, signer, reason);
    if (status != CODESIGN_OK) {
        return status;
    }
    return signingTime(cms.get(), seconds, reason);
}

int CheckPlatformCodeSigner(const std::string& signerDer, const std::string& intermediateDer,
                            std::string* reason)
{
    auto parse = [](const std::string& der) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509Ptr cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
        // Bytes left over are no certificate either.
        if (cert && bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
            cert.reset();
        }
        ERR_clear_error();
        return cert;
    };
    X509Ptr signer = parse(signerDer);
    if (!signer) {
        return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, "the signer's certificate does not read");
    }
    X509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) {
        return fail(CODESIGN_ERR_UNTRUSTED, reason, "sk_X509_new_null: " + opensslError());
    }
    // An empty text means that no intermediate is offered, and the signer must then chain to the
    // anchor directly. One that is given but does not parse is an error even if the chain could do
    // without it.
    if (!intermediateDer.empty()) {
        X509Ptr intermediate = parse(intermediateDer);
        if (!intermediate) {
            return fail(CODESIGN_ERR_SIGNATURE_INVALID, reason, "the intermediate certificate does not read");
        }
        if (sk_X509_push(untrusted.get(), intermediate.get()) == 0) {
            return fail(CODESIGN_ERR_UNTRUSTED, reason, "sk_X509_push: " + opensslError());
        }
        // The stack owns the certificate after a successful push, so the pointer lets go to avoid
        // a double free. Had the push failed, intermediate would still free it.
        intermediate.release();
    }
    // Expiry is forgiven on this path only; checkChain passes false for programs.
    int status = chainToAnchor(signer.get(), untrusted.get(), true, reason);
    if (status != CODESIGN_OK) {
        return status;
    }
    return checkCodeSigningUsage(signer.get(), reason);
}
