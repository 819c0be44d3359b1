#!/usr/bin/env bash
# Runs the resize drag benchmark of files mode: the processor time of one drag step (the layout and
# the repaint, every thread of the process) beside one 60 Hz frame, and the widgets painted a step.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR > 1 && $5 == "ms" {
    gsub(/"/, "", $1); sub(/\/min_time.*/, "", $1)
    printf "%-20s %7.2f ms of processor time a step (%.2f of a 60 Hz frame), %.0f widgets painted\n", $1, $4, $4 / 16.667, $NF
  }'
