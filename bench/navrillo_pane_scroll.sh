#!/usr/bin/env bash
# Runs the pane scroll benchmark: one scroll step of the list and of the grid over 100,000 items,
# each as a share of one 60 Hz frame.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
bs=json.load(sys.stdin)["benchmarks"]
unit={"s":1000,"ms":1,"us":0.001,"ns":1e-6}
for b in bs:
    ms=b["real_time"]*unit[b["time_unit"]]
    name=b["name"].split("/")[0]
    print("%-16s %8.3f ms   %5.2f of a 60 Hz frame" % (name, ms, ms/16.667))
'
