"""A small HTTP(S) server standing in for REST APIs in tests.

python3 http_stub.py PORT ROUTES_JSON REQUEST_LOG [CERT KEY]
ROUTES_JSON: [{"method": "GET", "path": "/v1/models", "status": 200, "headers": {...},
               "body": "...", "chunked": false}]
Paths match exactly, without the query string. Unmatched requests get 404 with an empty body.
Every request is appended to REQUEST_LOG as one JSON line: method, path, query, headers, body.
"""
import http.server
import json
import ssl
import sys
import threading
import urllib.parse

port, routes_file, log_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(routes_file, encoding="utf-8") as f:
    ROUTES = json.load(f)
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOCK, open(log_file, "a", encoding="utf-8") as f:
            f.write(json.dumps({
                "method": self.command, "path": url.path, "query": url.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            }) + "\n")
        route = next((r for r in ROUTES if r.get("method", "GET") == self.command and r["path"] == url.path), None)
        status = route.get("status", 200) if route else 404
        payload = route.get("body", "").encode("utf-8") if route else b""
        self.send_response(status)
        for k, v in (route or {}).get("headers", {}).items():
            self.send_header(k, v)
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

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
if len(sys.argv) > 5:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
