#!/usr/bin/env bash
# Runs the tool sheets benchmark and prints each sheet beside the standard tool on the same data.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
bs=json.load(sys.stdin)["benchmarks"]
r={b["name"].split("/")[0]:b["real_time"] for b in bs}
sheet=[b["sheet_ms"] for b in bs if "sheet_ms" in b][0]
for k,v in r.items(): print(f"{k:20s} {v:9.1f} ms")
print("search, first hit drawn / find -iname (goal <= 1.2): %.2f" % (r["SearchSheetFirstHit"]/r["FindIname"]))
print("search, all hits drawn / find -iname (goal <= 1.2): %.2f" % (r["SearchSheetAllHits"]/r["FindIname"]))
print("compare sheet / diff -rq (goal <= 1.0): %.2f" % (r["CompareSheet"]/r["DiffRq"]))
print("compare sheet / engine alone (goal <= 1.10): %.2f; the sheet itself, result to drawn: %.1f ms" % (r["CompareSheet"]/r["CompareEngineAlone"], sheet))
'
