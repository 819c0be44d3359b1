"""Signs test ID tokens as Apple's identity service would, with an RSA key from openssl genrsa.

python3 apple_tokens.py jwks KEY KID            prints the key set with that key under KID
python3 apple_tokens.py sign KEY HEADER CLAIMS  prints header.claims.signature (RS256, or the
                                                header's "alg" HS256 keyed with the public n, or none)
"""
import base64
import hashlib
import hmac
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def int_bytes(n):
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


mode = sys.argv[1]
k = key(sys.argv[2])
nums = k.public_key().public_numbers()
if mode == "jwks":
    print(json.dumps({"keys": [{"kty": "RSA", "kid": sys.argv[3], "use": "sig", "alg": "RS256",
                                "n": b64(int_bytes(nums.n)), "e": b64(int_bytes(nums.e))}]}))
else:
    header, claims = json.loads(sys.argv[3]), json.loads(sys.argv[4])
    signing = (b64(json.dumps(header).encode()) + "." + b64(json.dumps(claims).encode())).encode()
    alg = header.get("alg")
    if alg == "RS256":
        sig = k.sign(signing, padding.PKCS1v15(), hashes.SHA256())
    elif alg == "HS256":
        sig = hmac.new(b64(int_bytes(nums.n)).encode(), signing, hashlib.sha256).digest()
    else:
        sig = b""
    print(signing.decode() + "." + b64(sig))
