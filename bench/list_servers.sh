#!/usr/bin/env bash
# Runs the server-list benchmark (it starts its own cores) in a private keyring for the core's vault.
#   bench/list_servers.sh PROGRAM [servers...]
set -euo pipefail
exec bash "$(dirname "$0")/private_keyring.sh" "$(readlink -f "$1")" "${@:2}"
