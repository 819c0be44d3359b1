#!/usr/bin/env bash
# Runs the ribbon benchmarks: one refresh of every tile as the window repaints it and the whole group
# drawn again, each beside the 2 ms goal and a 60 Hz frame (by the CPU time of every thread of the
# process), and the resident size after opening and closing every panel 100 times beside its goal
# of no growth.
set -euo pipefail
out=$(QT_QPA_PLATFORM=offscreen "$1" --benchmark_format=json 2>/dev/null)
echo "$out" | /usr/bin/python3 -c '
import json,re,sys
bs={re.sub(r"/(iterations|process_time).*$","",b["name"]):b for b in json.load(sys.stdin)["benchmarks"]}
scale={"s":1000,"ms":1,"us":0.001,"ns":1e-6}
for name in ("RibbonRefresh","RibbonFullDraw"):
  b=bs[name]
  ms=b["real_time"]*scale[b["time_unit"]]
  cpu=b["cpu_time"]*scale[b["time_unit"]]
  extra=("  tiles drawn %.1f of 5" % b["tile_paints"]) if "tile_paints" in b else ""
  print(f"{name:15s} {ms:7.3f} ms (cpu {cpu:.3f} ms)  / goal 2 ms: {cpu/2:.2f}  / 60 Hz frame: {cpu/16.667:.2f}{extra}")
m=bs["PanelsOpenClose"]
print("every panel (%d) opened and closed: rss %.1f MiB before, %.1f MiB after 100 times (growth %.2f MiB), %.1f MiB after 200 (growth over the second hundred %.2f MiB; goal 0); widgets %d before, %d after"
      % (m["panels"], m["rss_before_mib"], m["rss_100_mib"], m["rss_100_mib"] - m["rss_before_mib"], m["rss_200_mib"],
         m["rss_200_mib"] - m["rss_100_mib"], m["widgets_before"], m["widgets_after"]))
'
