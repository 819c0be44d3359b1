#!/usr/bin/env bash
# The share server sending a 1 GiB file of random bytes (dense, read once into the page cache) on
# 127.0.0.1, beside `python3 -m http.server` serving the same file. Each round downloads from both,
# the first server alternating, and pairs the two speeds; prints each round and the ratio (ours over
# python's) as min / median / max (goal: at least 1.5 at the median). The downloads that count go to
# bench/http_sink.py, which splices the body into /dev/null: curl copies every byte into its own
# memory and, on loopback, that copy is the slower side and hides the servers' own cost. The same
# ratio with curl as the client is printed beside it.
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
  got=$(/usr/bin/python3 "$(dirname "$0")/http_sink.py" "$1" 30)
  [ "${got%% *}" = "$size" ] || { echo "short download from $1: $got" >&2; return 1; }
  echo "${got##* }"
}
curl_speed() {
  local got
  got=$(curl -sS --max-time 300 -o /dev/null -w '%{size_download} %{speed_download}' "$1")
  [ "${got%% *}" = "$size" ] || { echo "short download from $1: $got" >&2; return 1; }
  echo "${got##* }"
}

# One paired round with the client `$1`: both servers, the first alternating; prints the ratio.
paired() {
  local client=$1 r=$2 a b
  if [ $((r % 2)) -eq 1 ]; then
    a=$($client "$ours")
    b=$($client "$python")
  else
    b=$($client "$python")
    a=$($client "$ours")
  fi
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f %.1f %.1f", a / b, a / 1048576, b / 1048576 }'
}
summary() {
  sort -n | awk -v what="$1" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s: min %.2f / median %.2f / max %.2f\n", what, v[1], m, v[NR] }'
}
ratios=()
curl_ratios=()
for r in $(seq "$rounds"); do
  read -r q a b <<<"$(paired speed "$r")"
  read -r cq ca cb <<<"$(paired curl_speed "$r")"
  ratios+=("$q")
  curl_ratios+=("$cq")
  printf 'round %d: share server %7.1f MiB/s, python3 http.server %7.1f MiB/s, ratio %s (curl: %s / %s MiB/s, %s)\n' \
    "$r" "$a" "$b" "$q" "$ca" "$cb" "$cq"
done
printf '%s\n' "${ratios[@]}" | summary "share server / python3 http.server, 1 GiB (goal >= 1.5)"
printf '%s\n' "${curl_ratios[@]}" | summary "  the same with curl as the client"
