#!/bin/sh
# Runs a test program as the unprivileged user "nobody" with a HOME of its own and a Secret Service
# on a private session bus, for the cases that need both a keychain and a user who cannot read
# everything. This script runs as root and drops to nobody itself: nobody may be unable to read
# the checkout (a clone inside a folder of mode 0700), though it can still run its programs.
#   as_nobody_with_keyring.sh SETPRIV PROGRAM [ARGS...]
setpriv=$1
shift
# A checkout inside a folder that nobody may not enter (a clone in a folder of mode 0700) leaves
# the program out of nobody's reach: then these cases cannot run here, and say so.
if ! "$setpriv" --reuid=65534 --regid=65534 --clear-groups /usr/bin/test -x "$1"; then
  echo "nobody cannot reach $1 in this checkout: skipped"
  exit 77
fi
h=$(mktemp -d) || exit 1
trap 'rm -rf "$h"' EXIT
chown 65534:65534 "$h" || exit 1
export HOME="$h" XDG_DATA_HOME="$h/.local/share" XDG_CONFIG_HOME="$h/.config" XDG_RUNTIME_DIR="$h"
"$setpriv" --reuid=65534 --regid=65534 --clear-groups \
  dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
