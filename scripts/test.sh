#!/usr/bin/env bash
# Installs what is missing, checks that the library and the test programs
# may be batched however their sources fall (scripts/check-batches.py) and
# that the library frees nothing outside its owned types
# (scripts/check-frees.py) and that the lock order names every lock
# (scripts/check-locks.py), then builds and runs every test twice: in the normal build (GCC), each
# test program whole in a shuffled order, and in the sanitizer build
# (clang, ASan + UBSan, strict warnings) one process per suite, each
# followed by a smoke run of the benchmarks. Then every test runs a third time
# under ThreadSanitizer, but for those the tool cannot run (listed with
# their reasons in scripts/tsan-suites), and every fuzz target (built in
# the sanitizer build) runs within a time budget from its seeds. Each
# stage's wall time is printed as it ends and again in a summary, so a
# change that slows one shows in the log.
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

# Each test program once more, whole and in one process, its tests in an
# order shuffled by a seed printed here: a test that leans on what another
# left behind fails in this run, and the printed command repeats the order.
shuffled_run() {
  local program=$1 seed=$2 log=$3 report
  if (cd "$(dirname "$program")" && timeout 1200 "$program" --gtest_shuffle --gtest_random_seed="$seed") \
    >"$log" 2>&1; then
    return 0
  fi
  # The failed tests, or the end of the output after a crash; one write,
  # so that the reports of programs failing at once do not interleave.
  if grep -qE '^\[  FAILED  \]|Failure$' "$log"; then
    report=$(grep -E '^\[  FAILED  \]|Failure$' "$log" | head -40)
  else
    report=$(tail -n 20 "$log")
  fi
  printf '%s\nshuffled run failed (whole output in %s):\n  (cd %s && %s --gtest_shuffle --gtest_random_seed=%s)\n' \
    "$report" "$log" "$(dirname "$program")" "$program" "$seed"
  return 1
}
export -f shuffled_run
shuffled_tests() {
  local dir=$1 seed=$((RANDOM % 99999 + 1))
  local logs="$dir/shuffled"
  mkdir -p "$logs"
  echo "test order seed: $seed"
  find "$dir/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort |
    VPN_TEST_PKI_DIR="$dir/tests/pki" xargs -P "$test_jobs" -I{} \
      bash -c 'shuffled_run "$1" "$2" "$3/$(basename "$1").log"' _ {} "$seed" "$logs"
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
for flavour in release asan; do
  begin "build: $flavour"
  dir=$("$root/scripts/build.sh" "$flavour")
  end "build: $flavour"

  # The normal build's tests run once, each program whole in a shuffled
  # order (every test, and none leaning on another's leftovers); the
  # sanitizer build's through ctest, one process per suite.
  if [ "$flavour" = release ]; then
    begin "tests shuffled: $flavour"
    bash "$root/tests/support/make_test_pki.sh" "$dir/tests/pki" >/dev/null || status=1
    shuffled_tests "$dir" || status=1
    end "tests shuffled: $flavour"
  else
    begin "tests: $flavour"
    ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" || status=1
    end "tests: $flavour"
  fi

  # One operation per benchmark pair: fails on a crash or when a project
  # path and its floor disagree, never on time.
  begin "benchmarks (smoke): $flavour"
  for program in "$dir"/bench/bench_*; do
    [ -x "$program" ] || continue
    "$program" --smoke >/dev/null || { echo "benchmark smoke run failed: $program"; status=1; }
  done
  end "benchmarks (smoke): $flavour"
done

# Every test program under ThreadSanitizer; the build's ctest files leave
# out the tests scripts/tsan-suites names.
begin "build: tsan"
dir=$("$root/scripts/build.sh" tsan)
end "build: tsan"
begin "tests: tsan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" || status=1
end "tests: tsan"

begin "fuzz"
"$root/scripts/fuzz.sh" || status=1
end "fuzz"

echo "== wall time per stage (min:s)"
printf '%s\n' "${summary[@]}"
exit $status
