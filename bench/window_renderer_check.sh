#!/usr/bin/env bash
# The renderer check's cost at start, on an Xvfb display of its own: bench_window_renderer_check run
# --runs times (9) probing OpenGL at every start (no runtime folder), then as often with the answer
# kept in a runtime folder of its own (the first of those probes and keeps it). Prints the medians
# of the check and of process start to its answer, and the kept answer's cost beside the probe's.
#   bench/window_renderer_check.sh build/bench/bench_window_renderer_check [--runs 9]
set -euo pipefail
program=${1:?usage: window_renderer_check.sh PROGRAM [--runs N]}
runs=9
[ "${2:-}" = --runs ] && runs=${3:?}
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=:$(cat "$work/display")
mkdir -m 700 "$work/run"
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
for _ in $(seq "$runs"); do
  env -u XDG_RUNTIME_DIR DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" 2>/dev/null >>"$work/probed"
done
for _ in $(seq "$runs"); do
  XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" 2>/dev/null >>"$work/kept"
done
field() { sed -n "s/.*$1 \([0-9.]*\) ms.*/\1/p" "$2" | median; }
# The kept runs but their first, which probed.
tail -n +2 "$work/kept" >"$work/read"
probe=$(field check "$work/probed")
read=$(field check "$work/read")
echo "renderer: $(sed -n 's/.*process start (\(.*\))$/\1/p' "$work/probed" | head -1)"
echo "check, median of $runs: probed ${probe} ms, answer kept for the session ${read} ms (ratio $(awk -v a="$read" -v b="$probe" 'BEGIN {printf "%.3f", a / b}'))"
echo "process start to the answer, median: probed $(sed -n 's/.*answered \([0-9.]*\) ms.*/\1/p' "$work/probed" | median) ms, kept $(sed -n 's/.*answered \([0-9.]*\) ms.*/\1/p' "$work/read" | median) ms"
