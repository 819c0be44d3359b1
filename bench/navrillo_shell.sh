#!/usr/bin/env bash
# Runs the window shell benchmark: drawing a sidebar of 50 pinned folders and 20 cloud mounts, and
# one step of a width drag with its layout, each beside one 60 Hz frame.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
bs=json.load(sys.stdin)["benchmarks"]
scale={"s":1000,"ms":1,"us":0.001,"ns":1e-6}
for b in bs:
  ms=b["real_time"]*scale[b["time_unit"]]
  name=b["name"].split("/")[0]
  print(f"{name:16s} {ms:8.3f} ms  ({ms/16.667:.2f} of a 60 Hz frame)")
'
