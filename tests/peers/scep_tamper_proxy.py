#!/usr/bin/env python3
"""An HTTP/1.0 proxy between the SCEP client under test and a real SCEP CA
that alters the CA's answers, so tests can check that every altered answer
is refused.

Usage: scep_tamper_proxy.py UPSTREAM_HOST UPSTREAM_PORT MODE LOG_FILE [CA_DER_FILE]

Listens on 127.0.0.1 at a port of the system's choice and prints that port
on the first line of standard output. Every request is forwarded unchanged
on a new connection; the request line of each is appended to LOG_FILE.
MODE says what happens to the answers of PKIOperation (and, for swapca, of
GetCACert):
  pass      nothing
  flip      one byte in the middle of the body is inverted
  truncate  the body loses its second half
  mime      the Content-Type becomes text/plain
  replay    every answer after the first is the first answer again
  swapca    GetCACert is answered with CA_DER_FILE instead
"""
import socket
import sys
import threading


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def exchange(host, port, request):
    with socket.create_connection((host, port)) as upstream:
        upstream.sendall(request)
        answer = b""
        while True:
            chunk = upstream.recv(65536)
            if not chunk:
                return answer
            answer += chunk


def with_body(head, body):
    lines = [l for l in head.split(b"\r\n") if not l.lower().startswith(b"content-length:")]
    lines.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def main():
    host, port, mode, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    ca_der = open(sys.argv[5], "rb").read() if len(sys.argv) > 5 else b""
    first_answer = []
    lock = threading.Lock()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def serve(conn):
        with conn:
            request = read_request(conn)
            request_line = request.split(b"\r\n", 1)[0]
            with lock, open(log_path, "ab") as log:
                log.write(request_line + b"\n")
            answer = exchange(host, port, request)
            head, _, body = answer.partition(b"\r\n\r\n")
            if b"operation=GetCACert" in request_line and mode == "swapca":
                answer = with_body(head, ca_der)
            elif b"operation=PKIOperation" in request_line:
                if mode == "flip" and body:
                    middle = len(body) // 2
                    body = body[:middle] + bytes([body[middle] ^ 0xFF]) + body[middle + 1:]
                    answer = with_body(head, body)
                elif mode == "truncate":
                    answer = with_body(head, body[: len(body) // 2])
                elif mode == "mime":
                    answer = with_body(head.replace(b"application/x-pki-message", b"text/plain"), body)
                elif mode == "replay":
                    with lock:
                        if not first_answer:
                            first_answer.append(answer)
                        answer = first_answer[0]
            conn.sendall(answer)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
