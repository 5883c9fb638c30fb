#!/usr/bin/env python3
"""A stand-in headend for headend selection: HTTP on one address and port,
answering every request after a fixed delay, so the client measures a
round-trip time of at least that delay.

usage: delayed_http_peer.py [--tls CERT KEY] ADDRESS PORT DELAY_MS STATUS [HEADER ...]
Each HEADER is a whole "Name: value" line added to every answer. With --tls
the peer speaks HTTPS with the given PEM certificate and key, as a headend
probed through the client API front's proxy settings is probed, and waits
before the handshake.
"""
import socket
import socketserver
import ssl
import sys
import time


def main():
    args = sys.argv[1:]
    tls = None
    if args and args[0] == "--tls":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args[1], args[2])
        args = args[3:]
    address, port, delay_ms, status = args[0], int(args[1]), int(args[2]), args[3]
    extra = "".join(h + "\r\n" for h in args[4:])

    class Handler(socketserver.StreamRequestHandler):
        def setup(self):
            if tls is not None:
                # A client that refuses the certificate never sends its
                # request: the delay goes before the handshake instead.
                time.sleep(delay_ms / 1000.0)
                self.request = tls.wrap_socket(self.request, server_side=True)
            super().setup()

        def handle(self):
            while True:
                line = self.rfile.readline()
                if not line or line in (b"\r\n", b"\n"):
                    break
            if tls is None:
                time.sleep(delay_ms / 1000.0)
            self.wfile.write(("HTTP/1.1 %s Stand-in\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
                              % (status, extra)).encode())

    class Server(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True
        address_family = socket.AF_INET6 if ":" in address else socket.AF_INET

    with Server((address, port), Handler) as server:
        print("ready", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
