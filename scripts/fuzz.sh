#!/usr/bin/env bash
# Builds every fuzz target (in the sanitizer build: clang, libFuzzer, ASan +
# UBSan) and runs them from their committed seeds, one per core at a time,
# within a total time budget. Fails when any target reports a crash, a
# sanitizer finding, a leak or a time-out (a single input slower than
# FUZZ_TIMEOUT seconds: a quadratic path is a finding). Findings are kept in
# build-asan/findings/<target>/.
#
#   scripts/fuzz.sh                 all targets in about FUZZ_BUDGET (150) s
#   scripts/fuzz.sh ipc_messages    one target, FUZZ_SECONDS (20) s
#
# FUZZ_SECONDS sets each target's time outright; without it, each target
# gets its share of the budget over the cores, between 5 and 20 seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
per_input_timeout=${FUZZ_TIMEOUT:-5}
parallel=${FUZZ_JOBS:-$(nproc)}
budget=${FUZZ_BUDGET:-150}

dir=$("$root/scripts/build.sh" asan fuzz_all)

if (($#)); then
  targets=("$@")
else
  targets=()
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
fi

if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
elif ((${#targets[@]} == 1)); then
  seconds=20
else
  seconds=$((budget * parallel / ${#targets[@]}))
  ((seconds > 20)) && seconds=20
  ((seconds < 5)) && seconds=5
fi

run_one() {
  local name=$1 out="$dir/findings/$1"
  rm -rf "$out" && mkdir -p "$out/corpus"
  # The committed seeds stay untouched; new inputs go to a scratch corpus.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout="$per_input_timeout" \
       -rss_limit_mb=2560 -malloc_limit_mb=1024 -max_len=70000 -print_final_stats=1 \
       -artifact_prefix="$out/" "$out/corpus" "$root/fuzz/corpus/$name" >"$out/log" 2>&1; then
    echo "ok      $name"
  else
    echo "FINDING $name (log and input: $out)"
    grep -m 3 -E 'ERROR|SUMMARY|runtime error' "$out/log" | sed 's/^/        /'
    return 1
  fi
}
export -f run_one
export dir root seconds per_input_timeout

echo "== fuzz: ${#targets[@]} targets, ${seconds}s each, $parallel at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
