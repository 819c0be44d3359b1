#!/usr/bin/env bash
# Runs the zone-list benchmark (it starts and stops its own HTTPS stand-in) and prints the time of
# the enriched list over the same requests made one after another; the goal is close to 0.25.
set -euo pipefail
out=$("$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
r={b["name"].split("/")[0]:b for b in json.load(sys.stdin)["benchmarks"]}
for k,b in r.items():
    if b.get("error_occurred"): sys.exit(k + ": " + b.get("error_message", "failed"))
    t = b["real_time"]
    print(f"{k:26s} {t:10.0f} ms")
print("ratio (enriched / one after another): %.2f" % (r["ZoneListEnriched"]["real_time"]/r["ZoneListOneAfterAnother"]["real_time"]))
'
