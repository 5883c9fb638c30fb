#!/usr/bin/env bash
# Builds the normal (release) flavour and runs every benchmark program of
# bench/. Each prints its pairs and then a summary: per row, the median over
# three repetitions of project time / floor time measured side by side.
# Arguments go to every program (Google Benchmark flags, or --smoke for one
# unmeasured operation per pair). The IPC and command pairs need root (they
# run in private network and mount namespaces). The command pairs' rows give a
# ratio, a difference in milliseconds or a share, each next to its goal.
#
# A shared machine has slow spells of a few seconds that weigh more on the
# project paths than on their floors, and one program's repetitions fall
# within one spell. So the whole set runs BENCH_ROUNDS times (default 3),
# round after round, and a last summary gives each row's median over the
# rounds next to every round's figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" release)
rounds=${BENCH_ROUNDS:-3}
for arg in "$@"; do
  [ "$arg" = --smoke ] && rounds=1
done
case "$rounds" in
  '' | *[!0-9]* | 0) echo "BENCH_ROUNDS must be a positive number" >&2; exit 2 ;;
esac

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
status=0
for round in $(seq "$rounds"); do
  for program in "$dir"/bench/bench_*; do
    [ -x "$program" ] || continue
    echo "== $(basename "$program") (round $round of $rounds)"
    BENCH_SUMMARY=$summary "$program" "$@" || status=1
  done
done

if [ "$rounds" -gt 1 ] && [ -s "$summary" ]; then
  echo
  echo "== median of $rounds rounds"
  awk -F'\t' '
    !($1 in count) { order[++rows] = $1; kind[$1] = $2; goal[$1] = $4 }
    { values[$1, ++count[$1]] = $3 }
    function show(kind, v) {
      if (kind == "ratio") return sprintf("%.2fx", v)
      if (kind == "ms") return sprintf("%+.1fms", v)
      return sprintf("%.1f%%", v * 100)
    }
    END {
      printf "%-44s %10s %8s  %s\n", "row", "median", "goal", "rounds"
      for (r = 1; r <= rows; ++r) {
        name = order[r]; n = count[name]
        # insertion sort of this row'"'"'s values
        for (i = 1; i <= n; ++i) sorted[i] = values[name, i] + 0
        for (i = 2; i <= n; ++i) {
          v = sorted[i]
          for (j = i - 1; j >= 1 && sorted[j] > v; --j) sorted[j + 1] = sorted[j]
          sorted[j + 1] = v
        }
        median = n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
        each = ""
        for (i = 1; i <= n; ++i) each = each " " show(kind[name], values[name, i])
        printf "%-44s %10s %8s  %s%s\n", name, show(kind[name], median), show(kind[name], goal[name]),
               substr(each, 2), median <= goal[name] + 0 ? "" : "  (above goal)"
      }
    }' "$summary"
fi
exit $status
