#!/usr/bin/env bash
# Builds every fuzz target (clang, libFuzzer, ASan + UBSan) and runs each for
# a bounded time from its committed seeds, several at once. Fails when any
# target reports a crash, a sanitizer finding, a leak or a time-out (a single
# input slower than FUZZ_TIMEOUT seconds: a quadratic path is a finding).
# Findings are kept in build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh                 all targets, FUZZ_SECONDS (20) each
#   scripts/fuzz.sh ipc_messages    one target
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-20}
per_input_timeout=${FUZZ_TIMEOUT:-5}
parallel=${FUZZ_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVPN_FUZZ=ON -DVPN_BUILD_TESTS=OFF >&2
fi
cmake --build "$dir" --target fuzz_all >&2

if (($#)); then
  targets=("$@")
else
  targets=()
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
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
