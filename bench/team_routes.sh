#!/usr/bin/env bash
# Runs the team member's terminal and file-read benchmark (it starts and stops its own sshd and
# both cores) in a private keyring, and prints each member figure beside the host's direct one.
# Needs root (the sshd fixture's test user). Further arguments go to the program
# (--benchmark_filter=BM_FileRead runs the downloads alone).
set -euo pipefail
out=$(mktemp /tmp/bv-team-routes.XXXXXX.json)
trap 'rm -f "$out"' EXIT
bash "$(dirname "$0")/private_keyring.sh" "$(readlink -f "$1")" "${@:2}" --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
def ran(name):
    """The benchmark's figures, or none after saying why it has none (a skipped one has no counters)."""
    if name not in b:
        print(f"{name}: did not run")
    elif b[name].get("error_occurred"):
        print(f"{name}: skipped: {b[name].get('error_message', 'no reason given')}")
    else:
        return b[name]
    return None
if t := ran("BM_Terminal"):
    print(f"terminal cat: member of the team {t['member_MBps']:.1f} MB/s, direct {t['direct_MBps']:.1f} MB/s, "
          f"median ratio {t['ratio']:.2f} (goal >= 0.8)")
if f := ran("BM_FileRead"):
    print(f"4 MiB download: member through the host {f['member_MBps']:.1f} MB/s, direct SFTP {f['direct_MBps']:.1f} MB/s, "
          f"ratio min/median/max {f['ratio_min']:.2f} / {f['ratio']:.2f} / {f['ratio_max']:.2f} (goal >= 0.8 at the median); one team request without data (open): {f['member_open_ms']:.0f} ms; "
          f"page faults per download {f['member_faults']:.0f} (member, host side included) / {f['direct_faults']:.0f} (direct), "
          f"processor time per download {f['member_cpu_ms']:.0f} ms / {f['direct_cpu_ms']:.0f} ms")
PY
