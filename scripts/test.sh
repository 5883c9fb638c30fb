#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the
# normal build and in the sanitizer build, each followed by a smoke run of the
# benchmarks. Then the suites listed in
# scripts/tsan-suites run a third time under ThreadSanitizer, and every fuzz
# target runs for a bounded time from its seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

status=0
for flavour in release asan; do
  dir=$("$root/scripts/build.sh" "$flavour")
  echo "== tests: $flavour"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
  # One operation per benchmark pair: fails on a crash or when a project
  # path and its floor disagree, never on time.
  echo "== benchmarks (smoke): $flavour"
  for program in "$dir"/bench/bench_*; do
    [ -x "$program" ] || continue
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$program" --smoke >/dev/null || { echo "benchmark smoke run failed: $program"; status=1; }
  done
done
# Only the listed suites are built and run under ThreadSanitizer. A test's
# name is [Instance/]Suite.Test[/Param].
suites=$(grep -v '^#' "$root/scripts/tsan-suites" | awk 'NF {for (i = 2; i <= NF; ++i) print $i}' | paste -sd '|')
tsan_tests="^([A-Za-z0-9_]+/)?($suites)\."
dir=$("$root/scripts/build.sh" tsan)
echo "== tests: tsan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R "$tsan_tests" || status=1
"$root/scripts/fuzz.sh" || status=1
exit $status
