#!/bin/sh
# Runs a test program with a HOME of its own and a Secret Service on a private session bus, for the
# cases that need both a keychain and an unprivileged user.
h=$(mktemp -d) || exit 1
trap 'rm -rf "$h"' EXIT
export HOME="$h" XDG_DATA_HOME="$h/.local/share" XDG_CONFIG_HOME="$h/.config" XDG_RUNTIME_DIR="$h"
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
