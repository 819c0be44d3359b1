#!/usr/bin/env bash
# Runs the store's save and load benchmarks (10,000 servers and credentials) and prints the save
# beside its reference, the same bytes written with write + fsync + rename + folder fsync, in turns.
set -euo pipefail
out=$(mktemp /tmp/bv-store-bench.XXXXXX.json)
trap 'rm -f "$out"' EXIT
"$(readlink -f "$1")" --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
for name, x in b.items():
    if x.get("error_occurred"):
        print(f"{name}: skipped: {x.get('error_message', 'no reason given')}")
s = b.get("BM_SaveBesidePlain", {})
if s and not s.get("error_occurred"):
    print(f"store save {s['save_ms']:.1f} ms, write + fsync + rename + folder fsync of the same bytes "
          f"{s['plain_flushed_ms']:.1f} ms: ratio {s['x_plain_flushed']:.2f} (median of 41 turns, worst "
          f"{s['x_plain_worst']:.2f}; goal at most 1.2)")
st = b.get("BM_SaveSteps", {})
if st and not st.get("error_occurred"):
    print(f"  of a save: writing the text alone {st['serialise_ms']:.1f} ms")
l = b.get("BM_StoreLoad", {})
if l and not l.get("error_occurred"):
    print(f"store load {l['real_time']:.1f} ms, {l.get('x_records', 0):.2f}x the records layer's own read "
          f"of the same text (bench_store_load covers 1k to 100k servers)")
PY
