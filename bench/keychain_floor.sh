#!/usr/bin/env bash
# The keychain's bulk read beside the least the Secret Service allows (see keychain_floor.cpp), in a
# private in-memory keyring (private_keyring.sh) filled once with BV_KEYCHAIN_COUNT items (10,000).
# Each benchmark program given (default build-bench/bench/bench_keychain_floor; give a second one,
# say a build of an older commit, to compare the two on the same machine state) runs one process a
# round, the programs taking turns, for BV_KEYCHAIN_ROUNDS rounds (4); the least reads run once a
# round, beside the first program's. The load average is noted at the start of each round.
# BV_KEYCHAIN_REWRITE: how many items each round's batch write rewrites (a tenth of them).
# Prints min/median/max of every figure, and each read's ratio to the least encrypted read.
set -euo pipefail
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(build-bench/bench/bench_keychain_floor)
for i in "${!benches[@]}"; do benches[$i]=$(readlink -f "${benches[$i]}"); done
export BV_KEYCHAIN_COUNT=${BV_KEYCHAIN_COUNT:-10000} BV_KEYCHAIN_ROUNDS=${BV_KEYCHAIN_ROUNDS:-4}
export BV_BENCH_KEYRING=memory
out=$(mktemp /tmp/bv-keychain-floor.XXXXXX)
trap 'rm -f "$out"' EXIT
bash "$(dirname "$0")/private_keyring.sh" bash -c '
  set -euo pipefail
  out=$1; shift
  t0=$(date +%s.%N)
  "$1" --fill "$BV_KEYCHAIN_COUNT"
  echo "filled $BV_KEYCHAIN_COUNT items in $(echo "$(date +%s.%N) - $t0" | bc) s" >&2
  generation=1
  for round in $(seq "$BV_KEYCHAIN_ROUNDS"); do
    load=$(cut -d" " -f1 /proc/loadavg)
    for k in $(seq 0 $(($# - 1))); do
      prog=$((k + 1))
      floors=""; [ "$k" -ne 0 ] || floors=--floors
      "${!prog}" --round "$BV_KEYCHAIN_COUNT" "$generation" $floors |
        sed "s/^/$round\t$k\t$load\t/" >>"$out"
      generation=$((generation + 1))
    done
  done
' bash "$out" "${benches[@]}"
/usr/bin/python3 - "$out" "${benches[@]}" <<'PY'
import collections, statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
programs = sys.argv[2:]
by = collections.defaultdict(list)
loads = collections.OrderedDict()
for rnd, k, load, case, wall, cpu, peer, values in rows:
    key = ("least" if case.startswith("least") else programs[int(k)], case)
    by[key].append((float(wall), float(cpu), float(peer), int(values)))
    loads[rnd] = load
print("rounds: %d, load average at each round's start: %s" % (len(loads), " ".join(loads.values())))
def mmm(xs):
    xs = sorted(xs)
    return "%6.0f %6.0f %6.0f" % (xs[0], statistics.median(xs), xs[-1])
floor = statistics.median(w for w, *_ in by[("least", "least dh svc all")]) if ("least", "least dh svc all") in by else 0
print("%-46s %-20s %-20s %-20s %6s %s" % ("program / case", "wall ms min/med/max", "our CPU ms", "service CPU ms", "values", "x least dh"))
for (who, case), xs in by.items():
    med = statistics.median(w for w, *_ in xs)
    ratio = "%.2f" % (med / floor) if floor and case not in ("rewrite",) else "-"
    name = who.split("/")[-1][-30:]
    print("%-46s %-20s %-20s %-20s %6d %s" % (name + " " + case, mmm(w for w, *_ in xs), mmm(c for _, c, *_ in xs),
          mmm(p for *_, p, _ in xs), xs[-1][3], ratio))
PY
