#!/usr/bin/python3
# An SFTP server whose folders never end: every READDIR is answered with another NAME reply and
# never with the end of the directory. MODE "empty" sends replies without entries, "names" sends
# 100 new names in each, "slow" one new name every 50 ms. Everything else a listing needs (VERSION,
# REALPATH, STAT, OPENDIR, CLOSE) is answered plainly; any other request is refused.
# Usage: endless_readdir_sftp.py MODE
import struct
import sys
import time

MODE = sys.argv[1]
inp, out = sys.stdin.buffer, sys.stdout.buffer
INIT, VERSION, OPENDIR, READDIR, CLOSE, LSTAT, STAT, REALPATH = 1, 2, 11, 12, 4, 7, 17, 16
STATUS, HANDLE, NAME, ATTRS = 101, 102, 104, 105
DIR_ATTRS = struct.pack(">II", 0x4, 0o40755)
next_name = 0


def take(n):
    b = b""
    while len(b) < n:
        part = inp.read(n - len(b))
        if not part:
            return None
        b += part
    return b


def string(b):
    return struct.pack(">I", len(b)) + b


def send(kind, body):
    out.write(struct.pack(">IB", len(body) + 1, kind) + body)
    out.flush()


def names(count):
    global next_name
    body = struct.pack(">I", count)
    for _ in range(count):
        name = b"entry-%d" % next_name
        next_name += 1
        body += string(name) + string(name) + struct.pack(">I", 0)
    return body


while True:
    head = take(4)
    if head is None:
        break
    body = take(struct.unpack(">I", head)[0])
    if body is None:
        break
    kind = body[0]
    if kind == INIT:
        send(VERSION, struct.pack(">I", 3))
        continue
    rid = body[1:5]
    if kind == REALPATH:
        send(NAME, rid + struct.pack(">I", 1) + string(b"/endless") + string(b"/endless") + DIR_ATTRS)
    elif kind in (STAT, LSTAT):
        send(ATTRS, rid + DIR_ATTRS)
    elif kind == OPENDIR:
        send(HANDLE, rid + string(b"h"))
    elif kind == READDIR:
        if MODE == "empty":
            send(NAME, rid + names(0))
        elif MODE == "names":
            send(NAME, rid + names(100))
        else:
            time.sleep(0.05)
            send(NAME, rid + names(1))
    elif kind == CLOSE:
        send(STATUS, rid + struct.pack(">I", 0) + string(b"") + string(b""))
    else:
        send(STATUS, rid + struct.pack(">I", 8) + string(b"unsupported") + string(b""))
