#!/usr/bin/env bash
# Runs the monitor engine benchmark: the process pass time, the connection pass over many sockets,
# the paced folder measurement over `du -s` (also without the pace's pauses), and a minute of the
# engine's CPU time over a minute of top's.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,re,sys
bs=json.load(sys.stdin)["benchmarks"]
name=lambda b: re.sub(r"/(iterations|real_time).*$", "", b["name"])
r={name(b):b["real_time"] for b in bs}
cpu={name(b):b.get("cpu_s") for b in bs}
paused={name(b):b.get("paused_ms") for b in bs}
for k,v in r.items(): print(f"{k:26s} {v:9.1f} ms" + (f"  cpu {cpu[k]:.2f} s" if cpu[k] is not None else ""))
print("engine cpu ratio (one minute of the engine / top -b -d 1 -n 60): %.2f" % (cpu["EngineMinute"]/max(cpu["TopMinute"],1e-6)))
print("disk scan ratio (folder measurement at the manual pace / du -s): %.1f" % (r["DiskScan"]/r["DuScan"]))
print("disk walk ratio (the same without the pace pauses of %.0f ms / du -s): %.2f" % (paused["DiskScan"], (r["DiskScan"]-paused["DiskScan"])/r["DuScan"]))
'
