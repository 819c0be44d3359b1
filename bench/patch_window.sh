#!/usr/bin/env bash
# Runs bench/patch_window.mjs inside a session bus of its own with an unlocked keyring of its own, so
# the bench's account never reaches a desktop keyring. Arguments pass through.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec node --experimental-websocket "$0" "$@"' "$here/patch_window.mjs" "$@"
