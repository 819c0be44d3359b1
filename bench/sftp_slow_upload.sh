#!/usr/bin/env bash
# Runs the slow-link upload benchmark (the program given as $1; default
# build/bench/bench_sftp_slow_upload): our upload and OpenSSH's scp of the same 10 MB file through a
# relay at about 400 KB/s to an sshd on 127.0.0.1, BV_SLOW_ROUNDS rounds (default 5). The program
# starts the sshd and the relays itself and stops them as it ends; it runs in a process group of its
# own, which is stopped whole on exit, so an interrupted run leaves no sshd or scp behind.
set -euo pipefail
bench="${1:-build/bench/bench_sftp_slow_upload}"
pgid=""
cleanup() { if [ -n "$pgid" ]; then kill -- -"$pgid" 2>/dev/null || true; fi; }
trap cleanup EXIT
setsid "$bench" &
pgid=$!
wait "$pgid"
