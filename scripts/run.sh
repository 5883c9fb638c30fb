#!/usr/bin/env bash
# Installs what is missing, builds, and runs the command-line client with
# the arguments given (none: it prints its usage line).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
dir=$("$root/scripts/build.sh" release)
exec "$dir/vpn/Api/apiDoc/examples/CLI/vpncli" "$@"
