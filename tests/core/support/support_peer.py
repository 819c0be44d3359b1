"""A technician written from the wire format alone, for checks of exact bytes.

python3 support_peer.py MODE HOST PORT SECRET [ARG]
  refusal  sends the auth line and prints the answer's bytes as hex, then "eof" when the host closed
  cap      authenticates, sends a 100x30 resize, runs ARG in the shell, and reads frames until the
           host closes: prints "bytes N" (output before the cap text), "caps N" and "close"
  freeze   authenticates, runs ARG in the shell, then stops itself (SIGSTOP) without reading
"""
import os
import signal
import socket
import ssl
import struct
import sys

mode, host, port, secret = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
arg = sys.argv[5] if len(sys.argv) > 5 else ""
CAP = ("\r\n[support] output cap reached for this session \u2014 further output is suppressed "
       "(input still works)\r\n").encode()

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
raw = socket.create_connection((host, port), timeout=30)
s = ctx.wrap_socket(raw, server_hostname="brevane-support")
s.sendall(struct.pack(">I", len(secret.encode())) + secret.encode())


def read_exact(n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def frame(kind, payload=b""):
    return struct.pack(">BI", kind, len(payload)) + payload


if mode == "refusal":
    got = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    except (ssl.SSLError, OSError):
        pass
    print(got.hex())
    print("eof")
    sys.exit(0)

assert read_exact(1) == b"\x00"
if mode == "cap":
    s.sendall(frame(1, struct.pack(">HH", 100, 30)))
    s.sendall(frame(0, arg.encode() + b"\n"))
    total, caps, after = 0, 0, 0
    while True:
        try:
            kind, length = struct.unpack(">BI", read_exact(5))
        except EOFError:
            break
        payload = read_exact(length)
        if kind == 2:
            print("close")
            break
        if payload == CAP:
            caps += 1
        elif caps:
            after += len(payload)
        else:
            total += len(payload)
        if caps and kind == 0 and not after and payload == CAP:
            # Typing still reaches the shell after the cap.
            s.sendall(frame(0, b"touch " + os.environ["BV_MARK"].encode() + b"; exit\n"))
    print("bytes", total)
    print("caps", caps)
    print("after", after)
elif mode == "freeze":
    s.sendall(frame(0, arg.encode() + b"\n"))
    sys.stdout.flush()
    os.kill(os.getpid(), signal.SIGSTOP)
