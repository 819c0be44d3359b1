#!/usr/bin/env bash
# Runs a command with a HOME of its own inside a session bus of its own with an unlocked keyring of
# its own, so a benchmark's secrets never reach a desktop keyring; all of it (the keyring daemon too)
# is removed at the end.
# BV_BENCH_THROWAWAY_KEYRING tells the benchmark that its entries go with the keyring.
#   bench/private_keyring.sh PROGRAM [ARGS...]
# With BV_BENCH_KEYRING=memory the keyring's "default" alias points at gnome-keyring's "session"
# collection, which lives in the daemon's memory only: a desktop whose default collection is that
# one. Every item then goes through the same Secret Service calls, but no write rewrites a keyring
# file (the file-backed "login" collection rewrites its whole file on every item written, so
# filling it takes time that grows with the square of the items).
set -euo pipefail
h=$(mktemp -d /tmp/bv-bench-keyring.XXXXXX)
trap 'rm -rf "$h"' EXIT
mkdir -p "$h/r" "$h/d" "$h/c"; chmod 700 "$h/r"
export HOME=$h XDG_DATA_HOME=$h/d XDG_CONFIG_HOME=$h/c XDG_RUNTIME_DIR=$h/r BV_BENCH_THROWAWAY_KEYRING=1
export BV_BENCH_KEYRING=${BV_BENCH_KEYRING:-file}
dbus-run-session -- bash -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  if [ "$BV_BENCH_KEYRING" = memory ]; then
    gdbus call --session --timeout 10 -d org.freedesktop.secrets -o /org/freedesktop/secrets \
      -m org.freedesktop.Secret.Service.SetAlias default /org/freedesktop/secrets/collection/session >/dev/null
    [ "$(gdbus call --session --timeout 10 -d org.freedesktop.secrets -o /org/freedesktop/secrets \
      -m org.freedesktop.Secret.Service.ReadAlias default)" = "(objectpath '"'"'/org/freedesktop/secrets/collection/session'"'"',)" ] \
      || { echo "the in-memory collection could not be made the default" >&2; exit 1; }
  fi
  # The daemon outlives the bus while it still answers a request, so it is ended by its pid.
  keyring=$(gdbus call --session --timeout 10 -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | tr -dc 0-9)
  rc=0
  "$@" || rc=$?
  if [ -n "$keyring" ]; then
    kill "$keyring" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$keyring" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$keyring" 2>/dev/null || true
  fi
  exit "$rc"' \
  bash "$@" 2> >(grep -v "Failed to set fd limit" >&2)
