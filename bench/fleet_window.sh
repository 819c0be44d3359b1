#!/usr/bin/env bash
# Runs bench/fleet_window.mjs (the fleet page in the real window) inside a session bus of its own
# with an unlocked keyring of its own, so the bench's account never reaches a desktop keyring.
# Arguments pass through (the fleet's size).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec node --experimental-websocket "$0" "$@"' "$here/fleet_window.mjs" "$@"
