#!/usr/bin/env bash
# Runs the headless runner benchmark: start to first byte, and a whole due-jobs start.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
for b in json.load(sys.stdin)["benchmarks"]:
    print("%-14s %8.1f ms" % (b["name"].split("/")[0], b["real_time"]))
'
