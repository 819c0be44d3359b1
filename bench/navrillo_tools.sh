#!/usr/bin/env bash
# Runs the file tools benchmark and prints each tool beside the standard tool on the same data.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"].split("/")[0]:b["real_time"] for b in json.load(sys.stdin)["benchmarks"]}
for k,v in r.items(): print(f"{k:20s} {v:9.1f} ms")
print("compare ratio (CompareEngine / diff -rq, goal <= 1.0): %.2f" % (r["CompareTrees"]/r["DiffRq"]))
print("search ratio (SearchWalker / find -name, goal <= 1.2): %.2f" % (r["SearchByName"]/r["FindName"]))
print("share throughput ratio (share server / python3 http.server, goal >= 1.0): %.2f" % (r["PythonHttpServer"]/r["ShareServerDownload"]))
'
