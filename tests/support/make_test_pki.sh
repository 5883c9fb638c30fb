#!/usr/bin/env bash
# Makes every certificate set of the tests once for a ctest run, each in
# <out>/<script name without .sh>, the three at once.
#
#   tests/support/make_test_pki.sh <out>
set -euo pipefail
tests=$(cd "$(dirname "$0")/.." && pwd)
out=$1
rm -rf "$out"
mkdir -p "$out"
pids=()
for script in CommonCrypt/Certificates/make_pki.sh Common/IP/make_tls_pki.sh support/make_codesign_pki.sh; do
  set_dir="$out/$(basename "$script" .sh)"
  mkdir "$set_dir"
  bash "$tests/$script" "$set_dir" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
