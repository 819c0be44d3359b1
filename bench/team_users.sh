#!/usr/bin/env bash
# Runs bench/team_users.mjs inside a session bus of its own with an unlocked keyring of its own and a
# temporary HOME, so the bench's accounts never reach a desktop keyring. Arguments pass through.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
h=$(mktemp -d /tmp/brevane-bench-home.XXXXXX)
trap 'rm -rf "$h"' EXIT
export HOME="$h" XDG_DATA_HOME="$h/d" XDG_CONFIG_HOME="$h/c" XDG_RUNTIME_DIR="$h/r"
mkdir -p "$h/r" && chmod 700 "$h/r"
dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec node "$0" "$@"' "$here/team_users.mjs" "$@"
