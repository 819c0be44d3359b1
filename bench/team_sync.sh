#!/usr/bin/env bash
# Runs the team host's sync benchmark (it starts its own host, in this process and as a child
# process, on 127.0.0.1) and prints each figure beside its reference from the same run.
set -euo pipefail
out=$(mktemp /tmp/bv-team-sync.XXXXXX.json)
trap 'rm -f "$out"' EXIT
"$(readlink -f "$1")" --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
def ready(*names):
    """Whether every named benchmark ran; a skipped or missing one is said, with its reason."""
    ok = True
    for n in names:
        if n not in b:
            print(f"{n}: did not run")
            ok = False
        elif b[n].get("error_occurred"):
            print(f"{n}: skipped: {b[n].get('error_message', 'no reason given')}")
            ok = False
    return ok
def ms(n): return b[n]["real_time"]
if ready("BM_SyncBuildSeal", "BM_SnapshotPlain"):
    seal, plain = b["BM_SyncBuildSeal"], b["BM_SnapshotPlain"]
    print(f"sync of 1,000 servers + 1,000 credentials, host build and seal: {ms('BM_SyncBuildSeal'):.1f} ms, "
          f"{int(seal['wire_bytes']):,} bytes on the wire; plain snapshot JSON: {ms('BM_SnapshotPlain'):.1f} ms, "
          f"{int(plain['plain_bytes']):,} bytes (time x{ms('BM_SyncBuildSeal')/ms('BM_SnapshotPlain'):.2f}, "
          f"bytes x{seal['wire_bytes']/plain['plain_bytes']:.2f})")
if ready("BM_SyncOverLink", "BM_HelloOverLink"):
    print(f"one member's sync over the pinned link: {ms('BM_SyncOverLink'):.1f} ms; hello on the same link: "
          f"{ms('BM_HelloOverLink'):.1f} ms")
if ready("BM_MembersAtOnce", "BM_MembersOneByOne"):
    once, seq = b["BM_MembersAtOnce"], b["BM_MembersOneByOne"]
    print(f"100 members syncing at once: {ms('BM_MembersAtOnce'):.0f} ms, host peak +{once['host_peak_mib']:.1f} MiB; "
          f"one after another: {ms('BM_MembersOneByOne'):.0f} ms, host peak +{seq['host_peak_mib']:.1f} MiB "
          f"(time ratio {ms('BM_MembersAtOnce')/ms('BM_MembersOneByOne'):.2f})")
PY
