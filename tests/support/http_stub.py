"""A small HTTP(S) server standing in for REST APIs in tests.

python3 http_stub.py PORT ROUTES_JSON REQUEST_LOG [CERT KEY]
ROUTES_JSON: [{"method": "GET", "path": "/v1/models", "status": 200, "headers": {...},
               "body": "...", "chunked": false, "query": null, "delay_ms": 0, "cut": ""}]
Paths match exactly, without the query string; a route with a "query" also needs that exact raw
query. The first matching route answers, after its delay; a route with "times" answers only its
first that many matches, later ones fall through to the routes after it. Unmatched requests get 404 with an empty
body. Every request is appended to REQUEST_LOG as one JSON line: method, path, query, headers, body
(lossy text), raw (the body bytes in base64) and active (requests being answered at its arrival,
itself included; a request stops counting once its answer is ready to go out, so one the client
already holds the answer to never counts, however late this thread gets back to it). A route with "cut" announces its whole body but sends only the first half, then
drops the connection: "close" shuts it without TLS close_notify, "reset" aborts it with a TCP RST.
A route with "endless" sends its body and then more of it, 64 KiB of "x" at a time, without end as
far as the client can tell (it stops after 128 MiB or once the client has gone): "chunked" in
chunks, "length" after announcing 1 TiB, "close" with no length, to the end of the connection.
"""
import base64
import http.server
import json
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

port, routes_file, log_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
import os

ROUTES = []
ROUTES_STAMP = [None]


def load_routes():
    # The table is read again whenever the test replaced the file.
    stamp = os.stat(routes_file).st_mtime_ns, os.stat(routes_file).st_ino
    if stamp != ROUTES_STAMP[0]:
        with open(routes_file, encoding="utf-8") as f:
            ROUTES[:] = json.load(f)
        USED.clear()
        ROUTES_STAMP[0] = stamp


LOCK = threading.Lock()
ACTIVE = [0]
USED = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        with LOCK:
            ACTIVE[0] += 1
        self.counted = True
        try:
            self.answer()
        finally:
            self.answered()

    def answered(self):
        if self.counted:
            self.counted = False
            with LOCK:
                ACTIVE[0] -= 1

    def answer(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOCK, open(log_file, "a", encoding="utf-8") as f:
            f.write(json.dumps({
                "method": self.command, "path": url.path, "query": url.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "raw": base64.b64encode(body).decode("ascii"),
                "active": ACTIVE[0],
            }) + "\n")
        with LOCK:
            load_routes()
            route = None
            for i, r in enumerate(ROUTES):
                if (r.get("method", "GET") == self.command and r["path"] == url.path
                        and (r.get("query") is None or r["query"] == url.query)
                        and (not r.get("times") or USED.get(i, 0) < r["times"])):
                    USED[i] = USED.get(i, 0) + 1
                    route = r
                    break
        if route and route.get("delay_ms"):
            time.sleep(route["delay_ms"] / 1000.0)
        self.answered()
        status = route.get("status", 200) if route else 404
        payload = route.get("body", "").encode("utf-8") if route else b""
        self.send_response(status)
        for k, v in (route or {}).get("headers", {}).items():
            self.send_header(k, v)
        if route and route.get("cut"):
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload[:len(payload) // 2])
            self.close_connection = True
            if route["cut"] == "reset":
                # A reset throws away what the client has not read yet: give it time to take the
                # headers and the half body first.
                time.sleep(0.3)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
            else:
                self.connection.shutdown(socket.SHUT_RDWR)
            return
        if route and route.get("endless"):
            self.send_endless(route["endless"], payload)
            return
        if route and route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            step = 65536
            for i in range(0, len(payload), step):
                part = payload[i:i + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(payload)
        self.close_connection = True

    def send_endless(self, kind, payload):
        if kind == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif kind == "length":
            self.send_header("Content-Length", str(1 << 40))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        block = b"x" * 65536
        try:
            for piece in [payload] + [block] * ((128 << 20) // len(block)):
                if not piece:
                    continue
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if kind == "chunked" else piece)
        except OSError:
            pass  # the client stopped reading and closed

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    def shutdown_request(self, request):
        # A route that dropped its connection has already closed the socket.
        if request.fileno() != -1:
            super().shutdown_request(request)

    def handle_error(self, request, client_address):
        # A client that stops reading (a size cap, a time-out) is part of what tests do.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


server = Server(("127.0.0.1", port), Handler)
if len(sys.argv) > 5:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
