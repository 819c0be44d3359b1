#!/usr/bin/env bash
# Runs bench/cloudflare_records.mjs with a HOME of its own inside a session bus of its own with an
# unlocked keyring of its own, so the bench's token never reaches a desktop keyring. Arguments pass through.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
h=$(mktemp -d /tmp/brevane-cf-bench-home.XXXXXX)
trap 'rm -rf "$h"' EXIT
export HOME="$h" XDG_DATA_HOME="$h/d" XDG_CONFIG_HOME="$h/c" XDG_CACHE_HOME="$h/cache" XDG_RUNTIME_DIR="$h/r"
mkdir -p "$h/d" "$h/c" "$h/cache" "$h/r" && chmod 700 "$h/r"
dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec node --experimental-websocket "$0" "$@"' "$here/cloudflare_records.mjs" "$@"
