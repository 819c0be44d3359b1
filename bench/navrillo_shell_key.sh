#!/usr/bin/env bash
# Runs the pane key benchmark: a Down key in a pane of 10,000 items to its frame, beside a plain
# QListView over the same rows (goal: at most 2x at the median). The rounds run in one process
# (BV_KEY_ROUNDS, default 7); the load average is printed with it, since a busy machine moves the
# figures most.
set -euo pipefail
bench="$1"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen "$bench" 2>/dev/null
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
