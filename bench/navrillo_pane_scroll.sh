#!/usr/bin/env bash
# Runs the pane scroll benchmark: one scroll step of the list and of the grid over 100,000 items,
# and the view's own part of opening the list and the grid over 1,000, 10,000 and 100,000 items
# (goal: under 100 ms at 100,000; each round opens a fresh view seven times and gives the median and
# the slowest of them).
# Each round is a process of its own (BV_SCROLL_ROUNDS, default 5); per round it gives the median
# and the 99th percentile of the steps, by the main thread's processor time and by the clock, and
# the report sets the median of the rounds (with their min and max) beside the goal: a step paints
# in under 8 ms, and 99 of 100 steps in under 16 ms (one 60 Hz frame). The queued calls taken
# between steps are reported apart. The load average is printed with it, since a busy machine
# moves the clock figures most.
set -euo pipefail
bench="$1"
rounds=${BV_SCROLL_ROUNDS:-5}
work=$(mktemp -d /tmp/bv-scroll-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$rounds"); do
  QT_QPA_PLATFORM=offscreen "$bench" --benchmark_format=json 2>/dev/null >"$work/round-$i.json"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$work"/round-*.json <<'PY'
import json, statistics, sys
goal = {"median": 8.0, "p99": 16.0}
runs = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("error_occurred"):
            print("%s: %s" % (b["name"], b.get("error_message", "failed")))
            continue
        name = b["name"].split("/")[0]
        if name.endswith("Open"):
            name = b["name"].split("/iterations")[0]
        runs.setdefault(name, []).append(b)
for name, bs in runs.items():
    if "Open/" in name:
        print("%s, %d rounds of %d opens:" % (name, len(bs), min(b["opens"] for b in bs)))
        for clock in ("cpu", "wall"):
            m = [b["%s_median_ms" % clock] for b in bs]
            worst = [b["%s_max_ms" % clock] for b in bs]
            goal = ""
            if name.endswith("items:100000"):
                goal = "; goal < 100, %s" % ("met" if statistics.median(m) < 100 else "NOT met")
            print("  %-4s median %7.2f ms (min %.2f, max %.2f), slowest open %.2f ms%s" % (
                clock, statistics.median(m), min(m), max(m), max(worst), goal))
        continue
    print("%s, %d rounds of %d to %d steps:" % (name, len(bs), min(b["steps"] for b in bs), max(b["steps"] for b in bs)))
    for clock in ("cpu", "wall"):
        parts = []
        for q in ("median", "p99"):
            v = [b["%s_%s_ms" % (clock, q)] for b in bs]
            m = statistics.median(v)
            parts.append("%s %6.2f ms (min %.2f, max %.2f; goal < %g, %s)" % (
                q, m, min(v), max(v), goal[q], "met" if m < goal[q] else "NOT met"))
        print("  %-4s %s" % (clock, ";  ".join(parts)))
    v = [b["between_cpu_median_ms"] for b in bs]
    w = [b["between_cpu_p99_ms"] for b in bs]
    print("  queued calls between steps (cpu): median %.2f ms (min %.2f, max %.2f), p99 %.2f ms (min %.2f, max %.2f)" % (
        statistics.median(v), min(v), max(v), statistics.median(w), min(w), max(w)))
PY
