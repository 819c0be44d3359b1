#!/usr/bin/env bash
# Runs bench/vnc_window.mjs with the VNC peer program given as $1 (bench_vnc_window) inside a session
# bus of its own with an unlocked keyring of its own, so the bench's account never reaches a
# desktop keyring. Further arguments pass through (--xvnc, --seconds N).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
peer="$1"
shift
exec dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec node --experimental-websocket "$0" "$@"' "$here/vnc_window.mjs" --peer "$peer" "$@"
