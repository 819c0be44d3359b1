#!/usr/bin/python3
# An SFTP server that reads and writes files only forward, as some servers backed by streams do:
# the real sftp-server runs behind it. A READ answers at most CAP bytes; a read that starts
# before the handle's last position makes the server read the file again from its start, and the
# bytes of the file it would so read are added up in STATS (one line per READ: the running
# total). A WRITE anywhere but at the end of what its handle has written is refused with
# "Illegal seek".
# Usage: sequential_sftp.py CAP STATS
import os
import struct
import subprocess
import sys
import threading

CAP, STATS = int(sys.argv[1]), sys.argv[2]
OPEN, CLOSE, READ, WRITE, STATUS, HANDLE, FAILURE = 3, 4, 5, 6, 101, 102, 4

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
inp, out = sys.stdin.buffer, sys.stdout.buffer
out_lock = threading.Lock()


def take(stream, n):
    b = b""
    while len(b) < n:
        part = stream.read(n - len(b))
        if not part:
            return None
        b += part
    return b


def relay_replies():
    while True:
        head = take(server.stdout, 4)
        if head is None:
            break
        body = take(server.stdout, struct.unpack(">I", head)[0])
        if body is None:
            break
        if body[0] == HANDLE:
            (request_id, hlen) = struct.unpack(">II", body[1:9])
            path = opening.pop(request_id, None)
            if path is not None:
                handle_path[body[9 : 9 + hlen]] = path
        with out_lock:
            out.write(head + body)
            out.flush()


def refuse(request_id, text):
    msg = text.encode()
    body = struct.pack(">BII", STATUS, request_id, FAILURE) + struct.pack(">I", len(msg)) + msg + struct.pack(">I", 0)
    with out_lock:
        out.write(struct.pack(">I", len(body)) + body)
        out.flush()


opening, handle_path = {}, {}
threading.Thread(target=relay_replies, daemon=True).start()
read_at, written_to, read_cost = {}, {}, 0
stats = open(STATS, "a")
while True:
    head = take(inp, 4)
    if head is None:
        break
    body = take(inp, struct.unpack(">I", head)[0])
    if body is None:
        break
    if body[0] == OPEN:
        (request_id, plen) = struct.unpack(">II", body[1:9])
        opening[request_id] = body[9 : 9 + plen]
    if body[0] == CLOSE:
        (hlen,) = struct.unpack(">I", body[5:9])
        read_at.pop(body[9 : 9 + hlen], None)
        written_to.pop(body[9 : 9 + hlen], None)
    if body[0] in (READ, WRITE):
        (request_id, hlen) = struct.unpack(">II", body[1:9])
        handle = body[9 : 9 + hlen]
        at = 9 + hlen
        offset, length = struct.unpack(">QI", body[at : at + 12])
        if body[0] == READ:
            length = min(length, CAP)
            body = body[:at] + struct.pack(">QI", offset, length) + body[at + 12 :]
            try:
                size = os.path.getsize(handle_path[handle])
            except (KeyError, OSError):
                size = offset + length
            start, end = min(offset, size), min(offset + length, size)
            position = read_at.get(handle, 0)
            read_cost += end - position if start >= position else end
            read_at[handle] = end
            stats.write(f"{read_cost}\n")
            stats.flush()
        else:
            if offset != written_to.get(handle, 0):
                refuse(request_id, "Illegal seek")
                continue
            written_to[handle] = offset + length
        head = struct.pack(">I", len(body))
    server.stdin.write(head + body)
    server.stdin.flush()
server.stdin.close()
server.wait()
