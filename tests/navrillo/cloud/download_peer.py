"""HTTP server on 127.0.0.1 for the download tests.

python3 download_peer.py LOG: prints the port, then serves until killed. Every request's path
(with its query) is appended to LOG as one line before it is answered.
  /file/NAME       200, body "hello"
  /redirect        302 to /file/report.pdf
  /missing         404
  /cd?h=VALUE      200, body "x", Content-Disposition: VALUE (percent-decoded from the query)
  /nolength        200, body "abc" without Content-Length (the connection is closed after it)
  /huge            200, Content-Length of 10 GiB, zeros until the client goes away
"""
import http.server
import socketserver
import sys
import urllib.parse

LOG = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(LOG, "a", encoding="utf-8") as f:
            f.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/file/"):
            self.send_body(200, b"hello")
        elif url.path == "/redirect":
            self.send_body(302, b"", [("Location", "/file/report.pdf")])
        elif url.path == "/missing":
            self.send_body(404, b"not here")
        elif url.path == "/cd":
            raw = urllib.parse.unquote_to_bytes(url.query.split("h=", 1)[1])
            self.send_response(200)
            # Appended by hand: the value may hold bytes that send_header would refuse.
            self._headers_buffer.append(b"Content-Disposition: " + raw + b"\r\n")
            self.send_header("Content-Length", "1")
            self.end_headers()
            self.wfile.write(b"x")
        elif url.path == "/nolength":
            self.protocol_version = "HTTP/1.0"
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"abc")
            self.close_connection = True
        elif url.path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", str(10 << 30))
            self.end_headers()
            chunk = bytes(1 << 16)
            try:
                while True:
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send_body(404, b"")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
