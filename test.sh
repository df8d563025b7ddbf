#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit and
# desktop tests, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
jobs=$(nproc)
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

echo "== unit and desktop tests"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DPOMURIKA_SANITIZE=ON -DPOMURIKA_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE desktop

echo "== fuzzing, 30 seconds a target"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DPOMURIKA_FUZZ=ON
shopt -s nullglob
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus=build-fuzz/corpus-$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "-- $name"
  # A single block over 512 MiB is a fault: no archive, picture or sound of ours needs one.
  "$target" -max_total_time=30 -malloc_limit_mb=512 -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
done
echo "== all tests passed"
