#!/usr/bin/env bash
# Runs the long-list benchmark and prints each list's time and CPU beside its system tool's.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,re,sys
bs=json.load(sys.stdin)["benchmarks"]
name=lambda b: re.sub(r"/(iterations|real_time).*$", "", b["name"])
r={name(b):b["real_time"] for b in bs}
cpu={name(b):b.get("cpu_ms",0) for b in bs}
for k in r: print(f"{k:22s} {r[k]:9.1f} ms  cpu {cpu[k]:8.1f} ms")
print("connections tab / ss -tanp (10,000 sockets): time %.2f, cpu %.2f (goal at most 1.5)" % (r["ConnectionsTab10000"]/r["SsTanp10000"], cpu["ConnectionsTab10000"]/max(cpu["SsTanp10000"],1e-6)))
print("largest files tab / find -size +100M (200,000 files): time %.2f, cpu %.2f (goal at most 1.5)" % (r["LargestTab200000"]/r["Find200000"], cpu["LargestTab200000"]/max(cpu["Find200000"],1e-6)))
'
