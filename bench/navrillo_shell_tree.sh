#!/usr/bin/env bash
# Runs the inline folder tree benchmark: unfolding a tree over 10,000 subfolders to its first rows
# on screen, over `ls -d */ | wc -l` of the same folder, and the longest main-thread stretch
# meanwhile (goal: under one 60 Hz frame, 16.7 ms).
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
b={x["name"].split("/")[0]:x for x in json.load(sys.stdin)["benchmarks"]}
for k,v in b.items():
  if v.get("error_occurred"): sys.exit(k+": "+v.get("error_message",""))
r={k:v["real_time"] for k,v in b.items()}
for k,v in r.items(): print(f"{k:12s} {v:8.1f} ms")
t=b["TreeUnfold"]
print("first rows ratio (inline tree / ls -d */ | wc -l): %.2f" % (r["TreeUnfold"]/r["LsDirs"]))
print("main thread blocked at most: %.1f ms (%d rows drawn of 10000 folders)" % (t["main_blocked_ms"], t["rows"]))
'
