#!/usr/bin/env bash
# Runs the minute of the whole browser view (ribbon shown, the CPU panel open, the live machine
# sampled every second) beside `top -b -d 1 -n 60` in the same minute, and sets the two CPU times
# side by side against the goal of at most 1.0.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
b=json.load(sys.stdin)["benchmarks"][0]
if b.get("error_occurred"): sys.exit("ViewMinute: " + b.get("error_message", "failed"))
v,t=b["view_cpu_s"],b["top_cpu_s"]
print(f"view (ribbon shown, CPU panel open) cpu {v:.2f} s, top -b -d 1 -n 60 cpu {t:.2f} s in the same minute")
print("view cpu ratio (one minute of the view / top): %.2f (goal at most 1.0)" % (v/max(t,1e-6)))
'
