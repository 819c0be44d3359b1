#!/usr/bin/env bash
# Runs the pane folder benchmark: a navigate into 100,000 files to the first rows painted beside
# `ls -la` (goal: at most 1.0), the header sorts (ms), the resident memory of the 100,000 items
# shown over the empty pane (goal: under 60 MB; each round a process of its own) and a drop of
# 10,000 small files between the panes beside `cp -r` (goal: at most 1.3), with the processor time
# of both sides beside the clock. Every figure is the median of its rounds, with their min and max;
# the load average before and after is printed with them. The folders are made once, in a temporary
# folder removed at the end. BV_PANE_MEMORY_ROUNDS sets the memory rounds (default 3).
set -euo pipefail
bench="$1"
work=$(mktemp -d /tmp/bv-pane-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export BV_PANE_BENCH_DIR="$work" QT_QPA_PLATFORM=offscreen
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" --benchmark_filter='NavigateBesideLs|HeaderSort|DropBesideCp' --benchmark_format=json \
  2>/dev/null > "$work/main.json"
for _ in $(seq "${BV_PANE_MEMORY_ROUNDS:-3}"); do
  "$bench" --benchmark_filter='ShownMemory' --benchmark_format=json 2>/dev/null
done > "$work/memory.json"
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$work/main.json" "$work/memory.json" <<'PY'
import json, re, statistics, sys
b = {x["name"].split("/iterations")[0]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
def spread(c, k, unit="ms", digits=1):
    return f"{c[k]:.{digits}f} {unit} (min {c[k+'_min']:.{digits}f}, max {c[k+'_max']:.{digits}f})"
def failed(name):
    x = b.get(name)
    if x is None or x.get("error_occurred"):
        print(f"{name}: {x.get('error_message', 'failed') if x else 'did not run'}")
        return True
    return False
if not failed("NavigateBesideLs"):
    c = b["NavigateBesideLs"]
    print(f"navigate to 100,000 files, first rows painted: {spread(c, 'pane_ms')}; "
          f"ls -la to /dev/null: {spread(c, 'ls_ms')}")
    print(f"  ratio (pane / ls -la, goal <= 1.0): {spread(c, 'ratio', '', 2)}")
if not failed("HeaderSort"):
    c = b["HeaderSort"]
    for key in ("size", "name"):
        print(f"header click, sort by {key} of 100,000, to the re-sorted rows painted: {spread(c, key + '_click_ms')}; "
              f"the model's sort alone: {spread(c, key + '_sort_alone_ms')}")
mem = [x for x in json.loads("[" + re.sub(r"}\s*{", "},{", open(sys.argv[2]).read()) + "]")]
rows = [x for m in mem for x in m["benchmarks"] if not x.get("error_occurred")]
if rows:
    above = [x["above_empty_mib"] for x in rows]
    peak = [x["peak_above_empty_mib"] for x in rows]
    print(f"resident memory, 100,000 items shown over the empty pane ({rows[0]['empty_pane_mib']:.0f} MiB): "
          f"{statistics.median(above):.1f} MiB (min {min(above):.1f}, max {max(above):.1f}; goal < 60 MB = 57.2 MiB) "
          f"over {len(rows)} processes; peak while loading {statistics.median(peak):.1f} MiB")
else:
    print("ShownMemory: failed")
for arg, what in (("0", "one folder of 100 x 100 files"), ("1", "10,000 files selected")):
    name = f"DropBesideCp/files:{arg}"
    if failed(name):
        continue
    c = b[name]
    print(f"drop copy of 10,000 x 1 KiB, {what}: {spread(c, 'pane_ms')}; cp -r: {spread(c, 'cp_ms')}")
    print(f"  ratio (pane / cp -r, goal <= 1.3): {spread(c, 'ratio', '', 2)}")
    print(f"  processor time: pane {spread(c, 'pane_cpu_ms')}; cp -r {spread(c, 'cp_cpu_ms')}; "
          f"ratio {spread(c, 'cpu_ratio', '', 2)}")
PY
