#!/usr/bin/env bash
# Runs the preview benchmark: a 24-megapixel JPEG from selection to picture on screen, beside
# ImageMagick's `convert -resize` of the same file to the preview's size.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
bs=json.load(sys.stdin)["benchmarks"]
scale={"s":1000,"ms":1,"us":0.001,"ns":1e-6}
r={b["name"].split("/")[0]:b["real_time"]*scale[b["time_unit"]] for b in bs}
size=next((b.get("label","") for b in bs if b["name"].startswith("ConvertResize")),"")
for k,v in r.items(): print(f"{k:24s} {v:8.1f} ms")
print("preview ratio (selection to picture / convert -resize %s, goal <= 1.0): %.2f" % (size, r["PreviewSelectToPicture"]/r["ConvertResize"]))
'
