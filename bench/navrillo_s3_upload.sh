#!/usr/bin/env bash
# Runs the S3 upload benchmark and prints the client's rate beside curl -T's, over five rounds.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$out" | /usr/bin/python3 -c '
import json,sys
b=json.load(sys.stdin)["benchmarks"][0]
if b.get("error_occurred"): sys.exit("S3 upload benchmark failed: " + b.get("error_message", ""))
print("1 GB multipart upload to the drain store on 127.0.0.1, 5 rounds:   min   median      max")
for label, key, form in (("S3Client (MB/s)", "ours_MBps", "%.0f"), ("curl -T (MB/s)", "curl_MBps", "%.0f"),
                         ("S3Client (CPU s)", "ours_cpu_s", "%.2f"), ("curl -T (CPU s)", "curl_cpu_s", "%.2f")):
    print("  %-18s %28s %8s %8s" % ((label,) + tuple(form % b[key + k] for k in ("_min", "_median", "_max"))))
print("S3 upload ratio (S3Client / curl -T per round, goal >= 0.9): min %.2f median %.2f max %.2f"
      % (b["ratio_min"], b["ratio_median"], b["ratio_max"]))
'
