#!/usr/bin/env python3
"""A scripted HTTP(S) peer for the gateway transport's tests.

Serves one scripted answer per connection, in order, then leaves. Every
request it reads is appended to the log as one JSON line (method, target,
headers as [name, value] pairs, body); every connection it accepts adds a
line to the log's name followed by ".accepted". Once it listens it writes "READY
<port>" to the ready file.

Script: a JSON list; each entry is one connection:
  {"status": 200, "headers": [["Set-Cookie", "a=b"]], "body": "text"}
  {"action": "close"}   read the request, close without answering
  {"action": "silent"}  read the request, answer nothing until killed
  {"action": "tls-only"} complete the handshake, read nothing, close
Options: --cert/--key serve TLS (at most TLS 1.2 unless --tls13-only);
--ask-client-cert CA asks for a client certificate issued by CA, without
requiring one, and each logged request says whether one came ("client_cert").
"""

import argparse
import json
import socket
import ssl
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target = lines[0].split(" ")[0:2]
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        rest += chunk
    return {"method": method, "target": target, "headers": headers, "body": rest.decode("latin-1")}


def answer(entry):
    status = entry.get("status", 200)
    body = entry.get("body", "").encode("latin-1")
    lines = ["HTTP/1.1 %d %s" % (status, entry.get("reason", "Scripted"))]
    for name, value in entry.get("headers", []):
        lines.append("%s: %s" % (name, value))
    lines.append("Content-Length: %d" % len(body))
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--ask-client-cert")
    args = parser.parse_args()

    with open(args.script) as f:
        script = json.load(f)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
        if args.ask_client_cert:
            context.verify_mode = ssl.CERT_OPTIONAL
            context.load_verify_locations(args.ask_client_cert)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(8)
    with open(args.ready, "w") as f:
        f.write("READY %d\n" % server.getsockname()[1])

    lock = threading.Lock()

    def serve(raw, entry):
        conn = raw
        try:
            if context is not None:
                conn = context.wrap_socket(raw, server_side=True)
            if entry.get("action") == "tls-only":
                return
            request = read_request(conn)
            if request is not None and args.ask_client_cert:
                request["client_cert"] = bool(conn.getpeercert())
            if request is not None:
                with lock, open(args.log, "a") as f:
                    f.write(json.dumps(request) + "\n")
            action = entry.get("action")
            if action == "silent":
                time.sleep(3600)
            elif action != "close" and request is not None:
                conn.sendall(answer(entry))
        except (ssl.SSLError, OSError) as error:
            sys.stderr.write("peer: %s\n" % error)
        finally:
            conn.close()

    # One thread per connection, so that a silent answer holds up no other.
    threads = []
    for entry in script:
        raw, _ = server.accept()
        # Connections are counted as they come, before any TLS or reading.
        with lock, open(args.log + ".accepted", "a") as f:
            f.write("accepted\n")
        thread = threading.Thread(target=serve, args=(raw, entry), daemon=True)
        thread.start()
        threads.append(thread)
    for thread in threads:
        if thread.is_alive():
            thread.join(5)

if __name__ == "__main__":
    main()
