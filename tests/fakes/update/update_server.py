#!/usr/bin/python3
"""A local HTTPS update server for the updater's tests. Usage: update_server.py ROOT CERT KEY
Prints its port on a line of its own, then serves until its standard input closes.

  /latest.json           ROOT/latest.json (204 while it is missing)
  /trickle/latest.json   ROOT/latest.json, a few bytes at a time with long pauses
  /files/NAME            ROOT/NAME with its length
  /nolength/NAME         ROOT/NAME without a length (the connection's end ends it)
  /endless               bytes without end and without a length
  /count                 how many archive bytes the server has sent so far"""
import http.server
import os
import ssl
import sys
import threading
import time

ROOT = sys.argv[1]
SENT = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send_body(self, body, length=True):
        self.send_response(200)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up

    def answer(self):
        path = self.path
        if path in ("/latest.json", "/trickle/latest.json"):
            name = os.path.join(ROOT, "latest.json")
            if not os.path.exists(name):
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = open(name, "rb").read()
            if path == "/latest.json":
                return self.send_body(body)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.5)
            return
        if path == "/count":
            return self.send_body(str(SENT[0]).encode())
        if path == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"\0" * (64 << 10)
            while True:
                self.wfile.write(chunk)
                SENT[0] += len(chunk)
        for prefix, length in (("/files/", True), ("/nolength/", False)):
            if path.startswith(prefix):
                name = os.path.join(ROOT, os.path.basename(path[len(prefix):]))
                if not os.path.isfile(name):
                    return self.send_error(404)
                body = open(name, "rb").read()
                SENT[0] += len(body)
                self.send_body(body, length)
                if not length:
                    self.close_connection = True
                return
        self.send_error(404)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
