#!/usr/bin/env bash
# Runs the records benchmark and prints our time over plain nlohmann::json for reading and writing.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"]:b["real_time"] for b in json.load(sys.stdin)["benchmarks"]}
for k,v in r.items(): print(f"{k:22s} {v:8.2f} ms")
print("read  ratio (records / nlohmann parse): %.2f" % (r["RecordsRead"]/r["PlainJsonParse"]))
print("write ratio (records / nlohmann dump):  %.2f" % (r["RecordsWritePretty"]/r["PlainJsonDump"]))
'
