#!/usr/bin/env python3
"""A member that misbehaves on purpose: it completes TLS with the team host and then sends one of
a few bad openings, printing what came back ("closed" or "reply <body>")."""
import socket
import ssl
import struct
import sys

mode, port = sys.argv[1], int(sys.argv[2])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
raw = socket.create_connection(("127.0.0.1", port), timeout=60)
conn = ctx.wrap_socket(raw, server_hostname="brevane-team")
# A "logs" request whose events nest a million levels deep: about 2 MB, well inside one frame.
deep = b'{"op":"logs","token":"t","events":[' + b"[" * 1000000 + b"]" * 1000000 + b"]}"
openings = {
    "deeplogs": struct.pack(">I", len(deep)) + deep,
    "zero": struct.pack(">I", 0),
    "over": struct.pack(">I", 8388609),
    "notjson": struct.pack(">I", 8) + b"not json",
    "silent": b"",
}
conn.sendall(openings[mode])
data = b""
try:
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
except (ssl.SSLError, OSError):
    pass
if len(data) >= 4:
    n = struct.unpack(">I", data[:4])[0]
    print("reply " + data[4 : 4 + n].decode())
else:
    print("closed")
