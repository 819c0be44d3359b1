#!/usr/bin/env bash
# Runs the inspector benchmark and prints the size on request of 200,000 files beside `du -s` of
# the same folder, in the same run.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"].split("/")[0]:b for b in json.load(sys.stdin)["benchmarks"]}
for k,b in r.items():
    note = ("   error: " + b["error_message"]) if b.get("error_occurred") else ""
    print("%-16s %9.1f ms%s" % (k, b["real_time"], note))
print("size on request ratio (inspector / du -s): %.2f" % (r["InspectorSize"]["real_time"]/r["DuS"]["real_time"]))
'
