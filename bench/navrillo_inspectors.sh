#!/usr/bin/env bash
# Runs the sticker drawing benchmark: one full paint of 100 stickers, and that paint as a share of
# one 60 Hz frame.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
b=[b for b in json.load(sys.stdin)["benchmarks"] if b["name"].startswith("HundredStickers")][0]
ms=b["real_time"]*{"s":1000,"ms":1,"us":0.001,"ns":1e-6}[b["time_unit"]]
print("100 stickers, one full paint: %.3f ms" % ms)
print("full paint / one 60 Hz frame: %.2f" % (ms/16.667))
'
