#!/usr/bin/python3
# A stand-in S3 store for the upload benchmark: it speaks just enough of the wire format for a
# plain PUT and a multipart upload (create, parts, complete, abort), reads every body into one
# reused buffer and drops it, so the store is never what limits the rate measured. Each
# connection has a thread of its own, and socket reads release the interpreter's lock, so
# several parts are drained at once.
#
# It checks what it can without keeping bytes: a part's ETag comes back in the complete request,
# part numbers must ascend, and the sizes must add up. GET of a key answers the size stored, as
# text, in place of the bytes it never kept.
#
# /usr/bin/python3 s3_drain_store.py PORT
# Listens on 127.0.0.1:PORT and serves until SIGTERM.
import os
import re
import signal
import socket
import sys
import threading
from urllib.parse import parse_qs, urlsplit

CHUNK = 4 * 1024 * 1024
lock = threading.Lock()
uploads = {}  # upload id -> {part number: (etag, bytes)}
objects = {}  # path -> bytes stored
next_id = [0]


def answer(conn, status, reason, body=b"", headers=()):
    head = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {len(body)}"]
    head += [f"{name}: {value}" for name, value in headers]
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)


def error(conn, status, code):
    body = f"<Error><Code>{code}</Code><Message>{code}</Message></Error>".encode()
    answer(conn, status, code, body, [("Content-Type", "application/xml")])


def drain(conn, pending, length, buf, view):
    """Reads `length` body bytes, the first from `pending`; returns the bytes left over after it."""
    if len(pending) >= length:
        return pending[length:]
    left = length - len(pending)
    while left > 0:
        n = conn.recv_into(view, min(left, CHUNK))
        if n == 0:
            raise ConnectionError("closed inside a body")
        left -= n
    return b""


def complete(upload_id, path, body):
    with lock:
        parts = uploads.pop(upload_id, None)
    if parts is None:
        return 404, b"<Error><Code>NoSuchUpload</Code></Error>"
    listed = re.findall(rb"<Part><PartNumber>(\d+)</PartNumber><ETag>([^<]*)</ETag></Part>", body)
    numbers = [int(n) for n, _ in listed]
    if not listed or numbers != sorted(set(numbers)):
        return 400, b"<Error><Code>InvalidPartOrder</Code></Error>"
    for number, etag in listed:
        if parts.get(int(number), (None,))[0] != etag.decode():
            return 400, b"<Error><Code>InvalidPart</Code></Error>"
    with lock:
        objects[path] = sum(parts[n][1] for n in numbers)
    return 200, b'<CompleteMultipartUploadResult><ETag>"done"</ETag></CompleteMultipartUploadResult>'


def serve(conn):
    buf = bytearray(CHUNK)
    view = memoryview(buf)
    pending = b""
    try:
        while True:
            while b"\r\n\r\n" not in pending:
                got = conn.recv(65536)
                if not got:
                    return
                pending += got
            head, pending = pending.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            if headers.get("expect", "").lower() == "100-continue":
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            url = urlsplit(target)
            query = parse_qs(url.query, keep_blank_values=True)
            path = url.path
            if method == "POST" and "uploadId" in query:
                while len(pending) < length:
                    got = conn.recv(65536)
                    if not got:
                        return
                    pending += got
                body, pending = pending[:length], pending[length:]
                status, reply = complete(query["uploadId"][0], path, body)
                answer(conn, status, "OK" if status == 200 else "Error", reply,
                       [("Content-Type", "application/xml")])
                continue
            pending = drain(conn, pending, length, buf, view)
            if method == "POST" and "uploads" in query:
                with lock:
                    next_id[0] += 1
                    upload_id = f"{next_id[0]:x}"
                    uploads[upload_id] = {}
                body = (f"<InitiateMultipartUploadResult><UploadId>{upload_id}</UploadId>"
                        "</InitiateMultipartUploadResult>").encode()
                answer(conn, 200, "OK", body, [("Content-Type", "application/xml")])
            elif method == "PUT" and "partNumber" in query and "uploadId" in query:
                upload_id, number = query["uploadId"][0], int(query["partNumber"][0])
                etag = f'"{upload_id}-{number}-{length}"'
                with lock:
                    parts = uploads.get(upload_id)
                    if parts is not None:
                        parts[number] = (etag, length)
                if parts is None:
                    error(conn, 404, "NoSuchUpload")
                else:
                    answer(conn, 200, "OK", b"", [("ETag", etag)])
            elif method == "PUT":
                with lock:
                    objects[path] = length
                answer(conn, 200, "OK", b"", [("ETag", f'"{length}"')])
            elif method == "DELETE" and "uploadId" in query:
                with lock:
                    found = uploads.pop(query["uploadId"][0], None) is not None
                answer(conn, 204, "No Content") if found else error(conn, 404, "NoSuchUpload")
            elif method == "GET":
                with lock:
                    size = objects.get(path)
                if size is None:
                    error(conn, 404, "NoSuchKey")
                else:
                    answer(conn, 200, "OK", str(size).encode(), [("Content-Type", "text/plain")])
            else:
                error(conn, 501, "NotImplemented")
    except (ConnectionError, OSError, ValueError):
        pass
    finally:
        conn.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[1])))
    server.listen(64)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
