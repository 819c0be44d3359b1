"""A stand-in for Google's OAuth endpoints over HTTPS on loopback, for the Drive sign-in tests.

python3 google_stub.py PORT CERT KEY CONFIG_JSON REQUEST_LOG
CONFIG_JSON: {"client_id": ..., "client_secret": ..., "code": ...,
              "callback": "code={code}&state={state}"  (the query sent back to redirect_uri),
              "refresh_token": ... (omitted from the answer when null), "revoke_status": 200}
GET /o/oauth2/v2/auth answers 302 to the redirect_uri with the callback query. POST /token checks
the client, the grant type, the redirect_uri and the PKCE verifier against the challenge it saw.
Every request is appended to REQUEST_LOG as one JSON line.
"""
import base64
import hashlib
import http.server
import json
import ssl
import sys
import threading
import urllib.parse

port, cert, key, config_file, log_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
CFG = json.load(open(config_file, encoding="utf-8"))
SEEN = {}
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, body):
        url = urllib.parse.urlsplit(self.path)
        with LOCK, open(log_file, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": self.command, "path": url.path, "query": url.query,
                                "headers": {k.lower(): v for k, v in self.headers.items()},
                                "body": body}) + "\n")
        return url

    def do_GET(self):
        url = self.record("")
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path != "/o/oauth2/v2/auth":
            return self.reply(404)
        SEEN.update(challenge=q.get("code_challenge"), redirect_uri=q.get("redirect_uri"))
        ok = (q.get("client_id") == CFG["client_id"] and q.get("response_type") == "code"
              and q.get("code_challenge_method") == "S256" and q.get("scope", "").endswith("/auth/drive.file"))
        if not ok:
            return self.reply(400, b"bad authorization request")
        query = CFG["callback"].replace("{state}", urllib.parse.quote(q["state"], safe="")).replace("{code}", CFG["code"])
        self.reply(302, headers=[("Location", q["redirect_uri"] + "/?" + query)])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        url = self.record(body)
        form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        if url.path == "/revoke":
            return self.reply(CFG.get("revoke_status", 200))
        if url.path != "/token":
            return self.reply(404)
        if form.get("client_id") != CFG["client_id"] or form.get("client_secret") != CFG["client_secret"]:
            return self.json(401, {"error": "invalid_client"})
        if form.get("grant_type") == "authorization_code":
            digest = hashlib.sha256(form.get("code_verifier", "").encode()).digest()
            challenge = base64.urlsafe_b64encode(digest).rstrip(b"=").decode()
            if (form.get("code") != CFG["code"] or challenge != SEEN.get("challenge")
                    or form.get("redirect_uri") != SEEN.get("redirect_uri")):
                return self.json(400, {"error": "invalid_grant", "error_description": "Bad Request: code or verifier"})
            answer = {"access_token": "at-1", "expires_in": 3599}
            if CFG.get("refresh_token") is not None:
                answer["refresh_token"] = CFG["refresh_token"]
            return self.json(200, answer)
        if form.get("grant_type") == "refresh_token":
            return self.json(200, {"access_token": "at-" + form.get("refresh_token", "")})
        return self.json(400, {"error": "unsupported_grant_type"})

    def json(self, status, value):
        self.reply(status, json.dumps(value).encode(), [("Content-Type", "application/json")])


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
