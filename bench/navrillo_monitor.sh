#!/usr/bin/env bash
# Runs the monitor engine benchmark: the process pass time, the paced folder measurement over
# `du -s`, and a minute of the engine's CPU time over a minute of top's.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
bs=json.load(sys.stdin)["benchmarks"]
r={b["name"].split("/")[0]:b["real_time"] for b in bs}
cpu={b["name"].split("/")[0]:b.get("cpu_s") for b in bs}
for k,v in r.items(): print(f"{k:18s} {v:9.1f} ms" + (f"  cpu {cpu[k]:.2f} s" if cpu[k] is not None else ""))
print("engine cpu ratio (one minute of the engine / top -b -d 1 -n 60): %.2f" % (cpu["EngineMinute"]/max(cpu["TopMinute"],1e-6)))
print("disk scan ratio (folder measurement at the manual pace / du -s): %.1f" % (r["DiskScan"]/r["DuScan"]))
'
