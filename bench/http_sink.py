#!/usr/bin/python3
"""Downloads one URL over HTTP/1.0 and throws the body away without copying it: splice(2) from the
socket through a pipe into /dev/null, so a benchmark of the server measures the server and not the
client's own copy into memory (curl on loopback spends a whole core there). Prints the body's bytes
and the bytes a second; exits non-zero when the body is shorter than its Content-Length.
   bench/http_sink.py URL [SILENCE_SECONDS]"""
import fcntl
import os
import socket
import struct
import sys
import time
import urllib.parse

F_SETPIPE_SZ = 1031
url = urllib.parse.urlsplit(sys.argv[1])
silence = int(sys.argv[2]) if len(sys.argv) > 2 else 30
sock = socket.create_connection((url.hostname, url.port), timeout=silence)
sock.sendall(b"GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (url.path.encode(), url.netloc.encode()))
head = b""
while b"\r\n\r\n" not in head:
    try:
        byte = sock.recv(1)
    except TimeoutError:
        sys.exit("the server sent no headers for %d s" % silence)
    if not byte:
        sys.exit("the server closed before its headers ended")
    head += byte
status, *fields = head.split(b"\r\n")
if b" 200 " not in status + b" ":
    sys.exit("the server answered %r" % status)
lengths = [f.split(b":", 1)[1] for f in fields if f.lower().startswith(b"content-length:")]
if not lengths:
    sys.exit("the answer has no Content-Length")
length = int(lengths[0])
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, F_SETPIPE_SZ, 1 << 20)
sink = os.open("/dev/null", os.O_WRONLY)
got = 0
start = time.monotonic()
# The receive time-out bounds each splice's silence, not the download: a server that stops sending
# ends it, a slow one does not.
sock.settimeout(None)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", silence, 0))
while got < length:
    try:
        moved = os.splice(sock.fileno(), write_end, 1 << 20)
    except BlockingIOError:
        sys.exit("the server sent nothing for %d s" % silence)
    if moved == 0:
        break
    left = moved
    while left:
        left -= os.splice(read_end, sink, left)
    got += moved
seconds = time.monotonic() - start
if got != length:
    sys.exit("short download: %d of %d bytes" % (got, length))
print(got, got / seconds)
