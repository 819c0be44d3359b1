#!/usr/bin/env bash
# Serves the tests' Cloudflare stand-in with one zone of BV_CF_RECORDS DNS records (default 100,000)
# and runs the records-memory benchmark ($1) against it, in a private keyring for the core's vault.
set -euo pipefail
bench=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
records=${BV_CF_RECORDS:-100000}
fifo_dir=$(mktemp -d /tmp/bv-cf-memory.XXXXXX)
mkfifo "$fifo_dir/in"
# The stand-in stops when its input closes: this script holds the pipe open until it ends.
node "$here/cloudflare_standin.mjs" --records "$records" <"$fifo_dir/in" >"$fifo_dir/out" &
standin=$!
exec 3>"$fifo_dir/in"
cleanup() { exec 3>&-; wait "$standin" 2>/dev/null || true; rm -rf "$fifo_dir"; }
trap cleanup EXIT
for _ in $(seq 600); do [ -s "$fifo_dir/out" ] && break; sleep 0.1; done
[ -s "$fifo_dir/out" ] || { echo "the Cloudflare stand-in did not start" >&2; exit 1; }
line=$(head -n1 "$fifo_dir/out")
field() { /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$line" "$1"; }
export BV_CF_API=$(field api) BV_CF_CA=$(field ca) BV_CF_TOKEN=$(field token) BV_CF_ZONE=$(field zoneId) BV_CF_RECORDS=$records
bash "$here/private_keyring.sh" "$bench"
