#!/usr/bin/env bash
# Runs the store's save and load benchmarks (10,000 servers and credentials) and prints the save
# beside its reference, the same bytes written with write + fsync + rename + folder fsync, in turns.
set -euo pipefail
report=$(cat <<'PY'
import json, sys
runs = {x["name"].split("/")[0]: x for x in json.load(sys.stdin)["benchmarks"]}
for name, x in runs.items():
    if x.get("error_occurred"):
        print(f"{name}: skipped: {x.get('error_message', 'no reason given')}")
def ran(name):
    x = runs.get(name, {})
    return x if x and not x.get("error_occurred") else None
if s := ran("BM_SaveBesidePlain"):
    print(f"store save {s['save_ms']:.1f} ms, write + fsync + rename + folder fsync of the same bytes "
          f"{s['plain_flushed_ms']:.1f} ms: ratio {s['x_plain_flushed']:.2f} (median of 41 turns, worst "
          f"{s['x_plain_worst']:.2f}; goal at most 1.2)")
if st := ran("BM_SaveSteps"):
    print(f"  of a save: writing the text alone {st['serialise_ms']:.1f} ms")
if l := ran("BM_StoreLoad"):
    print(f"store load {l['real_time']:.1f} ms, {l.get('x_records', 0):.2f}x the records layer's own read "
          f"of the same text (bench_store_load covers 1k to 100k servers)")
PY
)
"$(readlink -f "$1")" --benchmark_format=json 2>/dev/null | /usr/bin/python3 -c "$report"
