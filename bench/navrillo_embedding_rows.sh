#!/usr/bin/env bash
# Runs the server listing memory benchmark: bytes a row in use and resident while the native server
# view shows a listing of 100,000 and of 1,000,000 files, after the view closed, the load's peak and
# the time a selection of every row takes.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,sys
for b in json.load(sys.stdin)["benchmarks"]:
    rows=int(b["name"].split("rows:")[1].split("/")[0])
    print("%9d rows: shown %5.0f B/row in use, %5.0f B/row resident; closed %5.1f B/row in use, %5.1f B/row resident; loaded in %.2f s, resident peak %.0f MiB; all selected in %.2f s"
          % (rows, b["heap_B_per_row_shown"], b["rss_B_per_row_shown"], b["heap_B_per_row_closed"],
             b["rss_B_per_row_closed"], b["load_s"], b["load_peak_MiB"], b["select_all_s"]))
'
