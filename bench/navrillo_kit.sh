#!/usr/bin/env bash
# Runs the kit drawing benchmark: a ribbon refresh, a gauge and a sidebar row, and the ribbon
# refresh as a share of one 60 Hz frame.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
bs=json.load(sys.stdin)["benchmarks"]
ms={b["name"].split("/")[0]:b["real_time"]*(1000 if b["time_unit"]=="s" else 1 if b["time_unit"]=="ms" else 0.001 if b["time_unit"]=="us" else 1e-6) for b in bs}
for k,v in ms.items(): print(f"{k:14s} {v:8.3f} ms")
print("ribbon refresh / one 60 Hz frame: %.2f" % (ms["RibbonRefresh"]/16.667))
'
