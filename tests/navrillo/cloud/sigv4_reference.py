"""Signs requests with botocore's S3 signer, the reference the Navrillo signer is checked against.

/usr/bin/python3 sigv4_reference.py < cases.json
Each case: {"method", "url" (exactly as sent), "headers" {name: value}, "body" (base64), "date"
("yyyymmddThhmmssZ"), "access", "secret", "region"}. Prints one JSON list: each case's
Authorization header.
"""
import base64
import datetime
import json
import sys
import types

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def signed(case):
    instant = datetime.datetime.strptime(case["date"], "%Y%m%dT%H%M%SZ")
    clock = types.SimpleNamespace(datetime=types.SimpleNamespace(utcnow=lambda: instant))
    botocore.auth.datetime = clock
    request = AWSRequest(method=case["method"], url=case["url"], headers=dict(case["headers"]),
                         data=base64.b64decode(case["body"]))
    signer = botocore.auth.S3SigV4Auth(Credentials(case["access"], case["secret"]), "s3", case["region"])
    signer.add_auth(request)
    return request.headers["Authorization"]


print(json.dumps([signed(c) for c in json.load(sys.stdin)]))
