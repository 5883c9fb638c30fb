#!/usr/bin/env bash
# Builds the normal (release) flavour and runs every benchmark program of
# bench/. Each prints its pairs and then a summary: per row, the median over
# three repetitions of project time / floor time measured side by side.
# Arguments go to every program (Google Benchmark flags, or --smoke for one
# unmeasured operation per pair). The IPC and command pairs need root (they
# run in private network and mount namespaces). The command pairs' rows give a
# ratio, a difference in milliseconds or a share, each next to its goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" release)
status=0
for program in "$dir"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@" || status=1
done
exit $status
