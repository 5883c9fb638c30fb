#!/usr/bin/env python3
"""A hostile HTTP(S) server for the client's bounds: it accepts and reads the
request head, then misbehaves in one chosen way, for every connection.

usage: hostile_http_peer.py [--tls CERT KEY] ADDRESS PORT MODE [ARG]
MODE:
  silent          accepts and never answers (the connection stays open)
  trickle MS      sends a status line, then one header byte every MS ms, for ever
  huge BYTES      answers 200 with a plain body of BYTES bytes, Content-Length given
  gzip BYTES      answers 200 with "Content-Encoding: gzip" whose body inflates to
                  BYTES zero bytes (a few KiB on the wire per MiB inflated)
Prints "ready" and, for PORT 0, the bound port ("ready 12345"), then "request"
each time it has read a request head, before it misbehaves.
"""
import gzip
import io
import socket
import socketserver
import ssl
import sys
import time


def gzip_of_zeros(size):
    out = io.BytesIO()
    chunk = bytes(1 << 20)
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as packer:
        left = size
        while left > 0:
            part = min(left, len(chunk))
            packer.write(chunk[:part])
            left -= part
    return out.getvalue()


def main():
    args = sys.argv[1:]
    tls = None
    if args and args[0] == "--tls":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args[1], args[2])
        args = args[3:]
    address, port, mode = args[0], int(args[1]), args[2]
    arg = int(args[3]) if len(args) > 3 else 0
    bomb = gzip_of_zeros(arg) if mode == "gzip" else b""

    class Handler(socketserver.StreamRequestHandler):
        def setup(self):
            if tls is not None:
                self.request = tls.wrap_socket(self.request, server_side=True)
            super().setup()

        def handle(self):
            try:
                while True:
                    line = self.rfile.readline()
                    if not line or line in (b"\r\n", b"\n"):
                        break
                print("request", flush=True)
                if mode == "silent":
                    while self.rfile.read(1):
                        pass
                elif mode == "trickle":
                    self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                    self.wfile.flush()
                    while True:
                        time.sleep(arg / 1000.0)
                        self.wfile.write(b"X")
                        self.wfile.flush()
                elif mode == "huge":
                    self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n"
                                      "Connection: close\r\n\r\n" % arg).encode())
                    block = b"<" * 65536
                    left = arg
                    while left > 0:
                        part = min(left, len(block))
                        self.wfile.write(block[:part])
                        left -= part
                elif mode == "gzip":
                    self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\n"
                                      "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(bomb)).encode())
                    self.wfile.write(bomb)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass

    class Server(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True
        address_family = socket.AF_INET6 if ":" in address else socket.AF_INET

    with Server((address, port), Handler) as server:
        print("ready" if port != 0 else "ready %d" % server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
