#!/usr/bin/env bash
# Runs the Navrillo copy benchmark: a 1 GiB file copied by the file-system service over `cp` of the
# same file (goal: at most 1.2), dense and sparse, and the room each sparse copy takes on disk
# (goal: the same as cp's).
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
b={x["name"].split("/")[0]:x for x in json.load(sys.stdin)["benchmarks"]}
for k,v in b.items(): print("%-14s %9.1f ms  %7.1f MiB on disk" % (k, v["real_time"], v["MiB_on_disk"]))
for kind in ("Dense","Sparse"):
    print("%s copy ratio (service / cp): %.2f" % (kind.lower(), b["Service"+kind]["real_time"]/b["Cp"+kind]["real_time"]))
'
