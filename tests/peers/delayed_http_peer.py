#!/usr/bin/env python3
"""A stand-in headend for headend selection: plain HTTP on one address and
port, answering every request after a fixed delay, so the client measures a
round-trip time of at least that delay.

usage: delayed_http_peer.py ADDRESS PORT DELAY_MS STATUS [HEADER ...]
Each HEADER is a whole "Name: value" line added to every answer.
"""
import socket
import socketserver
import sys
import time


def main():
    address, port, delay_ms, status = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    extra = "".join(h + "\r\n" for h in sys.argv[5:])

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            while True:
                line = self.rfile.readline()
                if not line or line in (b"\r\n", b"\n"):
                    break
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
