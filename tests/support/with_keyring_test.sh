#!/usr/bin/env bash
# The keyring launcher stops only its own daemon. The test run inside it kills the daemon, then
# gives the daemon's freed id to a decoy process (the kernel hands out the id after the one in
# ns_last_pid next, which root may set); the launcher must leave the decoy running.
#   with_keyring_test.sh PATH/TO/with_keyring
set -euo pipefail
launcher=$1
[ -w /proc/sys/kernel/ns_last_pid ] || { echo "needs root to choose a process id"; exit 77; }
work=$(mktemp -d)
decoy=
trap '[ -z "$decoy" ] || kill "$decoy" 2>/dev/null || true; rm -rf "$work"' EXIT

for attempt in 1 2 3 4 5; do
  "$launcher" bash -c '
    out=$1
    pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "{ print \$NF }")
    kill -KILL "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
    # Another process may take the id first; the attempt is then made again.
    echo $((pid - 1)) >/proc/sys/kernel/ns_last_pid
    setsid sleep 60 </dev/null >/dev/null 2>&1 &
    echo "$pid $!" >"$out"
  ' bash "$work/ids" 2>/dev/null
  read -r daemon decoy <"$work/ids"
  if [ "$daemon" = "$decoy" ]; then
    sleep 0.2
    # A decoy that was signalled may linger as a zombie until it is reaped: look at its state.
    state=$(awk '{ print $3 }' "/proc/$decoy/stat" 2>/dev/null || true)
    if [ "$state" = S ] || [ "$state" = R ]; then echo "the decoy with the daemon's old id runs on"; exit 0; fi
    echo "the launcher signalled process $decoy, which had taken its daemon's id"
    decoy=
    exit 1
  fi
  kill "$decoy" 2>/dev/null || true
  decoy=
done
echo "could not give the daemon's id to the decoy in five attempts"
exit 77
