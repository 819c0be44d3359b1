#!/usr/bin/python3
"""An independent reader and writer of Brevane backup bundles, built only from the format's
description with PyNaCl (XChaCha20-Poly1305), argon2-cffi (Argon2id), cryptography (P-256 ECDH,
HKDF-SHA256) and zlib. The core's tests check that the core opens what this writes and that this
opens what the core writes.

  bundle_peer.py seal-password PAYLOAD PASSWORD OUT [COMPRESSION]
  bundle_peer.py seal-key PAYLOAD KEYFILE OUT           (to the key file's public key, signed by it)
  bundle_peer.py seal-to-bundle PAYLOAD BUNDLE OUT [SIGNER]
      to the public key of the certificate in BUNDLE's header, as anyone who has seen that bundle
      can; unsigned, or signed by the key file SIGNER
  bundle_peer.py open-password BUNDLE PASSWORD OUT
  bundle_peer.py open-key BUNDLE KEYFILE OUT
"""
import base64
import datetime
import json
import os
import struct
import sys
import zlib

import argon2.low_level as a2
import nacl.bindings as na
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MAGIC = b"BVBUNDLE1"
ECDH_LABEL = b"brevane-bundle-v1/ecdh-p256-hkdf256"
AAD_PREFIX = b"brevane-bundle-1:"
SIGNATURE_LABEL = b"brevane-bundle-1/signature"
b64 = lambda b: base64.b64encode(b).decode()
unb64 = lambda s: base64.b64decode(s, validate=True)


def point(pub):
    return pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def load_private(path):
    text = open(path, "rb").read()
    at = text.index(b"-----BEGIN PRIVATE KEY-----")
    return serialization.load_pem_private_key(text[at:], password=None)


def hkdf(shared, eph, rcpt):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=ECDH_LABEL + eph + rcpt).derive(shared)


def signed_bytes(header_bytes, cipher):
    return SIGNATURE_LABEL + struct.pack(">I", len(header_bytes)) + header_bytes + cipher


def seal(payload, mode, secret, compression="deflate", signer=None):
    data_key, nonce = os.urandom(32), os.urandom(24)
    header = {"format": 1, "app": "brevane-peer", "appVersion": "0", "mode": mode,
              "addedAt": datetime.datetime.now(datetime.timezone.utc).isoformat(),
              "aead": "xchacha20poly1305", "compression": compression, "nonce": b64(nonce)}
    if mode == "password":
        salt, wn = os.urandom(16), os.urandom(24)
        kek = a2.hash_secret_raw(secret.encode(), salt, time_cost=3, memory_cost=65536, parallelism=1,
                                 hash_len=32, type=a2.Type.ID, version=19)
        header["kdf"] = {"algorithm": "argon2id", "version": 19, "memoryKib": 65536, "iterations": 3,
                         "parallelism": 1, "salt": b64(salt)}
        wrapped = wn + na.crypto_aead_xchacha20poly1305_ietf_encrypt(data_key, AAD_PREFIX + b"password/argon2id", wn, kek)
    else:
        rcpt = point(secret)
        eph = ec.generate_private_key(ec.SECP256R1())
        kek = hkdf(eph.exchange(ec.ECDH(), secret), point(eph.public_key()), rcpt)
        wn = os.urandom(24)
        header["wrap"] = {"algorithm": "ecdh-p256-hkdf-sha256", "ephemeralPublicKey": b64(point(eph.public_key())),
                          "certificate": "", "nonce": b64(wn)}
        wrapped = na.crypto_aead_xchacha20poly1305_ietf_encrypt(
            data_key, AAD_PREFIX + b"certificate/ecdh-p256-hkdf-sha256", wn, kek)
    header["wrappedKey"] = b64(wrapped)
    hb = json.dumps(header, separators=(",", ":")).encode()
    if compression == "deflate":
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(payload) + c.flush()
    else:
        body = payload
    if signer is not None:
        # The encrypted bytes do not depend on the associated data; only the tag does.
        cipher = na.crypto_aead_xchacha20poly1305_ietf_encrypt(body, b"", nonce, data_key)[:-16]
        header["signature"] = b64(signer.sign(signed_bytes(hb, cipher), ec.ECDSA(hashes.SHA256())))
        hb = json.dumps(header, separators=(",", ":")).encode()
    return MAGIC + struct.pack(">I", len(hb)) + hb + na.crypto_aead_xchacha20poly1305_ietf_encrypt(body, hb, nonce, data_key)


def open_bundle(data, secret):
    assert data[:9] == MAGIC
    (n,) = struct.unpack(">I", data[9:13])
    hb, ct = data[13:13 + n], data[13 + n:]
    h = json.loads(hb)
    if h["mode"] == "password":
        k = h["kdf"]
        kek = a2.hash_secret_raw(secret.encode(), unb64(k["salt"]), time_cost=k["iterations"],
                                 memory_cost=k["memoryKib"], parallelism=k["parallelism"], hash_len=32,
                                 type=a2.Type.ID, version=19)
        w = unb64(h["wrappedKey"])
        data_key = na.crypto_aead_xchacha20poly1305_ietf_decrypt(w[24:], AAD_PREFIX + b"password/argon2id", w[:24], kek)
    else:
        tail = ',"signature":"{}"}}'.format(h["signature"]).encode()
        assert hb.endswith(tail), "the signature does not end the header"
        secret.public_key().verify(unb64(h["signature"]), signed_bytes(hb[:-len(tail)] + b"}", ct[:-16]),
                                   ec.ECDSA(hashes.SHA256()))
        wr = h["wrap"]
        eph_bytes = unb64(wr["ephemeralPublicKey"])
        eph = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), eph_bytes)
        kek = hkdf(secret.exchange(ec.ECDH(), eph), eph_bytes, point(secret.public_key()))
        data_key = na.crypto_aead_xchacha20poly1305_ietf_decrypt(
            unb64(h["wrappedKey"]), AAD_PREFIX + b"certificate/ecdh-p256-hkdf-sha256", unb64(wr["nonce"]), kek)
    body = na.crypto_aead_xchacha20poly1305_ietf_decrypt(ct, hb, unb64(h["nonce"]), data_key)
    return zlib.decompress(body, -15) if h["compression"] == "deflate" else body


def main(argv):
    cmd = argv[1]
    if cmd == "seal-password":
        out = seal(open(argv[2], "rb").read(), "password", argv[3], argv[5] if len(argv) > 5 else "deflate")
        open(argv[4], "wb").write(out)
    elif cmd == "seal-key":
        key = load_private(argv[3])
        open(argv[4], "wb").write(seal(open(argv[2], "rb").read(), "certificate", key.public_key(), signer=key))
    elif cmd == "seal-to-bundle":
        data = open(argv[3], "rb").read()
        (n,) = struct.unpack(">I", data[9:13])
        cert = x509.load_der_x509_certificate(unb64(json.loads(data[13:13 + n])["wrap"]["certificate"]))
        signer = load_private(argv[5]) if len(argv) > 5 else None
        open(argv[4], "wb").write(seal(open(argv[2], "rb").read(), "certificate", cert.public_key(), signer=signer))
    elif cmd == "open-password":
        open(argv[4], "wb").write(open_bundle(open(argv[2], "rb").read(), argv[3]))
    elif cmd == "open-key":
        open(argv[4], "wb").write(open_bundle(open(argv[2], "rb").read(), load_private(argv[3])))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
