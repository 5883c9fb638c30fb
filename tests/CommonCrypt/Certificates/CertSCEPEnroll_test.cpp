// The SCEP enroller: its distinguished names, and whole enrollments against
// a real SCEP CA (Debian's scepserver) on loopback, where the test carries
// the bytes as the enroller's caller would; openssl opens what it produces,
// and a tampering proxy alters the CA's answers.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CertSCEPEnroll.h"
#include "CommonCrypt/SCEP/libscep/ScepTestSupport.h"
#include "include/ResultCodes.h"
#include "peers/ScepCa.h"
#include "support/CapturingLogger.h"

namespace {

// Writes the high half of each byte first, so 0x3A becomes "3A".
std::string Hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0xF]);
    }
    return hex;
}

// One HTTP/1.0 GET of the path to 127.0.0.1:port, the whole answer back.
std::string HttpGet(unsigned short port, const std::string& path)
{
    // An HTTP/1.0 server closes the connection after its answer, so reading until read returns 0
    // yields the whole of it without parsing a length.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A failed connection or a short send is not reported here. The answer stays empty, and the
    // caller passes the empty header on to the enroller.
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE could end the whole test program.
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(s, buffer, sizeof(buffer))) > 0) {
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    close(s);
    return answer;
}

// Carries one request of the enroller to the port and its answer back.
long Step(CCertSCEPEnroller& enroller, unsigned short port, int& retryDelay, std::string* lastPath = nullptr)
{
    std::string path;
    // If the enroller has no request to make, its error is returned before anything is sent, and
    // retryDelay keeps its value.
    long rc = enroller.GetRequestData(path);
    if (rc != 0) {
        return rc;
    }
    // Stored before the answer is fetched, so the caller has the request even if the enroller then
    // rejects the answer.
    if (lastPath != nullptr) {
        *lastPath = path;
    }
    std::string answer = HttpGet(port, path);
    // The header keeps its closing blank line, hence the 4. In "HTTP/1.0 200 OK\r\n\r\nabc" the
    // blank line is found at 15, so the header is the first 19 characters and the body is "abc".
    // Without a blank line everything counts as header and the body is empty.
    size_t blank = answer.find("\r\n\r\n");
    std::string header = blank == std::string::npos ? answer : answer.substr(0, blank + 4);
    std::string body = blank == std::string::npos ? std::string() : answer.substr(blank + 4);
    // &body[0] is valid for an empty string too, where it points at the terminator and the size
    // passed is 0.
    return enroller.ProcessResponse(reinterpret_cast<unsigned char*>(&body[0]),
                                    static_cast<unsigned int>(body.size()), header, retryDelay);
}

// Reduces openssl's "... Fingerprint=AB:CD" to "ABCD", upper case without colons, the form in
// which the enroller accepts it. The text before the equals sign has to be cut first, since it
// contains letters and numerals that would pass as hex digits.
std::string Fingerprint(const std::string& pemPath, const std::string& digest)
{
    std::string out = sceptest::Openssl({"x509", "-noout", "-fingerprint", "-" + digest, "-in", pemPath});
    std::string hex;
    for (char c : out.substr(out.find('=') + 1)) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            hex.push_back(c);
        }
    }
    return hex;
}

}  // namespace

TEST(CertSCEPEnroller, AttributesBuildTheNameInOrder)
{
    CCertSCEPEnroller enroller;
    std::vector<unsigned char> der;
    // Before the first attribute there is no name at all, which is an error and differs from the
    // empty name further down.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_NULL_POINTER, enroller.GetDistNameDER(der));
    // Types are taken in either case, and both "sp" and "ST" mean the state or province. In
    // "cn=a=b" only the first equals sign separates, so the value is "a=b".
    for (std::string text : {"CN=alice", "OU=Sales", "C=US", "sp=Bavaria", "ST=Bavaria", "cn=a=b"}) {
        EXPECT_EQ(0, enroller.AddDistNameAttribute(text)) << text;
    }
    ASSERT_EQ(0, enroller.GetDistNameDER(der));
    std::string parsed =
        sceptest::Openssl({"asn1parse", "-inform", "DER"}, std::string(der.begin(), der.end()));
    const char* expected[] = {
        "commonName",          ":alice",   "organizationalUnitName", ":Sales",   "countryName", ":US",
        "stateOrProvinceName", ":Bavaria", "stateOrProvinceName",    ":Bavaria", "commonName",  ":a=b"};
    // Each search starts where the last piece was found, so the pieces must appear in this order
    // and not just somewhere in the printout.
    size_t at = 0;
    for (const char* piece : expected) {
        at = parsed.find(piece, at);
        ASSERT_NE(std::string::npos, at) << piece << "\n" << parsed;
    }

    enroller.ClearDistName();
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_NULL_POINTER, enroller.GetDistNameDER(der));
    // In turn: an unknown type, no type, no equals sign, nothing at all, a space before the equals
    // sign, and a country longer than the two letters that X.520 allows.
    for (std::string text : {"XX=1", "=x", "CN", "", "CN =x", "C=USA"}) {
        EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNKNOWN, enroller.AddDistNameAttribute(text)) << text;
    }
    // ClearDistName had removed the name, yet this succeeds: 30 00 is a SEQUENCE of length 0.
    ASSERT_EQ(0, enroller.GetDistNameDER(der));
    EXPECT_EQ("3000", Hex(der));  // the refused pair forms made an empty name

    enroller.ClearDistName();
    // A blank after the comma is accepted here, whereas a blank before the equals sign was refused
    // above.
    std::string list = "CN=a, O=b";
    EXPECT_EQ(0, enroller.AddDistNameAttributes(list));
    std::vector<unsigned char> two;
    ASSERT_EQ(0, enroller.GetDistNameDER(two));
    // The list is worked through from the left and stops at the first bad entry. CN=a has been
    // added by then and stays, and O=c is not reached, so a caller has to clear the name after a
    // failure.
    list = "CN=a,XX=b,O=c";
    enroller.ClearDistName();
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNKNOWN, enroller.AddDistNameAttributes(list));
    ASSERT_EQ(0, enroller.GetDistNameDER(der));
    std::string partial =
        sceptest::Openssl({"asn1parse", "-inform", "DER"}, std::string(der.begin(), der.end()));
    EXPECT_NE(std::string::npos, partial.find(":a\n")) << partial;
    EXPECT_EQ(std::string::npos, partial.find(":c\n")) << partial;
    std::string both =
        sceptest::Openssl({"asn1parse", "-inform", "DER"}, std::string(two.begin(), two.end()));
    EXPECT_NE(std::string::npos, both.find(":b\n")) << both;
    // Replaces the partial name left by the failed list instead of adding to it: the DER that
    // comes back is exactly what was set.
    EXPECT_EQ(0, enroller.SetDistNameDER(two));
    ASSERT_EQ(0, enroller.GetDistNameDER(der));
    EXPECT_EQ(two, der);
    std::vector<unsigned char> none;
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_BAD_PARAMETER, enroller.SetDistNameDER(none));
}

TEST(CertSCEPEnroller, FreshEnrollerAsksForTheCaCertificateOnce)
{
    CCertSCEPEnroller enroller;
    std::string url = "http://ca.example/scep";
    ASSERT_EQ(0, enroller.Initialize(url));
    std::string path;
    EXPECT_EQ(0, enroller.GetRequestData(path));
    // CAIdentifier is what the query carries when no CA domain was set; the proxied enroller below
    // sets one.
    EXPECT_EQ("/scep?operation=GetCACert&message=CAIdentifier", path);
    // The first request is still waiting for its answer, so a second one is refused. The path is
    // cleared as well, which keeps a caller from sending the old one again.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_BAD_PARAMETER, enroller.GetRequestData(path));
    EXPECT_EQ("", path);

    // An empty header is refused as a parameter, and the 77 shows that retryDelay is not written
    // in that case. A caller must therefore look at the result before it uses the delay.
    std::string empty;
    int retryDelay = 77;
    unsigned char body[] = "x";
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_BAD_PARAMETER, enroller.ProcessResponse(body, 1, empty, retryDelay));
    EXPECT_EQ(77, retryDelay);

    // A proxy does not change what the caller is to request.
    CCertSCEPEnroller proxied;
    // The domain is given before Initialize and takes the place of the default identifier, with
    // its space escaped as %20.
    std::string domain = "My CA";
    proxied.SetCADomain(domain);
    ASSERT_EQ(0, proxied.Initialize(url));
    std::string host = "proxy.example", user, password;
    ASSERT_EQ(0, proxied.SetProxy(host, 3128, user, password));
    EXPECT_EQ(0, proxied.GetRequestData(path));
    EXPECT_EQ("/scep?operation=GetCACert&message=My%20CA", path);
    // Initialize has to come first: SetProxy is refused without it, even with the arguments that
    // worked above.
    CCertSCEPEnroller uninitialised;
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_NOT_INITIALIZED, uninitialised.SetProxy(host, 3128, user, password));
}

// One CA serves the whole suite, held in statics that are set up once. Its depot remembers what it
// issued, so a test that enrolls to the end needs a common name no other test uses.
class CertSCEPEnrollerAgainstCa : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory comes first because the CA keeps its files there, and for the same reason
        // it is deleted last.
        s_dir = new ScopedTempDir;
        s_ca = new scepca::ScepCa(s_dir->path(), "s3cret");
        ASSERT_TRUE(s_ca->ok()) << s_ca->error();
        // Taken from the CA's own certificate by openssl, so the expected values do not depend on
        // the code under test.
        s_sha256 = Fingerprint(s_ca->caPemPath(), "sha256");
        s_sha1 = Fingerprint(s_ca->caPemPath(), "sha1");
    }
    static void TearDownTestSuite()
    {
        delete s_ca;
        delete s_dir;
    }

    // Sets up an enroller for the CA with a name of its own (the CA issues
    // one certificate per subject).
    static void Prepare(CCertSCEPEnroller& enroller, const std::string& commonName,
                        const std::string& fingerprint, const std::string& challenge = "s3cret")
    {
        std::string url = s_ca->url();
        // A failed ASSERT leaves only this function, not the test that called it, which then goes
        // on with an enroller that is not fully set up.
        ASSERT_EQ(0, enroller.Initialize(url));
        std::string password = challenge;
        enroller.SetChallengePW(password);
        std::string expected = fingerprint;
        enroller.SetCAFingerprint(expected);
        std::string cn = "CN=" + commonName;
        ASSERT_EQ(0, enroller.AddDistNameAttribute(cn));
    }

    // Runs the enrollment through port until it ends; the last result.
    static long Run(CCertSCEPEnroller& enroller, unsigned short port, std::string* pkiPath = nullptr)
    {
        int retryDelay = 0;
        // Step 0 asks for the CA certificate and step 1 sends the PKIOperation, which is why the
        // path is captured there. An error or a retryDelay of -1 ends the run. Otherwise the next
        // step follows at once, without waiting, and -1 is returned if four steps were not enough.
        for (int step = 0; step < 4; ++step) {
            long rc = Step(enroller, port, retryDelay, pkiPath != nullptr && step == 1 ? pkiPath : nullptr);
            if (rc != 0 || retryDelay == -1) {
                return rc;
            }
        }
        return -1;
    }

    // The PKCS#10 inside a PKIOperation query, as the CA opens it, printed by openssl.
    static std::string RequestInside(const std::string& path)
    {
        // 9 is the length of "&message=", and the message is the last parameter, so the rest of
        // the path belongs to it.
        std::string message = path.substr(path.find("&message=") + 9);
        // Undoes the URL escaping first and the base64 second, since an escaped plus sign or slash
        // is not a base64 character.
        judge::Result der = judge::Run(
            {judge::Python(), "-c",
             "import sys,urllib.parse,base64;sys.stdout.buffer.write(base64.b64decode(urllib.parse.unquote(sys.stdin."
             "read())))"},
            message);
        WriteFileBytes(s_dir->file("pki.der"), der.out);
        // A SCEP message is a signed envelope: this step checks the signature and takes out the
        // encrypted part, the next one decrypts it with the CA's private key. -noverify skips only
        // the check of the signer's certificate, not that of the signature.
        sceptest::Openssl({"cms", "-verify", "-noverify", "-inform", "DER", "-in", s_dir->file("pki.der"),
                           "-out", s_dir->file("env.der")});
        sceptest::Openssl({"cms", "-decrypt", "-inform", "DER", "-in", s_dir->file("env.der"), "-inkey",
                           s_dir->file("depot/ca.key"), "-passin", "pass:", "-out", s_dir->file("p10.der")});
        // -verify also checks that the request is signed with the key it contains.
        return sceptest::Openssl(
            {"req", "-inform", "DER", "-in", s_dir->file("p10.der"), "-verify", "-noout", "-text"});
    }

    // Null until the suite is set up. These are plain pointers so that the teardown decides when
    // the CA stops, instead of leaving it to the destruction of statics at program exit.
    static ScopedTempDir* s_dir;
    static scepca::ScepCa* s_ca;
    static std::string s_sha256;
    static std::string s_sha1;
};

ScopedTempDir* CertSCEPEnrollerAgainstCa::s_dir = nullptr;
scepca::ScepCa* CertSCEPEnrollerAgainstCa::s_ca = nullptr;
std::string CertSCEPEnrollerAgainstCa::s_sha256;
std::string CertSCEPEnrollerAgainstCa::s_sha1;

// Runs a whole enrollment, then opens the request that was sent and the PKCS#12 that came out, so
// the settings are checked where the CA and the user would see them.
TEST_F(CertSCEPEnrollerAgainstCa, EnrollsEndToEndIntoAPkcs12)
{
    CCertSCEPEnroller enroller;
    Prepare(enroller, "end to end", s_sha256);
    enroller.SetKeySize(512);  // raised to 2048
    enroller.SetSubjectAltName("DNS:device.example,email:d@example.com");
    {
        // The refusals are visible only in the log here, so it is captured. Type names are case
        // sensitive, since "dns:a" fails where "DNS:" was taken, "host" is no known type, and a
        // trailing comma leaves an empty entry.
        ScopedLogCapture capture;
        struct Refused {
            const char* text;
            const char* logged;
        } refused[] = {{"dns:a", "Invalid Subject Alt Name"},
                       {"host:a", "Invalid Subject Alt Name"},
                       {"DNS:a,", "Malformed Subject Alt Name"},
                       {"", "Malformed Subject Alt Name"}};
        for (const Refused& r : refused) {
            enroller.SetSubjectAltName(r.text);  // refused: the value above stays (see the request below)
            EXPECT_TRUE(capture.logger().Contains(r.logged)) << r.text;
        }
    }
    enroller.SetKeyUsage(CCertSCEPEnroller::KEY_USAGE_DIGITAL_SIGNATURE |
                         CCertSCEPEnroller::KEY_USAGE_KEY_ENCIPHERMENT);
    std::string pkiPath;
    ASSERT_EQ(0, Run(enroller, s_ca->port(), &pkiPath));
    EXPECT_EQ(static_cast<unsigned int>(CCertSCEPEnroller::STATE_ISSUED), enroller.GetState());

    std::string csr = RequestInside(pkiPath);
    EXPECT_NE(std::string::npos, csr.find("challengePassword        :s3cret")) << csr;
    EXPECT_NE(std::string::npos, csr.find("Public-Key: (2048 bit)")) << csr;
    // The value set first, which shows that none of the four refused ones replaced it.
    EXPECT_NE(std::string::npos, csr.find("DNS:device.example, email:d@example.com")) << csr;
    // The line ends right after the colon and space, where openssl would print "critical". Key
    // usage chosen by the caller is thus not marked critical, unlike the default checked in the
    // next test.
    EXPECT_NE(std::string::npos, csr.find("X509v3 Key Usage: \n")) << csr;
    EXPECT_NE(std::string::npos, csr.find("Digital Signature, Key Encipherment\n")) << csr;

    std::vector<unsigned char> p12;
    ASSERT_EQ(0, enroller.GetPKCS12("pkcs12 pw", p12));
    WriteFileBytes(s_dir->file("out.p12"), std::string(p12.begin(), p12.end()));
    std::string info = sceptest::Openssl(
        {"pkcs12", "-info", "-in", s_dir->file("out.p12"), "-passin", "pass:pkcs12 pw", "-nodes"});
    // The bundle has to hold three things: the issued certificate, its private key and the CA
    // certificate.
    EXPECT_NE(std::string::npos, info.find("subject=CN = end to end")) << info;
    EXPECT_NE(std::string::npos, info.find("BEGIN PRIVATE KEY")) << info;
    EXPECT_NE(std::string::npos, info.find("subject=C = US, O = scep-ca, OU = SCEP CA")) << info;

    std::string sha1;
    ASSERT_EQ(0, enroller.GetCAFingerprint(sha1));
    // GetCAFingerprint gives the SHA-1 form even though this enroller was set up with the SHA-256
    // one, so the two strings cannot be compared directly.
    EXPECT_EQ(s_sha1, sha1);
}

// An empty challenge leaves the attribute out of the request instead of sending it empty. The
// request is still there to inspect after the refusal, because Step stores the path before the
// answer is processed.
TEST_F(CertSCEPEnrollerAgainstCa, WithoutPasswordNoneIsSentAndTheCaRefuses)
{
    CCertSCEPEnroller enroller;
    Prepare(enroller, "no password", s_sha1, "");
    std::string pkiPath;
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, Run(enroller, s_ca->port(), &pkiPath));
    std::string csr = RequestInside(pkiPath);
    EXPECT_EQ(std::string::npos, csr.find("challengePassword")) << csr;
    EXPECT_NE(std::string::npos, csr.find("X509v3 Key Usage: critical")) << csr;  // the library default
}

TEST_F(CertSCEPEnrollerAgainstCa, OnlyAWholeSha256OrSha1FingerprintAdmitsTheCa)
{
    // The fingerprint is compared as text: the same digest in lower case or with colons does not
    // match.
    std::string lower = s_sha256;
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    std::string colons;
    // Puts a colon before each pair but the first, so "ABCD" becomes "AB:CD" and the 40 digits of
    // SHA-1 become 59 characters.
    for (size_t i = 0; i < s_sha1.size(); i += 2) {
        colons += (i != 0 ? ":" : "") + s_sha1.substr(i, 2);
    }
    // The empty fingerprint is refused as well, so leaving it unset does not mean that any CA is
    // accepted. Half of the SHA-256 value has 32 digits, the length of an MD5 one, and both are
    // refused.
    struct Case {
        std::string fingerprint;
        long expected;
    } cases[] = {
        {s_sha256, 0},
        {s_sha1, 0},
        {"", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {lower, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {colons, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {s_sha256.substr(0, 32), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {Fingerprint(s_ca->caPemPath(), "md5"), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
    };
    for (const Case& c : cases) {
        CCertSCEPEnroller enroller;
        // The name can be the same for all rows because only the first step is run, and no
        // certificate is requested from the CA.
        Prepare(enroller, "fingerprint", c.fingerprint);
        // Starts at 5, which neither outcome leaves in place: 0 means go on at once and -1 means
        // the enrollment is over.
        int retryDelay = 5;
        EXPECT_EQ(c.expected, Step(enroller, s_ca->port(), retryDelay)) << c.fingerprint;
        // A refused certificate does not move the enroller forward; it stays in the state in which
        // the request had been sent.
        EXPECT_EQ(
            c.expected == 0 ? CCertSCEPEnroller::STATE_CA_KNOWN : CCertSCEPEnroller::STATE_GETCACERT_SENT,
            enroller.GetState())
            << c.fingerprint;
        EXPECT_EQ(c.expected == 0 ? 0 : -1, retryDelay) << c.fingerprint;
    }
}

TEST_F(CertSCEPEnrollerAgainstCa, EveryTamperedAnswerIsRefused)
{
    // Another CA's certificate for the swap.
    ScopedTempDir other;
    ASSERT_TRUE(
        scepca::RunToEnd({"scepserver", "ca", "-init", "-keySize", "2048", "-depot", other.file("depot")}));
    sceptest::Openssl(
        {"x509", "-in", other.file("depot/ca.pem"), "-outform", "DER", "-out", other.file("ca.der")});

    // The logged texts show how far each answer gets. "mime" fails in the analysis of the HTTP
    // response, "flip" and "truncate" when the PKCS#7 is decoded, "swapca" at the fingerprint, and
    // "replay" decodes but carries the transaction id of another enrollment.
    struct Case {
        const char* mode;
        long expected;
        const char* logged;
    } cases[] = {
        {"flip", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "Failed to decode pkcs7"},
        {"truncate", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "Failed to decode pkcs7"},
        {"mime", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "scep_analyze_http_response failed"},
        {"swapca", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH, "CA certificate thumbprint mismatch"},
        {"replay", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "transaction id mismatch"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each mode gets a proxy of its own, so an answer kept for one case cannot turn up in
        // another.
        scepca::TamperProxy proxy(s_ca->port(), c.mode, other.file(std::string(c.mode) + ".log"),
                                  other.file("ca.der"));
        ASSERT_NE(0, proxy.port()) << c.mode << ": " << proxy.error();
        if (std::string(c.mode) == "replay") {
            // The first answer passes and is kept; the next enrollment is answered with it.
            CCertSCEPEnroller first;
            Prepare(first, "replayed", s_sha256);
            ASSERT_EQ(0, Run(first, proxy.port())) << c.mode;
        }
        // Begins after the replay case's first enrollment, so the expected message has to come
        // from the enrollment under test.
        ScopedLogCapture capture;
        CCertSCEPEnroller enroller;
        // The counter gives each case its own subject, so a refusal cannot come from the CA having
        // already issued for that name.
        Prepare(enroller, std::string("tampered ") + std::to_string(n++), s_sha256);
        EXPECT_EQ(c.expected, Run(enroller, proxy.port())) << c.mode;
        EXPECT_NE(static_cast<unsigned int>(CCertSCEPEnroller::STATE_ISSUED), enroller.GetState()) << c.mode;
        EXPECT_TRUE(capture.logger().Contains(c.logged)) << c.mode;
        std::vector<unsigned char> p12;
        // Until a certificate is issued there is no bundle to hand out, and the output stays
        // empty.
        EXPECT_NE(0, enroller.GetPKCS12("pw", p12)) << c.mode;
        EXPECT_TRUE(p12.empty());
    }
}

TEST_F(CertSCEPEnrollerAgainstCa, DirectFetchChecksTheFingerprintAndNeverSendsHttpsInClear)
{
    CCertSCEPEnroller enroller;
    Prepare(enroller, "direct fetch", s_sha256);
    // Here the enroller fetches the CA certificate over its own connection, without Step or
    // HttpGet, and has to apply the same fingerprint check as on the path where the caller carries
    // the bytes.
    ASSERT_EQ(0, enroller.getCACerts());
    std::string sha1;
    ASSERT_EQ(0, enroller.GetCAFingerprint(sha1));
    EXPECT_EQ(s_sha1, sha1);

    // An enroller with an empty fingerprint must not take the certificate on this path either.
    CCertSCEPEnroller unpinned;
    Prepare(unpinned, "direct fetch", "");
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH, unpinned.getCACerts());

    // The CA listens in clear on this port: an https URL must not reach it.
    CCertSCEPEnroller https;
    std::string url = "https://127.0.0.1:" + std::to_string(s_ca->port()) + "/scep";
    ASSERT_EQ(0, https.Initialize(url));
    std::string fingerprint = s_sha256;
    https.SetCAFingerprint(fingerprint);
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNEXPECTED, https.getCACerts());
    // The failed fetch left no CA certificate to take a fingerprint of, so this call fails too.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNEXPECTED, https.GetCAFingerprint(fingerprint));
}
