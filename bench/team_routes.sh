#!/usr/bin/env bash
# Runs the team member's terminal and file-read benchmark (it starts and stops its own sshd and
# both cores) in a private keyring, and prints each member figure beside the host's direct one.
# Needs root (the sshd fixture's test user).
set -euo pipefail
out=$(mktemp /tmp/bv-team-routes.XXXXXX.json)
trap 'rm -f "$out"' EXIT
bash "$(dirname "$0")/private_keyring.sh" "$(readlink -f "$1")" --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
def mbs(n): return b[n]["bytes_per_second"] / 1e6
tm, td = mbs("BM_TerminalMember"), mbs("BM_TerminalDirect")
print(f"terminal cat: member of the team {tm:.1f} MB/s, direct {td:.1f} MB/s, ratio {tm/td:.2f} (goal >= 0.8)")
fm, fd = mbs("BM_FileMember"), mbs("BM_FileDirect")
print(f"4 MiB download: member through the host {fm:.1f} MB/s ({b['BM_FileMember']['real_time']:.0f} ms), "
      f"direct SFTP {fd:.1f} MB/s ({b['BM_FileDirect']['real_time']:.0f} ms), ratio {fm/fd:.2f}")
PY
