#!/bin/sh
# Runs a test program on a private Xvfb display (its number chosen by Xvfb itself) with Qt's X11
# platform, for the cases that need a real X clipboard shared with other programs.
# Usage: under_xvfb.sh XVFB PROGRAM ARGS...; exits 77 (skipped) when Xvfb does not start.
xvfb=$1
shift
dir=$(mktemp -d) || exit 1
mkfifo "$dir/display"
"$xvfb" -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$dir/display" 2>"$dir/log" &
pid=$!
trap 'kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
read -r number <"$dir/display"
[ -n "$number" ] || exit 77
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
