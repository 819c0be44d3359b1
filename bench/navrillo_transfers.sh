#!/usr/bin/env bash
# Runs the transfer queue benchmark and prints its copy beside `cp -r` on the same tree.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"].split("/")[0]:b["real_time"] for b in json.load(sys.stdin)["benchmarks"]}
for k,v in r.items(): print(f"{k:20s} {v:9.1f} ms")
print("mount copy ratio (transfer queue / cp -r, goal <= 1.3): %.2f" % (r["MountCopy"]/r["CpR"]))
'
