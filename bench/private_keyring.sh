#!/usr/bin/env bash
# Runs a command with a HOME of its own inside a session bus of its own with an unlocked keyring of
# its own, so a benchmark's secrets never reach a desktop keyring; all of it is removed at the end.
# BV_BENCH_THROWAWAY_KEYRING tells the benchmark that its entries go with the keyring.
#   bench/private_keyring.sh PROGRAM [ARGS...]
set -euo pipefail
h=$(mktemp -d /tmp/bv-bench-keyring.XXXXXX)
trap 'rm -rf "$h"' EXIT
mkdir -p "$h/r" "$h/d" "$h/c"; chmod 700 "$h/r"
export HOME=$h XDG_DATA_HOME=$h/d XDG_CONFIG_HOME=$h/c XDG_RUNTIME_DIR=$h/r BV_BENCH_THROWAWAY_KEYRING=1
dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
  bash "$@" 2> >(grep -v "Failed to set fd limit" >&2)
