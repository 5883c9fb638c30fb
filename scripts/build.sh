#!/usr/bin/env bash
# Configures and builds one flavour: "release" (default, GCC; it also holds
# the header self-containment check), "asan" (AddressSanitizer +
# UndefinedBehaviorSanitizer, built with clang and its strict warnings as
# errors, so every change also meets a second compiler; the same build holds
# the fuzz targets, and no benchmarks, which the release build smoke-runs) or
# "tsan" (ThreadSanitizer; every test program, with no benchmarks). The asan
# and tsan builds compile the library and the test programs in batches; the
# release build compiles every source of the library and the command-line
# program alone, so that no batch hides a missing include and the shipped
# program's code does not change with the sources a batch happens to hold.
# Its test programs are batched all the same: compiled alone, they took about
# half of that build's time. Further arguments name the targets to build
# instead of all of them (vpn_without_tests: all but the test programs).
# Prints the build folder. ctest runs each test suite whole in one process
# (VPN_TEST_PER_SUITE); in the tsan build it leaves out the tests
# scripts/tsan-suites names, those the tool cannot run.
#
#   scripts/build.sh [release|asan|tsan] [target ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
(($#)) && shift

# CI builds a fresh clone elsewhere: make the compiler cache key on paths
# relative to the source root so the cache filled here serves it too. The
# three flavours' objects, with their debug information, outgrow the
# cache's default 5 GB.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
# The clang builds' test programs share a precompiled header; the cache
# serves the sources compiled with it only when told to hash the header's
# file instead of the macros and times inside it.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros

targets=()
case "$flavour" in
  # Line tables are enough for a backtrace; GCC takes about half again as
  # long over the tests to write full debug information.
  release) dir="$root/build"
           extra=(-DVPN_TEST_PER_SUITE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DVPN_UNITY_BUILD=OFF) ;;
  # The sanitizers' reports need only line tables too; full debug
  # information makes the objects a third larger and every link slower.
  asan)    dir="$root/build-asan"
           extra=(-DVPN_TEST_PER_SUITE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1" "-DCMAKE_C_FLAGS_DEBUG=-g1"
                  -DVPN_SANITIZE=ON -DVPN_FUZZ=ON -DVPN_STRICT_WARNINGS=ON -DVPN_BUILD_BENCH=OFF)
           export CC=clang CXX=clang++ ;;
  tsan)    dir="$root/build-tsan"
           extra=(-DVPN_TEST_PER_SUITE=ON "-DVPN_TEST_EXCLUDE_FILE=$root/scripts/tsan-suites" -DVPN_BUILD_BENCH=OFF
                  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1" "-DCMAKE_C_FLAGS_DEBUG=-g1" -DVPN_TSAN=ON) ;;
  *) echo "usage: $0 [release|asan|tsan] [target ...]" >&2; exit 2 ;;
esac
if (($#)); then
  targets=(--target "$@")
fi

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" >&2
fi
cmake --build "$dir" ${targets[@]+"${targets[@]}"} >&2
echo "$dir"
