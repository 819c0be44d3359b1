#!/usr/bin/python3
# The real sftp-server with "posix-rename@openssh.com" taken out of its VERSION reply: a server
# whose only rename is SFTP version 3's, which never replaces an existing name.
import struct
import subprocess
import sys
import threading

VERSION = 2
server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
inp, out = sys.stdin.buffer, sys.stdout.buffer


def take(stream, n):
    b = b""
    while len(b) < n:
        part = stream.read(n - len(b))
        if not part:
            return None
        b += part
    return b


def without_posix_rename(body):
    kept, at = body[:5], 5
    while at < len(body):
        (nlen,) = struct.unpack(">I", body[at : at + 4])
        name = body[at + 4 : at + 4 + nlen]
        (dlen,) = struct.unpack(">I", body[at + 4 + nlen : at + 8 + nlen])
        end = at + 8 + nlen + dlen
        if name != b"posix-rename@openssh.com":
            kept += body[at:end]
        at = end
    return kept


def relay_replies():
    while True:
        head = take(server.stdout, 4)
        if head is None:
            break
        body = take(server.stdout, struct.unpack(">I", head)[0])
        if body is None:
            break
        if body[0] == VERSION:
            body = without_posix_rename(body)
        out.write(struct.pack(">I", len(body)) + body)
        out.flush()


threading.Thread(target=relay_replies, daemon=True).start()
while True:
    data = inp.read1(65536)
    if not data:
        break
    server.stdin.write(data)
    server.stdin.flush()
server.stdin.close()
server.wait()
