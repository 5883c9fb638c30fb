#!/usr/bin/env bash
# Builds the normal (release) flavour and runs every benchmark program of
# bench/. Each prints its pairs and then a summary: per row, the median over
# three repetitions of project time / floor time measured side by side.
# Arguments go to every program (Google Benchmark flags, or --smoke for one
# unmeasured operation per pair). The IPC and command pairs need root (they
# run in private network and mount namespaces). The rows with a goal are the
# ones a user feels, P1 to P5 (a command's time or memory, or one agent
# request); each gives a ratio or a difference in milliseconds next to its
# goal. The byte-layer pairs and the like are rows for information, without
# a goal.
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
  # The goal rows P1 to P5 first, in their order; then the others in the
  # order the programs printed them.
  awk -F'\t' '
    !($1 in count) { order[++rows] = $1; kind[$1] = $2; goal[$1] = $4 }
    { values[$1, ++count[$1]] = $3 }
    function show(kind, v) {
      if (kind == "ratio") return sprintf("%.2fx", v)
      if (kind == "ms") return sprintf("%+.1fms", v)
      return sprintf("%.1f%%", v * 100)
    }
    function median(name,    n, i, j, v) {
      n = count[name]
      for (i = 1; i <= n; ++i) sorted[i] = values[name, i] + 0
      for (i = 2; i <= n; ++i) {
        v = sorted[i]
        for (j = i - 1; j >= 1 && sorted[j] > v; --j) sorted[j + 1] = sorted[j]
        sorted[j + 1] = v
      }
      return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
    }
    function line(name,    m, each, i, target, verdict) {
      m = median(name)
      each = ""
      for (i = 1; i <= count[name]; ++i) each = each " " show(kind[name], values[name, i])
      target = goal[name] == "-" ? "-" : show(kind[name], goal[name])
      verdict = goal[name] == "-" || m <= goal[name] + 0 ? "" : "  (above goal)"
      printf "%-52s %10s %8s  %s%s\n", name, show(kind[name], m), target, substr(each, 2), verdict
    }
    END {
      printf "%-52s %10s %8s  %s\n", "row", "median", "goal", "rounds"
      for (p = 1; p <= 5; ++p)
        for (r = 1; r <= rows; ++r)
          if (index(order[r], "P" p " ") == 1) line(order[r])
      for (r = 1; r <= rows; ++r)
        if (order[r] !~ /^P[1-5] /) line(order[r])
    }' "$summary"
fi
exit $status
