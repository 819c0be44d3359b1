#!/usr/bin/env bash
# Runs the monitor engine benchmark: the process pass time, and the paced folder measurement over `du -s`.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"].split("/")[0]:b["real_time"] for b in json.load(sys.stdin)["benchmarks"]}
for k,v in r.items(): print(f"{k:18s} {v:9.1f} ms")
print("disk scan ratio (folder measurement at the manual pace / du -s): %.1f" % (r["DiskScan"]/r["DuScan"]))
'
