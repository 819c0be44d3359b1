#!/usr/bin/env bash
# Runs the store's save and load benchmarks and prints the save beside its reference, the same bytes
# written with write + fsync + rename + folder fsync, in turns, at 1,000, 10,000 and 100,000 servers.
set -euo pipefail
report=$(cat <<'PY'
import json, sys
def key(name):
    parts = name.split("/")
    return "/".join([parts[0]] + [p for p in parts[1:] if p.isdigit()])
runs = {key(x["name"]): x for x in json.load(sys.stdin)["benchmarks"]}
for name, x in runs.items():
    if x.get("error_occurred"):
        print(f"{name}: skipped: {x.get('error_message', 'no reason given')}")
def ran(name):
    x = runs.get(name, {})
    return x if x and not x.get("error_occurred") else None
for servers in (1000, 10000, 100000):
    if s := ran(f"BM_SaveBesidePlain/{servers}"):
        print(f"{servers:>6} servers: store save {s['save_ms']:.2f} ms, write + fsync + rename + folder fsync of "
              f"the same bytes {s['plain_flushed_ms']:.2f} ms: ratio {s['x_plain_flushed']:.2f} (median of 41 "
              f"turns, worst {s['x_plain_worst']:.2f}; goal at most 1.2)")
    if st := ran(f"BM_SaveSteps/{servers}"):
        print(f"  of a save: writing the text alone {st['serialise_ms']:.2f} ms")
if l := ran("BM_StoreLoad"):
    print(f"store load {l['real_time']:.1f} ms, {l.get('x_records', 0):.2f}x the records layer's own read "
          f"of the same text (bench_store_load covers 1k to 100k servers)")
PY
)
"$(readlink -f "$1")" "${@:2}" --benchmark_format=json 2>/dev/null | /usr/bin/python3 -c "$report"
