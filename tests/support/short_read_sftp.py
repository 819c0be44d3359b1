#!/usr/bin/python3
# An SFTP server that returns fewer bytes than asked at chosen offsets: the real sftp-server runs
# behind it, and the READ requests that start in every N-th 64 KiB block have their length cut to
# CAP on the way in, so the answers are genuine short reads of the file. With DELAY_MS, every READ
# is held that long before it goes on: a slow server that keeps answering.
# Usage: short_read_sftp.py CAP N [DELAY_MS]
import struct
import subprocess
import sys
import time

CAP, EVERY = int(sys.argv[1]), int(sys.argv[2])
DELAY = int(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0
READ = 5

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE)
inp = sys.stdin.buffer


def take(n):
    b = b""
    while len(b) < n:
        part = inp.read(n - len(b))
        if not part:
            return None
        b += part
    return b


while True:
    head = take(4)
    if head is None:
        break
    (length,) = struct.unpack(">I", head)
    body = take(length)
    if body is None:
        break
    if body[0] == READ:
        (hlen,) = struct.unpack(">I", body[5:9])
        at = 9 + hlen
        offset, asked = struct.unpack(">QI", body[at : at + 12])
        if (offset // 65536) % EVERY == EVERY - 1 and asked > CAP:
            body = body[:at] + struct.pack(">QI", offset, CAP) + body[at + 12 :]
        if DELAY:
            time.sleep(DELAY)
    server.stdin.write(head + body)
    server.stdin.flush()
server.stdin.close()
server.wait()
