#!/usr/bin/env bash
# Installs what is missing, checks that the library and the test programs
# may be batched however their sources fall (scripts/check-batches.py) and
# that the library frees nothing outside its owned types
# (scripts/check-frees.py) and that the lock order names every lock
# (scripts/check-locks.py). Then it builds the normal build (GCC) without
# its test programs: the shipped program, the benchmarks, which get a smoke
# run, and every header compiled alone. Every test runs in the sanitizer
# build (clang, ASan + UBSan, strict warnings), one process per suite, each
# suite's tests in an order shuffled by a seed printed here, and a second
# time under ThreadSanitizer, but for those the tool cannot run (listed with
# their reasons in scripts/tsan-suites); every fuzz target (built in the
# sanitizer build) runs within a time budget from its seeds. Each stage's
# wall time is printed as it ends and again in a summary, so a change that
# slows one shows in the log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Many tests spend their time waiting for a peer or a time-out rather than
# computing: run more of them at once than there are cores.
test_jobs=$((jobs * 2))

status=0
summary=()
stage_start=0
begin() {
  stage_start=$SECONDS
  echo "== $1"
}
end() {
  local took=$((SECONDS - stage_start))
  summary+=("$(printf '%-24s %3d:%02d' "$1" $((took / 60)) $((took % 60)))")
  echo "== $1: ${took} s"
}

begin "install"
"$root/scripts/install-deps.sh"
end "install"

# Before any build: a file-scope name two sources of one target share, a
# target that does not compile as one batch, or a using at namespace scope in
# a header, a benchmark or a fuzz target (scripts/check-batches.py).
begin "batch check"
"$root/scripts/check-batches.py" || status=1
end "batch check"

# An OpenSSL object or C buffer released by a call of its own instead of its
# owned type (scripts/check-frees.py).
begin "free check"
"$root/scripts/check-frees.py" || status=1
end "free check"

# A lock declared under vpn/ that the order in vpn/Api/EventMgr.h leaves
# out, or a name in the order that is no lock any more
# (scripts/check-locks.py).
begin "lock order check"
"$root/scripts/check-locks.py" || status=1
end "lock order check"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan-suppressions.txt
# The normal build's test programs would run the same tests a third time:
# it builds what the sanitizer builds leave out, the shipped program with its
# release options, the benchmarks and the header check.
begin "build: release"
dir=$("$root/scripts/build.sh" release vpn_without_tests)
end "build: release"

# One operation per benchmark pair: fails on a crash or when a project path
# and its floor disagree, never on time.
begin "benchmarks (smoke)"
for program in "$dir"/bench/bench_*; do
  [ -x "$program" ] || continue
  "$program" --smoke >/dev/null || { echo "benchmark smoke run failed: $program"; status=1; }
done
end "benchmarks (smoke)"

# Each suite's tests in an order shuffled by one seed (GoogleTest reads it
# from the environment): a test that leans on what another left behind
# fails, and the printed seed repeats the order.
seed=$((RANDOM % 99999 + 1))
begin "build: asan"
dir=$("$root/scripts/build.sh" asan)
end "build: asan"
begin "tests: asan"
echo "test order seed: $seed (GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed repeats it)"
GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" || status=1
end "tests: asan"

# Every test program under ThreadSanitizer; the build's ctest files leave
# out the tests scripts/tsan-suites names.
begin "build: tsan"
dir=$("$root/scripts/build.sh" tsan)
end "build: tsan"
begin "tests: tsan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed \
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" || status=1
end "tests: tsan"

begin "fuzz"
"$root/scripts/fuzz.sh" || status=1
end "fuzz"

echo "== wall time per stage (min:s)"
printf '%s\n' "${summary[@]}"
exit $status
