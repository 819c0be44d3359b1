#!/usr/bin/env bash
# Runs the scheduler and apt-parse benchmark, then times `grep -c` over the same 5,000-line listing.
set -euo pipefail
f=$(mktemp)
trap 'rm -f "$f"' EXIT
out=$(BV_BENCH_APT_FILE="$f" "$1" --benchmark_format=json 2>/dev/null)
grep_ms=$(/usr/bin/python3 -c '
import subprocess,sys,time
t=time.perf_counter()
for _ in range(20): subprocess.run(["grep","-c","upgradable from:",sys.argv[1]],stdout=subprocess.DEVNULL)
print((time.perf_counter()-t)/20*1000)' "$f")
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"]:b["real_time"] for b in json.load(sys.stdin)["benchmarks"]}
for k,v in r.items(): print(f"{k:22s} {v:8.3f} ms")
g=float(sys.argv[1])
print(f"grep -c (same text)    {g:8.3f} ms (process start included)")
print("parse ratio (parse_apt / grep -c): %.2f" % (r["AptParse5000"]/g))
' "$grep_ms"
