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
# The keyring daemon detaches from the session and outlives the bus while it still works through
# requests, so whatever ends this script (the command's end, a failure, Ctrl-C, a kill) stops it:
# every gnome-keyring-daemon whose runtime folder is this script's own, and no other.
stop_keyring() {
  local pid
  for pid in $(pgrep -x gnome-keyring-d 2>/dev/null || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$h/r" || continue
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
session=
cleanup() {
  # The session runs in a process group of its own: the command and its shell go with the bus.
  [ -z "$session" ] || kill -TERM -- "-$session" 2>/dev/null || true
  stop_keyring
  rm -rf "$h"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$h/r" "$h/d" "$h/c"; chmod 700 "$h/r"
export HOME=$h XDG_DATA_HOME=$h/d XDG_CONFIG_HOME=$h/c XDG_RUNTIME_DIR=$h/r BV_BENCH_THROWAWAY_KEYRING=1
export BV_BENCH_KEYRING=${BV_BENCH_KEYRING:-file}
export BV_BENCH_KEYRING_HOME=$h
export -f stop_keyring
# In the background and waited for, so that a signal to this script runs its traps at once rather
# than once the session has ended by itself.
setsid dbus-run-session -- bash -c '
  h=$BV_BENCH_KEYRING_HOME
  trap stop_keyring EXIT
  trap "exit 130" INT
  trap "exit 143" TERM
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  if [ "$BV_BENCH_KEYRING" = memory ]; then
    gdbus call --session --timeout 10 -d org.freedesktop.secrets -o /org/freedesktop/secrets \
      -m org.freedesktop.Secret.Service.SetAlias default /org/freedesktop/secrets/collection/session >/dev/null
    [ "$(gdbus call --session --timeout 10 -d org.freedesktop.secrets -o /org/freedesktop/secrets \
      -m org.freedesktop.Secret.Service.ReadAlias default)" = "(objectpath '"'"'/org/freedesktop/secrets/collection/session'"'"',)" ] \
      || { echo "the in-memory collection could not be made the default" >&2; exit 1; }
  fi
  "$@"' \
  bash "$@" 2> >(grep -v "Failed to set fd limit" >&2) &
session=$!
rc=0
wait "$session" || rc=$?
session=
exit "$rc"
