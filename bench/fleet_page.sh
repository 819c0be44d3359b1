#!/usr/bin/env bash
# Runs bench/fleet_page.mjs inside a session bus of its own with an unlocked keyring of its own, so
# the bench's account never reaches a desktop keyring. Needs the build's brevane_test_host.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QTWEBENGINE_DISABLE_SANDBOX=1
exec dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec node "$0" "$@"' "$here/fleet_page.mjs" "$@"
