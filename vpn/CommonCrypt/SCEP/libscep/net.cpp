// SCEP's HTTP/1.0 requests and the parsing of the CA's answers.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

// The request target: the path, or through a proxy the absolute URL the
// proxy needs to know where to go.
std::string RequestTarget(scep_peer* peer)
{
    // A peer without a path falls back to the default one, with or without a proxy.
    std::string path = peer->path != nullptr ? peer->path : SCEP_DEFAULT_PATH;
    if (peer->proxyHost == nullptr) {
        return path;
    }
    std::string target = "http://" + std::string(peer->host != nullptr ? peer->host : "");
    // Ports 0 and 80 are left out, as 80 is what HTTP implies. Host h with port 8080 and path /p
    // gives "h:8080/p" after the scheme.
    if (peer->port != 80 && peer->port != 0) {
        target += ":" + std::to_string(peer->port);
    }
    return target + path;
}

// Hands text out as a malloc'd buffer that the caller must free. The final NUL is added for string
// use and is not counted in totalLength, which is needed when the text holds binary data with zero
// bytes. On failure totalLength is left untouched.
char* CopyOut(const std::string& text, int* totalLength)
{
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (out == nullptr) {
        return nullptr;
    }
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    if (totalLength != nullptr) {
        *totalLength = static_cast<int>(text.size());
    }
    return out;
}

// Shared by the operations whose message is just a CA identifier. A null identifier selects the
// default. The identifier is encoded first because make_http_get_string puts the message into the
// URL unchanged. These requests are plain text, so the caller can use strlen and no length is
// reported.
char* IdentifierRequest(scep_peer* peer, const char* operation, const char* caIdentifier)
{
    const char* identifier = caIdentifier != nullptr ? caIdentifier : SCEP_DEFAULT_CA_IDENTIFIER;
    ScepTextPtr encoded(url_encode(identifier, static_cast<int>(strlen(identifier))));
    if (encoded == nullptr) {
        return nullptr;
    }
    return make_http_get_string(peer, operation, reinterpret_cast<const unsigned char*>(encoded.get()),
                                static_cast<int>(strlen(encoded.get())), nullptr);
}

bool Contains(const std::string& text, const char* fragment)
{
    return text.find(fragment) != std::string::npos;
}

// Links a capability bit to the word that stands for it in the CA's answer and to the name used in
// the log.
struct CapName {
    uint32_t bit;
    const char* text;
    const char* logName;
};

// Read in both directions: scep_GetCaps_parse_caps_str takes the first entry whose text begins a
// word, and scep_capsstr_new writes the words in this order. A new entry that is a prefix of
// another must therefore stand after it.
const CapName kCaps[] = {
    {SCEP_CAPS_GetNextCACert, "GetNextCACert", "SCEP_CAPS_GetNextCACert"},
    {SCEP_CAPS_POSTPKIOperation, "POSTPKIOperation", "SCEP_CAPS_POSTPKIOperation"},
    {SCEP_CAPS_CertPolicy, "CertPolicy", "SCEP_CAPS_CertPolicy"},
    {SCEP_CAPS_Renewal, "Renewal", "SCEP_CAPS_Renewal"},
    {SCEP_CAPS_SHA512, "SHA-512", "SCEP_CAPS_SHA512"},
    {SCEP_CAPS_SHA256, "SHA-256", "SCEP_CAPS_SHA256"},
    {SCEP_CAPS_SHA1, "SHA-1", "SCEP_CAPS_SHA1"},
    {SCEP_CAPS_DES3, "DES3", "SCEP_CAPS_DES3"},
};

// Where the body starts after the blank line, npos without one.
size_t FindBodyStart(const std::string& raw)
{
    size_t bodyStart = std::string::npos;
    for (const char* separator : {"\r\n\r\n", "\n\n", "\n\r\n\r"}) {
        size_t at = raw.find(separator);
        if (at != std::string::npos) {
            // The result is the offset just past the separator: a "\r\n\r\n" found at 40 gives 44.
            // It may equal the size of raw when the body is empty.
            bodyStart = at + strlen(separator);
            break;
        }
    }
    return bodyStart;
}

// The content type and announced length among the header lines.
void ReadHeaderFields(const std::string& raw, size_t bodyStart, std::string& mime, long& announced)
{
    // Starts at the end of the status line, so that line is never read as a header.
    size_t lineStart = raw.find_first_of("\r\n");
    while (lineStart < bodyStart) {
        // Skips the whole run of line ends. Reaching bodyStart means only the blank line was left,
        // and the body must not be searched for headers.
        lineStart = raw.find_first_not_of("\r\n", lineStart);
        if (lineStart == std::string::npos || lineStart >= bodyStart) {
            break;
        }
        size_t lineEnd = raw.find_first_of("\r\n", lineStart);
        std::string line = raw.substr(lineStart, lineEnd - lineStart);
        scep_log(SCEP_LOG_INFO, "header info: <%s>", line.c_str());
        // The value is what follows the first space, so a line without a space is ignored. A
        // header that is absent leaves mime or announced as the caller set it.
        size_t afterSpace = line.find(' ');
        if (afterSpace != std::string::npos) {
            if (line.compare(0, 12, "Content-Type") == 0) {
                mime = line.substr(afterSpace + 1);
            } else if (line.compare(0, 14, "Content-Length") == 0) {
                announced = strtol(line.c_str() + afterSpace + 1, nullptr, 10);
            }
        }
        lineStart = lineEnd;
    }
}

// The reply's content kind the operation expects; false when the
// operation takes any type.
bool MimeKindOf(uint32_t operation, const std::string& mime, uint32_t& kind)
{
    // kind is written only on a match, so the caller must set it to 0 beforehand to recognise an
    // unexpected type. Matching by fragment lets parameters after the type, such as a charset,
    // pass.
    bool checked = true;
    switch (operation) {
        case SCEP_OPERATION_GETCA:
            if (Contains(mime, "application/x-x509-ca-cert")) {
                kind = SCEP_MIME_CA_CERT;
            } else if (Contains(mime, "application/x-x509-ca-ra-cert") ||
                       Contains(mime, "application/x-x509-ra-ca-certs")) {
                kind = SCEP_MIME_CA_RA_CERTS;
            }
            break;
        case SCEP_OPERATION_GETNEXTCA:
            if (Contains(mime, "application/x-x509-ca-ra-cert") ||
                Contains(mime, "application/x-x509-ra-ca-certs")) {
                kind = SCEP_MIME_CA_RA_CERTS;
            }
            break;
        case SCEP_OPERATION_GETCRL:
            if (Contains(mime, "application/pkix-crl")) {
                kind = SCEP_MIME_CRL;
            }
            // The CRL type is noted when present, but a reply with another type is still accepted.
            checked = false;
            break;
        case SCEP_OPERATION_GETCAPS:
            checked = false;
            break;
        default:
            if (Contains(mime, "application/x-pki-message")) {
                kind = SCEP_MIME_PKI_MESSAGE;
            }
            break;
    }
    return checked;
}

}  // namespace

// Percent-encodes everything except letters, digits and "-._~". Base64 needs this in a query,
// where a bare '+' may be read as a space: '+' is 0x2B and becomes "%2B". The caller frees the
// result.
char* url_encode(const char* text, int length)
{
    if (text == nullptr || length < 0) {
        return nullptr;
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(length) * 3);
    for (int i = 0; i < length; ++i) {
        // The unsigned cast keeps bytes from 0x80 up non-negative, which both isalnum and the
        // digits index require.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return CopyOut(out, nullptr);
}

// Builds the whole request, as POST when the operation is PKIOperation and the CA has announced
// support, otherwise as GET. A POST carries message as raw bytes in the body; a GET puts it into
// the URL as it is, so the caller must have encoded it. The caller frees the result.
char* make_http_get_string(scep_peer* peer, const char* operation, const unsigned char* message, int length,
                           int* totalLength)
{
    if (peer == nullptr || operation == nullptr || (message == nullptr && length > 0) || length < 0) {
        return nullptr;
    }
    std::string target = RequestTarget(peer);
    bool post = strcmp(operation, "PKIOperation") == 0 && (peer->caps & SCEP_CAPS_POSTPKIOperation) != 0;
    std::string text;
    if (post) {
        text = "POST " + target + "?operation=" + operation +
               " HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        // The body may contain zero bytes, so the request must be sent by totalLength and not by
        // strlen.
        text.append(reinterpret_cast<const char*>(message), static_cast<size_t>(length));
    } else {
        text = "GET " + target + "?operation=" + operation + "&message=" +
               std::string(reinterpret_cast<const char*>(message), static_cast<size_t>(length)) +
               " HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
    }
    return CopyOut(text, totalLength);
}

// Chooses the form of a PKI message to suit the peer: raw DER for POST, otherwise base64 and then
// percent-encoding for the URL.
char* scep_pkcs_create_msg(scep_peer* peer, const unsigned char* der, int length, int* totalLength)
{
    if (peer == nullptr || der == nullptr || length <= 0) {
        return nullptr;
    }
    // The same bit decides between POST and GET in make_http_get_string. The two tests must stay
    // in step, or DER would land in a URL or encoded text in a POST body.
    if ((peer->caps & SCEP_CAPS_POSTPKIOperation) != 0) {
        return make_http_get_string(peer, "PKIOperation", der, length, totalLength);
    }
    char* madeBase64 = nullptr;
    int base64Length = 0;
    int status = base64_encode(der, length, &madeBase64, &base64Length);
    // Takes over the buffer before status is checked, so it is freed on the failure path as well.
    ScepTextPtr base64(madeBase64);
    if (status != SCEP_STATUS_SUCCESS) {
        return nullptr;
    }
    ScepTextPtr encoded(url_encode(base64.get(), base64Length));
    base64.reset();
    if (encoded == nullptr) {
        return nullptr;
    }
    return make_http_get_string(peer, "PKIOperation", reinterpret_cast<const unsigned char*>(encoded.get()),
                                static_cast<int>(strlen(encoded.get())), totalLength);
}

char* scep_GetCaps_create_msg(scep_peer* peer, const char* caIdentifier)
{
    return IdentifierRequest(peer, "GetCACaps", caIdentifier);
}

char* scep_GetCaCert_create_msg(scep_peer* peer, const char* caIdentifier)
{
    return IdentifierRequest(peer, "GetCACert", caIdentifier);
}

char* scep_GetNextCaCert_create_msg(scep_peer* peer, const char* caIdentifier)
{
    return IdentifierRequest(peer, "GetNextCACert", caIdentifier);
}

char* scep_GetCRL_light_create_msg(scep_peer* peer, const char* caIdentifier)
{
    return IdentifierRequest(peer, "GetCRL", caIdentifier);
}

// Frees the received bytes and zeroes the struct, which also clears payload, a pointer into those
// bytes. The reply can then be reused or cleaned again.
void http_reply_cleanup(http_reply* reply)
{
    if (reply == nullptr) {
        return;
    }
    free(reply->raw);
    memset(reply, 0, sizeof(*reply));
}

// Connects to the peer and sends the bytes. On success the socket is still open and the caller
// must close it after reading the answer; each failure gives -1 and leaves no socket behind.
int scep_send_msg(scep_peer* peer, const unsigned char* bytes, int length)
{
    if (bytes == nullptr || length <= 0) {
        return -1;
    }
    const char* host = nullptr;
    uint32_t port = 0;
    uint32_t timeout = 0;
    if (scep_get_dest_info(peer, &host, &port, &timeout) != SCEP_STATUS_SUCCESS) {
        return -1;
    }
    int sock = scep_open_connection(host, port, timeout);
    if (sock < 0) {
        return -1;
    }
    // A partial send counts as a failure, since the server would wait for the rest of the request.
    if (scep_send_message(sock, bytes, length) != length) {
        scep_log(SCEP_LOG_ERROR, "Bytes sent wasn't what we asked to be sent.");
        scep_close_connection(&sock);
        return -1;
    }
    scep_log(SCEP_LOG_INFO, "Sent %d bytes", length);
    return sock;
}

// Performs one exchange and stores the unparsed answer in reply for scep_analyze_http_response.
// The reply must be zeroed or hold an earlier result, because its old buffer is freed here.
// Failing to connect or send gives SCEP_STATUS_TRANSPORT_ERROR, an empty answer SCEP_STATUS_ERROR.
int send_msg(scep_peer* peer, http_reply* reply, const char* request, int length)
{
    if (reply == nullptr || request == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    int sock = scep_send_msg(peer, reinterpret_cast<const unsigned char*>(request), length);
    if (sock < 0) {
        return SCEP_STATUS_TRANSPORT_ERROR;
    }
    char* received = nullptr;
    size_t rawLength = scep_read_response(sock, &received);
    ScepTextPtr raw(received);
    scep_close_connection(&sock);
    if (rawLength == 0) {
        scep_log(SCEP_LOG_ERROR, "No reply received.");
        return SCEP_STATUS_ERROR;
    }
    // The old contents go only once new bytes have arrived, so a failed exchange leaves the
    // previous reply intact.
    http_reply_cleanup(reply);
    reply->raw = raw.release();  // the reply's until its cleanup
    reply->rawLength = static_cast<uint32_t>(rawLength);
    reply->status = -1;
    return SCEP_STATUS_SUCCESS;
}

// Splits the raw answer into status, content kind and payload, and returns the payload length or
// -1. A length of 0 is not an error. The HTTP status is stored but not judged, so the caller has
// to look at reply->status itself.
int scep_analyze_http_response(http_reply* reply, uint32_t operation)
{
    if (reply == nullptr || reply->raw == nullptr) {
        return -1;
    }
    std::string raw(reply->raw, reply->rawLength);
    std::string firstLine = raw.substr(0, raw.find_first_of("\r\n"));
    scep_log(SCEP_LOG_INFO, "Http response is <%s>", firstLine.c_str());

    size_t space = firstLine.find(' ');
    // Without a space the whole first line is tested here, and the code below comes out empty and
    // is refused.
    if (!Contains(firstLine.substr(0, space), "HTTP/")) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no HTTP/ string).");
        return -1;
    }
    std::string code = space == std::string::npos ? "" : firstLine.substr(space + 1);
    code = code.substr(0, code.find(' '));
    // At most nine digits are let through, so the largest value, 999999999, still fits an int for
    // atoi. "HTTP/1.0 200 OK" is cut down to "200" before this test.
    if (code.empty() || code.size() > 9 || code.find_first_not_of("0123456789") != std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no return code).");
        return -1;
    }
    reply->status = atoi(code.c_str());

    const size_t bodyStart = FindBodyStart(raw);
    if (bodyStart == std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no data).");
        return -1;
    }
    scep_log(SCEP_LOG_INFO, "server returned status code %d", reply->status);

    std::string mime;
    long announced = -1;
    ReadHeaderFields(raw, bodyStart, mime, announced);

    uint32_t kind = 0;
    const bool checked = MimeKindOf(operation, mime, kind);
    // Only a type that the operation insists on can fail the reply; for the others a kind of 0
    // just means that it was not recognised.
    if (checked && kind == 0) {
        if (mime.empty()) {
            scep_log(SCEP_LOG_ERROR, "No mime-type found in reply!");
        }
        scep_log(SCEP_LOG_ERROR, "wrong MIME content type");
        return -1;
    }
    if (kind != 0) {
        scep_log(SCEP_LOG_INFO, kind == SCEP_MIME_PKI_MESSAGE ? "MIME header: %s\n" : "MIME header: %s",
                 mime.c_str());
    }
    reply->mimeKind = kind;

    // bodyStart never exceeds rawLength, so this cannot wrap. The bytes actually received decide
    // the length, and a differing Content-Length only causes a warning; -1 means none was
    // announced.
    uint32_t payloadLength = reply->rawLength - static_cast<uint32_t>(bodyStart);
    if (announced >= 0 && static_cast<uint32_t>(announced) != payloadLength) {
        scep_log(SCEP_LOG_WARN, "Header Content-Length lied! (payload is %d)",
                 static_cast<int>(payloadLength));
    }
    if (payloadLength == 0) {
        scep_log(SCEP_LOG_WARN, "WARNING: payload len says it is 0 (this may be OK for some exchanges)");
    }
    // Points into reply->raw, not into the local copy, and so stays valid until
    // http_reply_cleanup. The payload is not a separate allocation and must not be freed.
    reply->payload = reinterpret_cast<const unsigned char*>(reply->raw) + bodyStart;
    reply->payloadLength = payloadLength;
    return static_cast<int>(payloadLength);
}

// Turns the CA's word list into capability bits. Words end at a space, CR or LF, so
// "SHA-1\r\nDES3" yields "SHA-1", an empty piece that is skipped, and "DES3". Unknown words are
// logged and otherwise ignored.
uint32_t scep_GetCaps_parse_caps_str(const char* text)
{
    uint32_t caps = 0;
    std::string all = text != nullptr ? text : "";
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find_first_of(" \r\n", start);
        std::string piece = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? all.size() : end + 1;
        if (piece.empty()) {
            continue;
        }
        bool known = false;
        for (const CapName& cap : kCaps) {
            // Only the start of the word has to match, so a known name with something appended
            // still counts.
            if (piece.compare(0, strlen(cap.text), cap.text) == 0) {
                caps |= cap.bit;
                scep_log(SCEP_LOG_DEBUG, "Found capability: %s", cap.logName);
                known = true;
                break;
            }
        }
        if (!known) {
            scep_log(SCEP_LOG_ERROR, "Unknown capability <%s>", piece.c_str());
        }
    }
    // SCEP_CAPS_ASKED takes the place of 0, so that a CA that was asked and named nothing usable
    // can be told from one not asked yet. It is not added when real capabilities were found.
    if (caps == 0) {
        scep_log(SCEP_LOG_DEBUG, "No capabilities found");
        caps = SCEP_CAPS_ASKED;
    }
    return caps;
}

uint32_t scep_GetCaps_analyze_response(http_reply* reply)
{
    // A malformed reply and an empty one are treated alike: the CA counts as asked, without
    // capabilities, and no error reaches the caller.
    if (scep_analyze_http_response(reply, SCEP_OPERATION_GETCAPS) <= 0) {
        return SCEP_CAPS_ASKED;
    }
    // The payload is copied by its length first, which gives the parser the terminated string it
    // needs.
    std::string text(reinterpret_cast<const char*>(reply->payload), reply->payloadLength);
    return scep_GetCaps_parse_caps_str(text.c_str());
}

// Writes one capability per line, in a form scep_GetCaps_parse_caps_str can read back. Bits
// without a table entry are left out, and null is returned when no line results, as well as when
// memory runs out. The caller frees the text.
char* scep_capsstr_new(uint32_t caps)
{
    std::string text;
    for (const CapName& cap : kCaps) {
        if ((caps & cap.bit) != 0) {
            text += std::string(cap.text) + "\n";
        }
    }
    return text.empty() ? nullptr : CopyOut(text, nullptr);
}
