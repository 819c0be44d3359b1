#!/usr/bin/env bash
# Runs the metrics-poll benchmark (it starts and stops its own sshd) in a private keyring for the
# core's vault.
set -euo pipefail
exec bash "$(dirname "$0")/private_keyring.sh" "$(readlink -f "$1")" --benchmark_counters_tabular=true
