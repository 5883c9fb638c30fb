#!/usr/bin/env bash
# Configures and builds one flavour: "release" (default, GCC), "asan"
# (AddressSanitizer + UndefinedBehaviorSanitizer, built with clang and its
# strict warnings as errors, so every change also meets a second compiler) or
# "tsan" (ThreadSanitizer; only the test programs named in
# scripts/tsan-suites). Prints the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}

# CI builds a fresh clone elsewhere: make the compiler cache key on paths
# relative to the source root so the cache filled here serves it too.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

targets=()
case "$flavour" in
  release) dir="$root/build"; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir="$root/build-asan"; extra=(-DCMAKE_BUILD_TYPE=Debug -DVPN_SANITIZE=ON -DVPN_STRICT_WARNINGS=ON)
           export CC=clang CXX=clang++ ;;
  tsan)    dir="$root/build-tsan"; extra=(-DCMAKE_BUILD_TYPE=Debug -DVPN_TSAN=ON)
           targets=(--target $(grep -v '^#' "$root/scripts/tsan-suites" | awk 'NF {print $1}' | sort -u)) ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" >&2
fi
cmake --build "$dir" ${targets[@]+"${targets[@]}"} >&2
echo "$dir"
