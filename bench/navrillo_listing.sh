#!/usr/bin/env bash
# Runs the Navrillo listing benchmark: the pane's first published listing over `ls -la` of the same
# folder (goal: at most 0.8), over `ls -f | wc -l`, and the longest main-thread stretch of the first
# listing and of a re-listing of the folder shown (goal: under 4 ms).
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
b={x["name"].split("/")[0]:x for x in json.load(sys.stdin)["benchmarks"]}
r={k:v["real_time"] for k,v in b.items()}
for k,v in r.items(): print(f"{k:14s} {v:9.1f} ms")
print("listing ratio (pane model / ls -la): %.2f" % (r["PaneListing"]/r["LsLong"]))
print("listing ratio (pane model / ls -f | wc -l): %.1f" % (r["PaneListing"]/r["LsCount"]))
p=b["PaneListing"]
print("main thread blocked at most: %.1f ms (the reload call %.1f ms, the longest event %.1f ms)" %
      (p["main_blocked_ms"], p["reload_call_ms"], p["event_ms"]))
print("re-listing: main thread blocked at most: %.1f ms" % b["PaneRelisting"]["main_blocked_ms"])
'
