#!/usr/bin/env bash
# Runs the cloud benchmark and prints the S3 client's multipart upload beside curl -T.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"].split("/")[0]:b for b in json.load(sys.stdin)["benchmarks"]}
for k,b in r.items(): print(f"{k:20s} {b[\"real_time\"]:9.1f} ms  {b[\"bytes_per_second\"]/1e6:7.1f} MB/s")
print("S3 upload throughput ratio (S3Client multipart / curl -T, goal >= 0.9): %.2f"
      % (r["S3ClientMultipart"]["bytes_per_second"]/r["CurlPut"]["bytes_per_second"]))
'
