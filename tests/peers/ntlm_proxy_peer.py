#!/usr/bin/env python3
"""An HTTP proxy that demands NTLM, for the proxy-authentication tests.

Every request it reads is appended to the log as one line of tab-separated
fields: method, target, the Proxy-Authorization value ("-" when none), the
NTLM message type it carries (0 for none) and, for type 3, the user and
domain names and "1" when its NTLMv2 response proves the expected password
("0" otherwise). Once it listens it writes "READY <port>" to the ready file.

On one connection, kept open as NTLM needs:
  - a request without NTLM (none, or another scheme) gets a 407 offering
    "NTLM" only;
  - a type-1 message gets a type-2 challenge asking for extended session
    security, with target information, so the client answers with NTLMv2;
  - a type-3 message for the expected user and domain whose response proves
    the expected password opens the way: a CONNECT is relayed to the host
    and port it names (or to --upstream, the proxy's own idea of where every
    name lives), any other request is answered 200 here; any other type-3
    gets a 407 and the connection closes.

With --fallback-basic PASSWORD the proxy changes its scheme mid-way: the
type-3 message that opens the way gets, instead, a 407 offering "Basic"
only (the connection closes), and from then on every request without good
Basic credentials gets that 407; Basic for the expected user with PASSWORD
opens the way. A Basic request is logged with its user, an empty domain
and "1" when its password is PASSWORD.

With --basic-password-file FILE the proxy asks for Basic only from the
start, and the password that opens the way is the file's text, read anew
for each request: a test changes the proxy's password by rewriting it.
"""

import argparse
import base64
import hashlib
import hmac
import os
import select
import socket
import struct
import sys
import threading

NEGOTIATE_UNICODE = 0x00000001
NEGOTIATE_NTLM = 0x00000200
NEGOTIATE_TARGET_INFO = 0x00800000
NEGOTIATE_EXTENDED_SECURITY = 0x00080000
SIGNATURE = b"NTLMSSP\0"
# Requests per connection and bytes per request head: a client gone wrong
# meets an end.
MAX_REQUESTS = 8
MAX_HEAD = 65536


def md4(data):
    """MD4 (RFC 1320): the NT hash needs it, and OpenSSL 3 keeps it out of hashlib."""
    mask = 0xFFFFFFFF

    def rotl(value, shift):
        value &= mask
        return ((value << shift) | (value >> (32 - shift))) & mask

    message = bytearray(data) + b"\x80"
    while len(message) % 64 != 56:
        message.append(0)
    message += struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for block in range(0, len(message), 64):
        x = struct.unpack("<16I", message[block:block + 64])
        aa, bb, cc, dd = a, b, c, d
        for k in (0, 4, 8, 12):
            a = rotl(a + ((b & c) | (~b & d)) + x[k], 3)
            d = rotl(d + ((a & b) | (~a & c)) + x[k + 1], 7)
            c = rotl(c + ((d & a) | (~d & b)) + x[k + 2], 11)
            b = rotl(b + ((c & d) | (~c & a)) + x[k + 3], 19)
        for k in (0, 1, 2, 3):
            a = rotl(a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5A827999, 3)
            d = rotl(d + ((a & b) | (a & c) | (b & c)) + x[k + 4] + 0x5A827999, 5)
            c = rotl(c + ((d & a) | (d & b) | (a & b)) + x[k + 8] + 0x5A827999, 9)
            b = rotl(b + ((c & d) | (c & a) | (d & a)) + x[k + 12] + 0x5A827999, 13)
        for k in (0, 2, 1, 3):
            a = rotl(a + (b ^ c ^ d) + x[k] + 0x6ED9EBA1, 3)
            d = rotl(d + (a ^ b ^ c) + x[k + 8] + 0x6ED9EBA1, 9)
            c = rotl(c + (d ^ a ^ b) + x[k + 4] + 0x6ED9EBA1, 11)
            b = rotl(b + (c ^ d ^ a) + x[k + 12] + 0x6ED9EBA1, 15)
        a, b, c, d = (a + aa) & mask, (b + bb) & mask, (c + cc) & mask, (d + dd) & mask
    return struct.pack("<4I", a, b, c, d)


def read_head(conn, pending):
    """One request head (the body, if any, is read and dropped); None at the end."""
    data = pending[0]
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) < 3:
        return None
    headers = []
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
        if name.lower() == "content-length":
            length = int(value)
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        rest += chunk
    pending[0] = rest[length:]
    return {"method": parts[0], "target": parts[1], "headers": headers}


def field(message, offset):
    length, _, start = struct.unpack("<HHI", message[offset:offset + 8])
    return message[start:start + length]


def challenge_message(server_challenge):
    # Target information: the NetBIOS domain name, then the end of the list.
    info = struct.pack("<HH", 2, 6) + "DOM".encode("utf-16-le") + struct.pack("<HH", 0, 0)
    flags = NEGOTIATE_UNICODE | NEGOTIATE_NTLM | NEGOTIATE_EXTENDED_SECURITY | NEGOTIATE_TARGET_INFO
    head = SIGNATURE + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48) + struct.pack("<I", flags)
    head += server_challenge + b"\0" * 8 + struct.pack("<HHI", len(info), len(info), 48)
    return head + info


def read_authenticate(message, server_challenge, password):
    """The names of a type-3 message and whether its NTLMv2 response proves the password."""
    flags = struct.unpack("<I", message[60:64])[0] if len(message) >= 64 else 0
    encoding = "utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1"
    user = field(message, 36).decode(encoding, "replace")
    domain = field(message, 28).decode(encoding, "replace")
    workstation = field(message, 44).decode(encoding, "replace")
    response = field(message, 20)
    proven = False
    if len(response) > 16:
        nt_hash = md4(password.encode("utf-16-le"))
        v2_hash = hmac.new(nt_hash, (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()
        proof = hmac.new(v2_hash, server_challenge + response[16:], hashlib.md5).digest()
        proven = hmac.compare_digest(proof, response[:16])
    return {"user": user, "domain": domain, "workstation": workstation, "proven": proven}


def authorization(request):
    for name, value in request["headers"]:
        if name.lower() == "proxy-authorization":
            return value
    return None


def ntlm_message(value):
    scheme, _, token = (value or "").partition(" ")
    if scheme.lower() != "ntlm":
        return None
    try:
        message = base64.b64decode(token.strip(), validate=True)
    except ValueError:
        return None
    if len(message) < 12 or not message.startswith(SIGNATURE):
        return None
    return message


def basic_credentials(value):
    """The user and password of a Basic Proxy-Authorization value, or None."""
    scheme, _, token = (value or "").partition(" ")
    if scheme.lower() != "basic":
        return None
    try:
        user, _, password = base64.b64decode(token.strip(), validate=True).decode("latin-1").partition(":")
    except ValueError:
        return None
    return user, password


def relay(client, target):
    host, _, port = target.rpartition(":")
    try:
        upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
    except (OSError, ValueError):
        client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    ends = [client, upstream]
    try:
        while True:
            ready, _, _ = select.select(ends, [], [], 60)
            if not ready:
                return
            for end in ready:
                data = end.recv(65536)
                if not data:
                    return
                (upstream if end is client else client).sendall(data)
    finally:
        upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--domain", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--upstream", help="HOST:PORT every tunnel goes to")
    parser.add_argument("--fallback-basic", help="the Basic password once the proxy has changed its scheme")
    parser.add_argument("--basic-password-file", help="Basic only, with the password this file holds")
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(8)
    with open(args.ready, "w") as f:
        f.write("READY %d\n" % server.getsockname()[1])
    lock = threading.Lock()
    fallen_back = threading.Event()
    if args.basic_password_file is not None:
        fallen_back.set()

    def basic_password():
        if args.basic_password_file is None:
            return args.fallback_basic
        with open(args.basic_password_file) as f:
            return f.read().strip()

    def log(request, value, kind, ntlm):
        fields = [request["method"], request["target"], value or "-", str(kind)]
        if ntlm:
            fields += [ntlm["user"], ntlm["domain"], "1" if ntlm["proven"] else "0"]
        with lock, open(args.log, "a") as f:
            f.write("\t".join(text.replace("\t", " ") for text in fields) + "\n")

    def refuse(conn, close):
        offer = "Basic realm=\"fallback\"" if fallen_back.is_set() else "NTLM"
        conn.sendall(("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: %s\r\n"
                      "Content-Length: 0\r\n%s\r\n" % (offer, "Connection: close\r\n" if close else "")).encode())

    def let_through(conn, request):
        if request["method"] == "CONNECT":
            relay(conn, args.upstream or request["target"])
        else:
            body = b"through the NTLM proxy"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                         % len(body) + body)

    def serve(conn):
        pending = [b""]
        server_challenge = os.urandom(8)
        try:
            for _ in range(MAX_REQUESTS):
                request = read_head(conn, pending)
                if request is None:
                    return
                value = authorization(request)
                message = ntlm_message(value)
                kind = struct.unpack("<I", message[8:12])[0] if message else 0
                ntlm = read_authenticate(message, server_challenge, args.password) if kind == 3 else None
                basic = basic_credentials(value) if basic_password() is not None else None
                if basic:
                    ntlm = {"user": basic[0], "domain": "", "proven": basic[1] == basic_password()}
                log(request, value, kind, ntlm)
                if fallen_back.is_set():
                    if basic and (basic[0], ntlm["proven"]) == (args.user, True):
                        let_through(conn, request)
                        return
                    refuse(conn, basic is not None)
                    if basic:
                        return
                elif kind == 1:
                    token = base64.b64encode(challenge_message(server_challenge)).decode()
                    conn.sendall(("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: NTLM %s\r\nContent-Length: 0\r\n\r\n" % token).encode())
                elif kind == 3:
                    if (ntlm["user"], ntlm["domain"], ntlm["proven"]) != (args.user, args.domain, True):
                        refuse(conn, True)
                        return
                    if args.fallback_basic is not None:
                        fallen_back.set()
                        refuse(conn, True)
                        return
                    let_through(conn, request)
                    return
                else:
                    refuse(conn, False)
        except OSError as error:
            sys.stderr.write("ntlm proxy: %s\n" % error)
        finally:
            conn.close()

    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
