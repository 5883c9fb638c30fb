/*
 * Plays an HTTPS server for tests, with the server in a forked child and the script in the test's
 * process. Rules are gathered first; Start() binds the socket, forks and waits for the child's
 * ready byte, so the child serves the rules as they stood at the fork. The child gives each
 * connection a thread, matches requests against the rules in order and writes the chosen reply.
 * Requests and failures travel back as records on one pipe, which Requests() and Finish() drain
 * and parse. A second pipe carries the bytes of Go(), which release held replies.
 */
#include "peers/StandInGateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/WaitFor.h"

namespace peers {

namespace {

// Limits of one request; a larger one is refused and the connection dropped.
const size_t kMaxHeaderBytes = 64 * 1024;
// Bounds a Content-Length as well as the running total of a chunked body.
const size_t kMaxBodyBytes = 16 * 1024 * 1024;
// The report pipe holds every record until the test reads it, so that the
// gateway never waits on a test that does not call Requests().
const int kReportPipeBytes = 1024 * 1024;

// Changes ASCII letters only, so comparing header names does not depend on the locale.
std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string Trim(const std::string& text)
{
    // Text of nothing but blanks must be caught here, since substr throws on a start of npos. For
    // " ab " the start is 1 and the end is 2, which gives the length 2.
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// Makes one shell word for std::system. A single quote cannot be escaped inside single quotes, so
// the word is closed, an escaped quote added and the word opened again: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& path)
{
    std::string quoted = "'";
    for (char c : path) {
        quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Used only when a reply carries no reason of its own. A code that is not listed still yields a
// complete status line, such as "HTTP/1.1 418 Status".
const char* ReasonOf(int status)
{
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// --- The report channel: records of a type byte, a length and a payload. ---

void PutText(std::string& out, const std::string& text)
{
    // The length goes out in the machine's own byte order, which suits a pipe between a process
    // and its fork. An empty text is just four zero bytes.
    uint32_t length = static_cast<uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&length), sizeof(length));
    out += text;
}

// Requires pos to be no greater than in.size(), because the subtraction below is unsigned. On a
// short payload pos has already moved past the length, so a caller that wants to try again later
// must keep its own copy of the old position.
bool GetText(const std::string& in, size_t& pos, std::string& text)
{
    uint32_t length = 0;
    if (in.size() - pos < sizeof(length)) {
        return false;
    }
    memcpy(&length, in.data() + pos, sizeof(length));
    pos += sizeof(length);
    if (in.size() - pos < length) {
        return false;
    }
    text.assign(in, pos, length);
    pos += length;
    return true;
}

void WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the write is no failure, so the same bytes are tried again.
        // Other errors end the writing without telling the caller.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// A record of type 'F' with the text "abc" takes 1 + 4 + 3 = 8 bytes. A long one may need several
// writes, so the serving threads must hold the lock while they call this.
void Report(int fd, char type, const std::string& payload)
{
    std::string record(1, type);
    PutText(record, payload);
    WriteAll(fd, record);
}

// The order of the fields is the format: DecodeRequest reads them back in the same sequence, so a
// change here needs the same change there. The header count travels as decimal text so that
// GetText can read it like the rest.
std::string EncodeRequest(const GatewayRequest& request)
{
    std::string out;
    PutText(out, request.method);
    PutText(out, request.target);
    PutText(out, request.version);
    PutText(out, std::to_string(request.headers.size()));
    for (const auto& header : request.headers) {
        PutText(out, header.first);
        PutText(out, header.second);
    }
    PutText(out, request.body);
    return out;
}

bool DecodeRequest(const std::string& in, GatewayRequest& request)
{
    size_t pos = 0;
    std::string count;
    if (!GetText(in, pos, request.method) || !GetText(in, pos, request.target) ||
        !GetText(in, pos, request.version) || !GetText(in, pos, count)) {
        return false;
    }
    // The count says how many name and value pairs to read before the body; a pair that is cut
    // short fails the whole record.
    for (unsigned long i = std::strtoul(count.c_str(), nullptr, 10); i > 0; --i) {
        std::pair<std::string, std::string> header;
        if (!GetText(in, pos, header.first) || !GetText(in, pos, header.second)) {
            return false;
        }
        request.headers.push_back(header);
    }
    return GetText(in, pos, request.body);
}

// --- The child: one TLS connection at a time. ---

class Connection {
public:
    // Takes over both the SSL object and the socket. SSL_set_fd leaves closing the socket to the
    // caller, which is why the destructor closes it after freeing the SSL object.
    Connection(SSL* ssl, int fd) : m_ssl(ssl), m_fd(fd) { SSL_set_fd(m_ssl, m_fd); }
    ~Connection()
    {
        SSL_free(m_ssl);
        close(m_fd);
    }

    // Bytes up to and including the delimiter; false when the peer closed or the limit was passed.
    bool readUntil(const std::string& delimiter, size_t limit, std::string& out)
    {
        // One read may bring more than was asked for. What follows the delimiter stays in m_buffer
        // for the next call, be it the body or the next request. The limit is tested only before
        // reading more, so a result can be longer than it.
        size_t found;
        while ((found = m_buffer.find(delimiter)) == std::string::npos) {
            if (m_buffer.size() > limit || !fill()) {
                return false;
            }
        }
        out = m_buffer.substr(0, found + delimiter.size());
        m_buffer.erase(0, found + delimiter.size());
        return true;
    }
    // Uses up buffered bytes before it reads from the socket; a count of 0 succeeds at once with
    // an empty result.
    bool readExactly(size_t count, std::string& out)
    {
        while (m_buffer.size() < count) {
            if (!fill()) {
                return false;
            }
        }
        out = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return true;
    }
    bool write(const std::string& bytes)
    {
        size_t done = 0;
        // Empty input never reaches SSL_write, whose behaviour for zero bytes is undefined.
        while (done < bytes.size()) {
            int n = SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool accept() { return SSL_accept(m_ssl) == 1; }
    // An orderly end: the TLS close, then the socket.
    void shutdown() { SSL_shutdown(m_ssl); }

private:
    // Blocks until the peer sends something. An orderly TLS close, a dropped socket and a TLS
    // error all come back as false, so callers treat them alike.
    bool fill()
    {
        char chunk[16384];
        int n = SSL_read(m_ssl, chunk, sizeof(chunk));
        if (n <= 0) {
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    SSL* m_ssl;
    int m_fd;
    std::string m_buffer;
};

// Joins the chunks into body: "5\r\nhello\r\n0\r\n\r\n" gives "hello".
bool ReadChunkedBody(Connection& connection, std::string& body)
{
    for (;;) {
        std::string sizeLine;
        if (!connection.readUntil("\r\n", 1024, sizeLine)) {
            return false;
        }
        // The conversion stops at the first character that is not a hex digit, which drops the
        // line end and any chunk extension: "1a;x=y" gives 26.
        unsigned long size = std::strtoul(sizeLine.c_str(), nullptr, 16);
        if (body.size() + size > kMaxBodyBytes) {
            return false;
        }
        if (size == 0) {
            std::string trailer;
            // Trailer fields, if any, end with an empty line.
            do {
                if (!connection.readUntil("\r\n", kMaxHeaderBytes, trailer)) {
                    return false;
                }
            } while (trailer != "\r\n");
            return true;
        }
        std::string data;
        std::string crlf;
        // The line end after the data is consumed too, so that the next readUntil starts at the
        // following size line.
        if (!connection.readExactly(size, data) || !connection.readExactly(2, crlf)) {
            return false;
        }
        body += data;
    }
}

// Reads one request; false when the connection ended or the request was malformed.
bool ReadRequest(Connection& connection, GatewayRequest& request)
{
    std::string head;
    if (!connection.readUntil("\r\n\r\n", kMaxHeaderBytes, head)) {
        return false;
    }
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    // getline splits at the line feed and leaves the carriage return, which Trim removes.
    std::istringstream requestLine(Trim(line));
    // All three words must be there, as in "GET /path HTTP/1.1"; with fewer the connection is
    // given up.
    if (!(requestLine >> request.method >> request.target >> request.version)) {
        return false;
    }
    // Splits at the first colon only, so "Host: a:443" gives the value "a:443". Lines without a
    // colon, the closing empty line among them, are passed over. Order and repeated names are
    // kept.
    while (std::getline(lines, line)) {
        line = Trim(line);
        size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos) {
            continue;
        }
        request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    // This must go out before the body is read: a client that sent the Expect header may hold its
    // body back until it sees this answer, and both sides would wait.
    if (Lower(request.Value("Expect")) == "100-continue" &&
        !connection.write("HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    // Tested before Content-Length, so chunked framing wins when a request has both.
    if (Lower(request.Value("Transfer-Encoding")).find("chunked") != std::string::npos) {
        return ReadChunkedBody(connection, request.body);
    }
    std::string length = request.Value("Content-Length");
    // Without either header there is no body, and waiting for one would block on a client that has
    // already sent everything.
    if (length.empty()) {
        return true;
    }
    unsigned long count = std::strtoul(length.c_str(), nullptr, 10);
    return count <= kMaxBodyBytes && connection.readExactly(count, request.body);
}

// A held reply waits for the test's Go() (one byte on the go pipe), within
// the generous bound; false when none came.
bool AwaitGo(int goFd)
{
    // Each byte releases one held reply, as reading takes it off the pipe. A Go() sent before the
    // request came stays in the pipe and releases the next held reply.
    pollfd readable{goFd, POLLIN, 0};
    char byte = 0;
    return poll(&readable, 1, testwait::kGenerousMs) == 1 && read(goFd, &byte, 1) == 1;
}

// Writes the reply; false when the connection must end after it.
bool WriteReply(Connection& connection, const GatewayRequest& request, const GatewayReply& reply, int goFd)
{
    // The hold comes first and the delay is counted from the release. Both waits happen without
    // the rules' lock, so other connections go on being served.
    if (reply.holdUntilGo && !AwaitGo(goFd)) {
        return false;
    }
    if (reply.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? ReasonOf(reply.status) : reply.reason) + "\r\n";
    bool hasLength = false;
    // A Content-Length given by the rule replaces the computed one, so a script can announce a
    // length that differs from the body.
    for (const auto& header : reply.headers) {
        head += header.first + ": " + header.second + "\r\n";
        hasLength = hasLength || Lower(header.first) == "content-length";
    }
    if (!hasLength) {
        const size_t length = reply.largeBodyBytes > 0 ? reply.largeBodyBytes : reply.body.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    // A server that closes after the client asked it to says so, so the
    // client does not keep the connection for its next request.
    const bool closing = Lower(request.Value("Connection")) == "close";
    if (closing) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    // A large body is generated while it is sent rather than stored. For HEAD the code below runs
    // instead and sends the header alone, which still announces the large length.
    if (reply.largeBodyBytes > 0 && request.method != "HEAD") {
        if (!connection.write(head)) {
            return false;
        }
        // 150000 bytes go out as two full pieces and a last one of 18928.
        const std::string piece(65536, '<');
        for (size_t left = reply.largeBodyBytes; left > 0;) {
            const size_t part = std::min(left, piece.size());
            if (!connection.write(part == piece.size() ? piece : piece.substr(0, part))) {
                return false;
            }
            left -= part;
        }
        if (closing) {
            connection.shutdown();
            return false;
        }
        return true;
    }
    std::string body = (request.method == "HEAD") ? std::string() : reply.body;
    // An 11-byte body is announced as 11 and only 5 bytes follow. Returning false ends the serving
    // loop, and the connection's destructor then closes the socket.
    if (reply.closeMidReply) {
        // Half the body promised, then the socket goes without a TLS close.
        connection.write(head + body.substr(0, body.size() / 2));
        return false;
    }
    if (!connection.write(head + body)) {
        return false;
    }
    if (closing) {
        connection.shutdown();
        return false;
    }
    return true;
}

}  // namespace

// Writes a throwaway CA and a server certificate signed by it into the directory, which must
// exist. The commands build on each other: the third signs the request of the second with the CA
// of the first and reads server.ext. Returns an empty text on success, otherwise the reason, and
// fills pki only on success.
std::string MakeGatewayPki(const std::string& directory, const std::string& serverName, GatewayPki& pki)
{
    const std::string dir = directory + "/";
    const bool isAddress = serverName.find_first_not_of("0123456789.") == std::string::npos ||
                           serverName.find(':') != std::string::npos;
    {
        // The inner block closes the stream, and so flushes the file, before openssl reads it.
        std::ofstream extensions(dir + "server.ext");
        extensions << "basicConstraints=critical,CA:FALSE\n"
                   << "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   << "extendedKeyUsage=serverAuth\n"
                   << "subjectAltName=" << (isAddress ? "IP:" : "DNS:") << serverName << "\n";
        if (!extensions) {
            return "cannot write " + dir + "server.ext";
        }
    }
    // The keys stay unencrypted, so neither these commands nor the gateway's loading of the key
    // asks for a passphrase.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509 " + key + " -keyout " + Quoted(dir + "ca.key") + " -out " +
            Quoted(dir + "ca.pem") +
            " -days 30 -subj '/CN=Stand-in Gateway CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl req " + key + " -keyout " + Quoted(dir + "server.key") + " -out " +
            Quoted(dir + "server.csr") + " -subj " + Quoted("/CN=" + serverName),
        "openssl x509 -req -in " + Quoted(dir + "server.csr") + " -CA " + Quoted(dir + "ca.pem") +
            " -CAkey " + Quoted(dir + "ca.key") + " -CAcreateserial -days 30 -out " +
            Quoted(dir + "server.pem") + " -extfile " + Quoted(dir + "server.ext"),
    };
    for (const std::string& command : commands) {
        // The tool's output is thrown away, so the failing command itself is what the caller gets
        // to see.
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            return "failed: " + command;
        }
    }
    pki.caCert = dir + "ca.pem";
    pki.serverCert = dir + "server.pem";
    pki.serverKey = dir + "server.key";
    return std::string();
}

// Names are compared without regard to case, and the values keep the order in which the headers
// arrived.
std::vector<std::string> GatewayRequest::Values(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (Lower(header.first) == Lower(name)) {
            values.push_back(header.second);
        }
    }
    return values;
}

std::string GatewayRequest::Value(const std::string& name) const
{
    // A missing header and one with an empty value look the same here. A caller that must tell
    // them apart should use Values().
    std::vector<std::string> values = Values(name);
    return values.empty() ? std::string() : values.front();
}

GatewayReply::GatewayReply(int statusCode, std::string text) : status(statusCode), body(std::move(text)) {}

GatewayReply& GatewayReply::Header(const std::string& name, const std::string& value)
{
    // Appends and never replaces, so setting one name twice sends two header lines.
    headers.emplace_back(name, value);
    return *this;
}

GatewayReply& GatewayReply::Xml(const std::string& document)
{
    // Replaces the body but adds its Content-Type to the headers already set.
    body = document;
    return Header("Content-Type", "text/xml");
}

GatewayReply& GatewayReply::DelayMs(unsigned int milliseconds)
{
    delayMs = milliseconds;
    return *this;
}

GatewayReply& GatewayReply::HoldUntilGo()
{
    holdUntilGo = true;
    return *this;
}

GatewayReply& GatewayReply::CloseMidReply()
{
    closeMidReply = true;
    return *this;
}

GatewayReply& GatewayReply::Times(unsigned int count)
{
    // A count of 0 means no limit, as the matching in runChild reads it.
    times = count;
    return *this;
}

GatewayReply& GatewayReply::LargeBody(size_t bytes)
{
    // Only the size is kept. When it is above 0, WriteReply ignores the body text and sends filler
    // instead.
    largeBodyBytes = bytes;
    return *this;
}

// Compresses a run of zeros, which shrinks to a tiny part of its size, to test how a client copes
// with a small reply that inflates hugely. Content-Length is then the compressed size, since the
// result is an ordinary body.
GatewayReply& GatewayReply::GzipBomb(size_t inflatedBytes)
{
    z_stream stream{};
    // 31: a gzip wrapper around the deflate stream.
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    // The same block is fed again and again, so memory does not grow with the inflated size. For
    // 2.5 MiB the input is 1 MiB, 1 MiB and 0.5 MiB.
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    body.clear();
    size_t left = inflatedBytes;
    int flush = Z_NO_FLUSH;
    do {
        // New input is handed over only after deflate has used up the last piece. The final piece
        // switches to Z_FINISH; a size of 0 does so at once and still yields a complete, empty
        // gzip stream.
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            const size_t part = std::min(left, zeros.size());
            stream.next_in = const_cast<unsigned char*>(zeros.data());
            stream.avail_in = static_cast<unsigned int>(part);
            left -= part;
            flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        }
        // Each round gets the whole output buffer afresh. Room left over after Z_FINISH shows that
        // deflate has nothing more to write, which ends the loop.
        stream.next_out = out.data();
        stream.avail_out = static_cast<unsigned int>(out.size());
        deflate(&stream, flush);
        body.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (!(flush == Z_FINISH && stream.avail_out != 0));
    deflateEnd(&stream);
    return Header("Content-Encoding", "gzip");
}

HeaderList GatewayReply::Identity() { return {{"X-Lodestone-Version", "1"}}; }

GatewayReply GatewayReply::ConfigAuth(const std::string& document)
{
    GatewayReply reply(200);
    // This assignment replaces the whole list, so it must come before the calls that append
    // headers.
    reply.headers = Identity();
    return reply.Header("X-Aggregate-Auth", "1").Xml(document);
}

// Both arguments are inserted unescaped. That lets body carry child elements, but the caller must
// escape plain text in it.
std::string ConfigAuthDocument(const std::string& type, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
           "\" aggregate-auth-version=\"2\">" + body + "</config-auth>";
}

StandInGateway::StandInGateway(const GatewayPki& pki) : StandInGateway(pki, Options()) {}

StandInGateway::StandInGateway(const GatewayPki& pki, const Options& options)
    : m_pki(pki), m_options(options), m_child(-1), m_reportFd(-1), m_port(0)
{}

StandInGateway::~StandInGateway()
{
    // The test for a positive id matters, because kill with -1 would signal every process the user
    // may signal. After Finish() the id is -1 and only the descriptors are left to close.
    if (m_child > 0) {
        kill(m_child, SIGKILL);
        waitpid(m_child, nullptr, 0);
    }
    if (m_reportFd >= 0) {
        close(m_reportFd);
    }
    if (m_goFd >= 0) {
        close(m_goFd);
    }
}

// Has an effect only before Start(), since the child works on the copy made at the fork. Several
// rules for one target form a sequence: the first with uses left answers, so a 401 with Times(1)
// followed by a 200 plays a login.
StandInGateway& StandInGateway::On(const std::string& method, const std::string& target,
                                   const GatewayReply& reply)
{
    m_rules.push_back(Rule{method, target, reply});
    return *this;
}

// Reads the file now, so later changes to it are not served. A file that cannot be read makes
// Start() return false, and Finish() gives the reason.
StandInGateway& StandInGateway::Serve(const std::string& target, const std::string& filePath,
                                      const std::string& contentType)
{
    std::ifstream file(filePath, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file) {
        m_buildFailure += "cannot read " + filePath + " to serve\n";
    }
    return On("GET", target, GatewayReply(200, content.str()).Header("Content-Type", contentType).Times(0));
}

std::string StandInGateway::Url() const
{
    std::string host =
        m_options.address.find(':') != std::string::npos ? "[" + m_options.address + "]" : m_options.address;
    return "https://" + host + ":" + std::to_string(m_port);
}

bool StandInGateway::Start()
{
    // Failures below also fill m_buildFailure, so a start that failed is not tried again.
    if (!m_buildFailure.empty() || m_child > 0) {
        return false;
    }
    const bool v6 = m_options.address.find(':') != std::string::npos;
    int listenFd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    // Stays 0 when the address does not parse, which the chain of checks below takes as a failure.
    socklen_t length = 0;
    if (v6) {
        sockaddr_in6* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(m_options.port);
        length =
            inet_pton(AF_INET6, m_options.address.c_str(), &address->sin6_addr) == 1 ? sizeof(*address) : 0;
    } else {
        sockaddr_in* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(m_options.port);
        length =
            inet_pton(AF_INET, m_options.address.c_str(), &address->sin_addr) == 1 ? sizeof(*address) : 0;
    }
    int on = 1;
    // The order counts: SO_REUSEADDR must be set before bind to let a recently used port be bound
    // again, and getsockname after bind reads back the port the system picked when the option was
    // 0.
    if (listenFd < 0 || length == 0 || setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(listenFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(listenFd, 64) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        m_buildFailure = "cannot listen on " + m_options.address + ": " + strerror(errno);
        if (listenFd >= 0) {
            close(listenFd);
        }
        return false;
    }
    m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

    int report[2];
    // Close-on-exec keeps the pipe out of programs the test starts. One that inherited the write
    // end would hold it open, and drain would not see the end when the child is gone.
    if (pipe2(report, O_CLOEXEC) != 0) {
        m_buildFailure = std::string("pipe: ") + strerror(errno);
        close(listenFd);
        return false;
    }
    fcntl(report[1], F_SETPIPE_SZ, kReportPipeBytes);
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        m_buildFailure = std::string("pipe: ") + strerror(errno);
        close(listenFd);
        close(report[0]);
        close(report[1]);
        return false;
    }
    // The socket already listens, so clients that connect before the child accepts wait in the
    // backlog.
    pid_t child = fork();
    if (child < 0) {
        m_buildFailure = std::string("fork: ") + strerror(errno);
        close(listenFd);
        for (int fd : {report[0], report[1], go[0], go[1]}) {
            close(fd);
        }
        return false;
    }
    if (child == 0) {
        close(report[0]);
        close(go[1]);
        // Does not return: it either serves until a signal ends the process or leaves through
        // _exit, so the child never runs the parent's code below.
        runChild(listenFd, report[1], go[0]);
    }
    m_child = child;
    // The parent gives up its copies so that the port is freed and the report pipe ends when the
    // child dies.
    close(listenFd);
    close(report[1]);
    close(go[0]);
    m_goFd = go[1];
    m_reportFd = report[0];

    // The child says it is ready once its certificate is loaded (or why it is not).
    pollfd ready{m_reportFd, POLLIN, 0};
    if (poll(&ready, 1, testwait::kGenerousMs) != 1) {
        m_buildFailure =
            "the gateway did not start within " + std::to_string(testwait::kGenerousMs / 1000) + " s";
        return false;
    }
    char type = 0;
    // The ready mark is a bare byte without a length, so it must be taken off the pipe before
    // drain parses records. Any other byte begins a failure record and is put back, so that drain
    // finds the record whole.
    if (read(m_reportFd, &type, 1) != 1 || type != 'S') {
        m_pending.assign(1, type);
        drain(true);
        m_buildFailure = "the gateway did not start";
        return false;
    }
    return true;
}

void StandInGateway::Go()
{
    if (m_goFd >= 0) {
        WriteAll(m_goFd, "g");
    }
}

void StandInGateway::runChild(int listenFd, int reportFd, int goFd)
{
    // Ties the child to the test, so a crashed test leaves no gateway behind. Linux sends this
    // signal when the thread that forked ends, so Start() belongs on a thread that outlives the
    // gateway's use.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A client that hangs up early then makes the write fail on its own connection instead of
    // ending the whole child.
    signal(SIGPIPE, SIG_IGN);
    // Finish() stops the child with SIGTERM, which a parent that waits for
    // its own signals with sigwait has blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, m_pki.serverCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, m_pki.serverKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        Report(reportFd, 'F',
               "cannot load the server certificate " + m_pki.serverCert + " and key " + m_pki.serverKey);
        // Skips the exit handlers and buffered output inherited from the test process, which would
        // otherwise run or appear twice.
        _exit(2);
    }
    WriteAll(reportFd, "S");

    // One thread per connection, so an idle kept-alive connection never
    // holds up the next client; the rules and the report are shared under one lock.
    std::mutex lock;
    // Counts the uses of each rule, index for index with m_rules. The threads hold references to
    // this and to the lock, which stay valid because this function never returns.
    std::vector<unsigned int> used(m_rules.size(), 0);
    auto serve = [this, context, reportFd, goFd, &lock, &used](int fd) {
        Connection connection(SSL_new(context), fd);
        if (!connection.accept()) {
            return;
        }
        for (;;) {
            GatewayRequest request;
            if (!ReadRequest(connection, request)) {
                return;
            }
            GatewayReply reply(404, "no rule for this request");
            {
                // The reply is copied under the lock and written after its release, so a held or
                // slow reply does not block other connections.
                std::lock_guard<std::mutex> hold(lock);
                // Reported before the reply is written, so a test whose client has its answer
                // finds the request in Requests().
                Report(reportFd, 'R', EncodeRequest(request));
                bool taken = false;
                for (size_t i = 0; i < m_rules.size() && !taken; ++i) {
                    const Rule& rule = m_rules[i];
                    // Method and target must match exactly, query string included: "/a?x=1" does
                    // not match a rule for "/a". With Times(2) the counts 0 and 1 pass, and the
                    // third request falls through to later rules.
                    if (rule.method == request.method && rule.target == request.target &&
                        (rule.reply.times == 0 || used[i] < rule.reply.times)) {
                        ++used[i];
                        reply = rule.reply;
                        taken = true;
                    }
                }
                if (!taken) {
                    // The client gets the 404 set above, and the test sees this line in the text
                    // of Finish().
                    Report(reportFd, 'F', "no rule took " + request.method + " " + request.target);
                }
            }
            if (!WriteReply(connection, request, reply, goFd)) {
                return;
            }
        }
    };
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            std::thread(serve, fd).detach();
        }
    }
}

// Works in two stages: it moves what the pipe holds into m_pending, then cuts complete records
// from it. With waitForEnd it keeps reading until the child's end closes, waiting up to 5 seconds
// for each piece; otherwise it takes just what is there.
void StandInGateway::drain(bool waitForEnd)
{
    if (m_reportFd < 0) {
        return;
    }
    for (;;) {
        pollfd readable{m_reportFd, POLLIN, 0};
        if (poll(&readable, 1, waitForEnd ? 5000 : 0) != 1) {
            break;
        }
        char chunk[65536];
        ssize_t n = read(m_reportFd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Once the pipe has ended the descriptor is dropped, and later calls return at the top.
        if (n <= 0) {
            close(m_reportFd);
            m_reportFd = -1;
            break;
        }
        m_pending.append(chunk, static_cast<size_t>(n));
    }
    size_t pos = 0;
    while (pos < m_pending.size()) {
        char type = m_pending[pos];
        // GetText works on this copy, so a record that has only partly arrived leaves pos at its
        // type byte and stays in m_pending for the next call.
        size_t next = pos + 1;
        std::string payload;
        if (!GetText(m_pending, next, payload)) {
            break;
        }
        pos = next;
        GatewayRequest request;
        if (type == 'R' && DecodeRequest(payload, request)) {
            m_requests.push_back(request);
        } else if (type == 'F') {
            m_failures.push_back(payload);
        } else {
            m_failures.push_back("garbled report from the gateway");
        }
    }
    m_pending.erase(0, pos);
}

std::vector<GatewayRequest> StandInGateway::Requests()
{
    // Takes in what has arrived without waiting. The list grows over the gateway's life, so each
    // call returns the earlier requests as well.
    drain(false);
    return m_requests;
}

// Stops the child before the last drain, because the pipe ends only when the child is gone. An
// empty result means that nothing failed; otherwise there is a line for each failure, a failed
// start first.
std::string StandInGateway::Finish()
{
    if (m_child > 0) {
        kill(m_child, SIGTERM);
        waitpid(m_child, nullptr, 0);
        // Keeps the destructor from signalling an id that has been reaped and may belong to
        // another process by then.
        m_child = -1;
    }
    drain(true);
    std::string text = m_buildFailure.empty() ? std::string() : m_buildFailure + "\n";
    for (const std::string& failure : m_failures) {
        text += failure + "\n";
    }
    return text;
}

}  // namespace peers
