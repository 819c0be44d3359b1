#!/usr/bin/env bash
# The share server sending a 1 GiB file of random bytes (dense, read once into the page cache) to curl
# on 127.0.0.1, beside `python3 -m http.server` serving the same file. Each round downloads from both,
# the first server alternating, and pairs the two speeds; prints each round and the ratio (ours over
# python's) as min / median / max (goal: at least 1.5 at the median).
#   bench/navrillo_share_server.sh BENCH_PROGRAM   (SHARE_BENCH_ROUNDS: rounds, 5 unless set)
set -euo pipefail
server_bin=$1
rounds=${SHARE_BENCH_ROUNDS:-5}
[ "$rounds" -ge 5 ] || rounds=5
work=$(mktemp -d)
pids=()
# Every server this script starts stops on every way out, and the file goes with the folder.
cleanup() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

mkdir "$work/served"
file=$work/served/big.bin
size=$((1 << 30))
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null

# The first line a server prints, waited for at most ten seconds.
first_line() {
  local out=$1 pid=$2
  for _ in $(seq 100); do
    if [ -s "$out" ]; then
      head -n 1 "$out"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "a server did not start; its output:" >&2
  cat "$out" >&2
  return 1
}

"$server_bin" "$file" >"$work/ours.out" 2>"$work/ours.err" &
pids+=($!)
ours=$(first_line "$work/ours.out" "${pids[-1]}")
(cd "$work/served" && PYTHONUNBUFFERED=1 exec /usr/bin/python3 -m http.server --bind 127.0.0.1 0 \
  >"$work/python.out" 2>&1) &
pids+=($!)
line=$(first_line "$work/python.out" "${pids[-1]}")
port=$(sed -E 's/.* port ([0-9]+).*/\1/' <<<"$line")
python=http://127.0.0.1:$port/big.bin

# Bytes a second of one download to /dev/null; fails when the whole file did not arrive.
speed() {
  local got
  got=$(curl -sS --max-time 300 -o /dev/null -w '%{size_download} %{speed_download}' "$1")
  [ "${got%% *}" = "$size" ] || { echo "short download from $1: $got" >&2; return 1; }
  echo "${got##* }"
}

ratios=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    a=$(speed "$ours")
    b=$(speed "$python")
  else
    b=$(speed "$python")
    a=$(speed "$ours")
  fi
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  awk -v r="$r" -v a="$a" -v b="$b" -v q="$ratio" \
    'BEGIN { printf "round %d: share server %7.1f MiB/s, python3 http.server %7.1f MiB/s, ratio %s\n", r, a / 1048576, b / 1048576, q }'
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "share server / python3 http.server, 1 GiB (goal >= 1.5): min %.2f / median %.2f / max %.2f\n", v[1], m, v[NR] }'
