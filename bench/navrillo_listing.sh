#!/usr/bin/env bash
# Runs the Navrillo listing benchmark and prints the pane listing's time over `ls -f | wc -l`.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"].split("/")[0]:b["real_time"] for b in json.load(sys.stdin)["benchmarks"]}
for k,v in r.items(): print(f"{k:14s} {v:9.1f} ms")
print("listing ratio (pane model / ls -f | wc -l): %.1f" % (r["PaneListing"]/r["LsCount"]))
'
