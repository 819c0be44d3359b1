#!/usr/bin/env python3
"""Writes the seed inputs of the wire-format fuzz targets into tests/fuzz/corpus/<target>/:
a handful of well-formed conversations each, so the fuzzer starts from messages a real server
sends. Run it again after changing a seed; the files are committed."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


u8 = lambda v: struct.pack(">B", v)
u16 = lambda v: struct.pack(">H", v)
u32 = lambda v: struct.pack(">I", v)
u64 = lambda v: struct.pack(">Q", v)


# ---- RFB: one control byte (bit 0 binds a password, the rest pick the read size), then the server.
def server_init(w, h, name=b"demo"):
    fmt = bytes([32, 24, 0, 1]) + u16(255) * 3 + bytes([16, 8, 0, 0, 0, 0])
    return u16(w) + u16(h) + fmt + u32(len(name)) + name


def raw(x, y, w, h, fill=0x40):
    return u16(x) + u16(y) + u16(w) + u16(h) + u32(0) + bytes([fill]) * (w * h * 4)


def copy(dx, dy, sx, sy, w, h):
    return u16(dx) + u16(dy) + u16(w) + u16(h) + u32(1) + u16(sx) + u16(sy)


def update(*rects):
    return u8(0) + u8(0) + u16(len(rects)) + b"".join(rects)


messages = (update(raw(0, 0, 2, 2), copy(4, 2, 0, 0, 2, 2)) + u8(2) + u8(3) + b"\0\0\0" + u32(5) + b"hello"
            + u8(1) + b"\0" + u16(0) + u16(1) + u16(1) * 3)
write("rfb_reader", "v38_none", u8(0) + b"RFB 003.008\n" + u8(1) + u8(1) + u32(0) + server_init(16, 8) + messages)
write("rfb_reader", "v38_vnc_auth",
      u8(1 | 6) + b"RFB 003.008\n" + u8(2) + u8(1) + u8(2) + bytes(range(16)) + u32(0) + server_init(8, 8) + messages)
write("rfb_reader", "v37_none", u8(2) + b"RFB 003.007\n" + u8(1) + u8(1) + server_init(4, 4) + update(raw(1, 1, 3, 3)))
write("rfb_reader", "v33_vnc_auth", u8(1) + b"RFB 003.003\n" + u32(2) + bytes(16) + u32(0) + server_init(4, 4) + u8(2))
write("rfb_reader", "v38_refused", u8(0) + b"RFB 003.008\n" + u8(0) + u32(11) + b"go away now")
write("rfb_reader", "v38_wrong_password", u8(1) + b"RFB 003.008\n" + u8(1) + u8(2) + bytes(16) + u32(1) + u32(3) + b"bad")


# ---- SFTP: replies as the server frames them, one after the other.
def packet(t, body, rid=None):
    p = u8(t) + (u32(rid) if rid is not None else b"") + body
    return u32(len(p)) + p


def sstr(b):
    return u32(len(b)) + b


def attrs(size=None, ids=None, perm=None, times=None, ext=()):
    flags, out = 0, b""
    if size is not None:
        flags |= 1; out += u64(size)
    if ids is not None:
        flags |= 2; out += u32(ids[0]) + u32(ids[1])
    if perm is not None:
        flags |= 4; out += u32(perm)
    if times is not None:
        flags |= 8; out += u32(times[0]) + u32(times[1])
    if ext:
        flags |= 0x80000000; out += u32(len(ext)) + b"".join(sstr(k) + sstr(v) for k, v in ext)
    return u32(flags) + out


def status(rid, code, msg=b""):
    return packet(101, u32(code) + sstr(msg) + sstr(b"en"), rid)


version = packet(2, u32(3) + sstr(b"posix-rename@openssh.com") + sstr(b"1") + sstr(b"limits@openssh.com") + sstr(b"1")
                 + sstr(b"fsync@openssh.com") + sstr(b"1") + sstr(b"hardlink@openssh.com") + sstr(b"1"))
limits = packet(201, u64(262144) + u64(65536) + u64(65536) + u64(64), 1)
names = packet(104, u32(3) + sstr(b"notes.txt") + sstr(b"-rw-r--r-- 1 u u 12 notes.txt")
               + attrs(12, (1000, 1000), 0o100644, (1, 2))
               + sstr(b"src") + sstr(b"drwxr-xr-x 2 u u 4096 src") + attrs(4096, None, 0o40755)
               + sstr(b"link") + sstr(b"") + attrs(None, None, 0o120777, None, [(b"x@y", b"z")]), 4)
write("sftp_reader", "session", version + limits + packet(104, u32(1) + sstr(b"/home/u") + sstr(b"") + attrs(), 2)
      + packet(102, sstr(b"\0\0\0\1"), 3) + names + status(5, 1, b"End of file")
      + status(6, 0) + packet(105, attrs(12, (0, 0), 0o100600, (3, 4)), 7) + packet(103, sstr(b"hello world\n"), 8)
      + status(9, 2, b"No such file"))
write("sftp_reader", "version_only", packet(2, u32(3)))
write("sftp_reader", "download", version + packet(102, sstr(b"h1"), 1) + packet(103, sstr(b"abc" * 20), 2)
      + packet(103, sstr(b""), 3) + status(4, 1))
write("sftp_reader", "errors", version + status(1, 3, b"Permission denied") + status(2, 4, b"Failure")
      + status(3, 99, b"odd") + packet(200, b"", 4))


# ---- Team frames: a request frame as the host reads it, then a reply frame as the member reads it.
def frame(body):
    return u32(len(body)) + body


replies = [b'{"ok":true,"servers":[],"version":"1.1.34"}', b'{"error":"bad request","ok":false}']
requests = [
    b'{"op":"hello"}',
    b'{"code":"ABCD-1234","device":"laptop","op":"enroll","password":"pw","username":"ann"}',
    b'{"have":"","op":"sync","token":"t0k"}',
    b'{"op":"metrics","serverId":"s1","token":"t0k"}',
    b'{"op":"file-list","path":"/var/log","server_id":"s1","token":"t0k"}',
    b'{"op":"file-download","path":"/etc/hosts","serverId":"s1","token":"t0k"}',
    b'{"op":"file-open","serverId":"s1","token":"t0k"}',
    b'{"events":[{"at":"2026-01-01T00:00:00Z","kind":"ssh","text":"ok"}],"op":"logs","token":"t0k"}',
]
for i, rq in enumerate(requests):
    write("team_frames", f"request_{i}", frame(rq) + frame(replies[i % 2]))
# A download's reply, its bytes in exact base64 and with escapes the reader must still take.
write("team_frames", "download_reply",
      frame(requests[5]) + frame(b'{"bytes":"dGVhbSBieXRlcw==","name":"hosts","ok":true}'))
write("team_frames", "download_reply_escaped",
      frame(requests[5]) + frame(b'{"bytes":"dGVhbSBieXRl\\/w\\u003d\\u003d","name":"hosts","ok":true}'))


# ---- The monitor's /proc readers: the fixture tree's files in the target's order, each ended by a
# NUL (stat, meminfo, net/dev, diskstats, pressure/memory, 42/stat, 42/io, 42/comm, net/tcp,
# net/tcp6, net/udp, net/udp6, the exe and fd link's target, a battery's "name=value" lines), then
# one sock_diag batch.
def proc_tree(stat_name=b"worker", link=b"socket:[5001]", battery=b"", batch=b""):
    files = [
        b"cpu  4705 150 1120 16250 520 20 30 0 0 0\ncpu0 2352 75 560 8125 260 10 15 0 0 0\n"
        b"cpu1 2353 75 560 8125 260 10 15 0 0 0\nintr 1234\n",
        b"MemTotal:       16000000 kB\nMemFree:         4000000 kB\nMemAvailable:    8000000 kB\n"
        b"Buffers:          200000 kB\nCached:          3000000 kB\nAnonPages:       6000000 kB\n"
        b"Shmem:            100000 kB\nSlab:             300000 kB\nSwapTotal:       2000000 kB\n"
        b"SwapFree:        1500000 kB\n",
        b"Inter-|   Receive                            |  Transmit\n face |bytes    packets\n"
        b"    lo: 9000 10 0 0 0 0 0 0 9000 10 0 0 0 0 0 0\n  eth0: 123456 100 0 0 0 0 0 0 65432 90 0 0 0 0 0 0\n",
        b"   8       0 sda 5000 10 400000 300 6000 20 800000 900 0 1000 1200\n"
        b"   8       1 sda1 4000 10 300000 200 5000 20 700000 800 0 900 1000\n",
        b"some avg10=12.50 avg60=3.00 avg300=1.00 total=123456\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
        b"42 (" + stat_name + b") S 1 42 42 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 3 0 12345 1000000 "
        b"2500 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n",
        b"rchar: 1000\nwchar: 2000\nsyscr: 10\nsyscw: 20\nread_bytes: 4096\nwrite_bytes: 8192\n"
        b"cancelled_write_bytes: 0\n",
        stat_name + b"\n",
        b"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        b"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5001 1 0 100 0 0 10 0\n"
        b"   1: 0100007F:D2A4 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 5002 1 0 20 4 30 10 -1\n",
        b"  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        b"   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5003 1 0 100 0 0 10 0\n",
        b"   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
        b"  100: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 5004 2 0 0\n",
        b"",
        link,
        battery,
    ]
    return b"".join(f + b"\0" for f in files) + batch


def diag_message(family, sport, dport, state, inode, src, dst):
    # struct inet_diag_msg (host byte order but for the ports and addresses), inside a netlink header.
    body = struct.pack("<BBBB", family, state, 0, 0)
    body += struct.pack(">HH", sport, dport) + src.ljust(16, b"\0") + dst.ljust(16, b"\0")
    body += struct.pack("<I", 0) + struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF)
    body += struct.pack("<IIIII", 0, 0, 0, 1000, inode)
    return struct.pack("<IHHII", 16 + len(body), 20, 2, 1, 0) + body


done = struct.pack("<IHHII", 20, 3, 2, 1, 0) + u32(0)
laptop = (b"type=Battery\nstatus=Discharging\nenergy_now=19000000\nenergy_full=20000000\n"
          b"energy_full_design=24000000\npower_now=12000000\ncycle_count=321\n")
write("proc_readers", "machine", proc_tree(battery=laptop, batch=diag_message(2, 8080, 0, 10, 5001, bytes([127, 0, 0, 1]), b"")
                                           + diag_message(10, 22, 0, 10, 5003, bytes(15) + b"\1", b"") + done))
write("proc_readers", "odd_name", proc_tree(stat_name=b"a) (b c) ) x", link=b"/usr/bin/a) (b c (deleted)"))
write("proc_readers", "empty_files", b"\0" * 14)
# Counters near the ends of 64 bits, where sums, products and conversions overflow.
write("proc_readers", "large_counters",
      proc_tree(stat_name=b"big", battery=b"type=Battery\nstatus=Charging\ncharge_now=9223372036854775807\n"
                b"charge_full=9223372036854775807\ncurrent_now=-9223372036854775808\nvoltage_now=9223372036854775807\n")
      .replace(b"MemAvailable:    8000000 kB", b"MemAvailable:    9000000000000000 kB")
      .replace(b" 250 50 0 0 20 ", b" 9223372036854775808 50 0 0 20 "))
