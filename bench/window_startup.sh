#!/usr/bin/env bash
# Runs bench/window_startup.mjs with the reference program (bench_window_startup, the first argument)
# inside a session bus of its own with an unlocked keyring of its own, so the bench's account never
# reaches a desktop keyring. Further arguments pass through.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec node --experimental-websocket "$0" "$@"' "$here/window_startup.mjs" "$@"
