#!/usr/bin/env python3
# An independent measure of a VNC server's own update rate: a minimal RFB viewer (no
# authentication, raw encoding, 32-bit pixels) that reads whole updates for a few seconds and prints
# updates per second and bytes per update. With --ahead N it keeps N incremental requests in flight
# (asks for the next as each update starts), as pipelining viewers do; with --ahead 0 it asks after
# each update is read, one at a time.
#   python3 bench/vnc_rate.py PORT [--seconds 5] [--ahead 1]
import socket
import struct
import sys
import time


def main():
    port = int(sys.argv[1])
    seconds = float(sys.argv[sys.argv.index('--seconds') + 1]) if '--seconds' in sys.argv else 5.0
    ahead = int(sys.argv[sys.argv.index('--ahead') + 1]) if '--ahead' in sys.argv else 1
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    f = s.makefile('rb', buffering=1 << 20)

    def read(n):
        b = f.read(n)
        if len(b) != n:
            raise SystemExit('the server closed the connection')
        return b

    version = read(12)
    s.sendall(b'RFB 003.008\n' if version >= b'RFB 003.008' else version)
    types = read(read(1)[0])
    if 1 not in types:
        raise SystemExit('the server wants authentication')
    s.sendall(b'\x01')
    if struct.unpack('>I', read(4))[0] != 0:
        raise SystemExit('the server refused')
    s.sendall(b'\x01')
    w, h = struct.unpack('>HH', read(4))
    read(16)
    read(struct.unpack('>I', read(4))[0])
    s.sendall(struct.pack('>BxxxBBBBHHHBBBxxx', 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
    s.sendall(struct.pack('>BxHi', 2, 1, 0))
    s.sendall(struct.pack('>BBHHHH', 3, 0, 0, 0, w, h))
    incremental = struct.pack('>BBHHHH', 3, 1, 0, 0, w, h)
    for _ in range(ahead - 1):
        s.sendall(incremental)
    updates, total, start, first = 0, 0, None, True
    while True:
        kind = read(1)[0]
        if kind != 0:
            raise SystemExit(f'unexpected server message {kind}')
        if ahead:
            s.sendall(incremental)
        count = struct.unpack('>xH', read(3))[0]
        size = 0
        for _ in range(count):
            x, y, rw, rh, enc = struct.unpack('>HHHHi', read(12))
            if enc != 0:
                raise SystemExit(f'unexpected encoding {enc}')
            read(rw * rh * 4)
            size += rw * rh * 4
        if not ahead:
            s.sendall(incremental)
        if first:  # the whole first screen does not count
            first, start = False, time.monotonic()
            continue
        if size:
            updates += 1
            total += size
        if time.monotonic() - start >= seconds:
            break
    took = time.monotonic() - start
    print(f'{w}x{h}: {updates / took:.1f} updates/s with changes, {total / max(1, updates) / 1e6:.2f} MB per update, '
          f'{total / took / 1e6:.0f} MB/s, {ahead} request(s) ahead')
    s.close()


if __name__ == '__main__':
    main()
