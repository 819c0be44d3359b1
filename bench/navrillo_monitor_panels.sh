#!/usr/bin/env bash
# Runs the ribbon refresh benchmark and sets one refresh of every tile beside a 60 Hz frame.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
b=json.load(sys.stdin)["benchmarks"][0]
ms=b["real_time"]*{"s":1000,"ms":1,"us":0.001,"ns":1e-6}[b["time_unit"]]
print(f"RibbonRefresh  {ms:8.3f} ms")
print("ribbon refresh / one 60 Hz frame: %.2f" % (ms/16.667))
'
