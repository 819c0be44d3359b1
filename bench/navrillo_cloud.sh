#!/usr/bin/env bash
# Runs the cloud benchmark and prints the S3 client's multipart upload beside curl -T, against
# s3rver and against the drain peer that keeps nothing.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={}
for b in json.load(sys.stdin)["benchmarks"]:
    name, arg = b["name"].split("/")[0:2]
    r[(name, arg)] = b
    print("%-20s %-8s %9.1f ms %7.1f MB/s" % (name, ("s3rver", "drain")[int(arg)], b["real_time"], b["bytes_per_second"]/1e6))
for arg, store in (("0", "s3rver"), ("1", "drain peer")):
    print("S3 upload throughput ratio on %s (S3Client multipart / curl -T, goal >= 0.9): %.2f"
          % (store, r[("S3ClientMultipart", arg)]["bytes_per_second"]/r[("CurlPut", arg)]["bytes_per_second"]))
'
