#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit, desktop and
# scripts tests, the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and each fuzz target for 30 seconds.
#
#   ./test.sh [STEP...]   steps: unit, asan, fuzz; all three, in that order, when none is given
#
# Each build folder is configured with every option its step relies on, whatever it held
# before, and ./run.sh's build-game/ is left alone. A step fails when it runs no test.
# For a quick partial run (the scripts check makes one): POMURIKA_BUILD_TARGETS builds only
# those targets, POMURIKA_TEST_REGEX runs only the tests it matches, POMURIKA_JOBS sets the
# parallel jobs.
set -euo pipefail
cd "$(dirname "$0")"

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(unit asan fuzz)
for step in "${steps[@]}"; do
  case $step in
    unit | asan | fuzz) ;;
    *)
      echo "$0: unknown step '$step' (unit, asan or fuzz)" >&2
      exit 2
      ;;
  esac
done

scripts/setup.sh game test
jobs=${POMURIKA_JOBS:-$(nproc)}
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest_options=(--output-on-failure --no-tests=error -j "$jobs")
if [ -n "${POMURIKA_TEST_REGEX:-}" ]; then ctest_options+=(-R "$POMURIKA_TEST_REGEX"); fi

unit() {
  echo "== unit, desktop and scripts tests"
  scripts/build.sh build -DPOMURIKA_TESTS=ON -DPOMURIKA_BENCH=ON -DPOMURIKA_SANITIZE=OFF \
    -DPOMURIKA_FUZZ=OFF
  ctest --test-dir build "${ctest_options[@]}"
}

asan() {
  echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  scripts/build.sh build-asan -DPOMURIKA_TESTS=ON -DPOMURIKA_BENCH=OFF -DPOMURIKA_SANITIZE=ON \
    -DPOMURIKA_FUZZ=OFF
  ctest --test-dir build-asan "${ctest_options[@]}" -LE 'desktop|scripts'
}

fuzz() {
  echo "== fuzzing, 30 seconds a target"
  CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPOMURIKA_FUZZ=ON -DPOMURIKA_SANITIZE=OFF
  shopt -s nullglob
  local targets=(build-fuzz/fuzz/*_fuzz)
  shopt -u nullglob
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets in build-fuzz/fuzz" >&2
    return 1
  fi
  local target name corpus log status
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus=build-fuzz/corpus-$name
    log=build-fuzz/$name.log
    mkdir -p "$corpus"
    local seeds=()
    if [ -d "fuzz/seeds/$name" ]; then seeds=("fuzz/seeds/$name"); fi
    echo "-- $name"
    # A single block over 512 MiB is a fault: no archive, picture or sound of ours needs one.
    status=0
    "$target" -max_total_time=30 -malloc_limit_mb=512 -print_final_stats=1 "$corpus" \
      "${seeds[@]}" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      # The report from its first line on; the whole output stays in the log.
      sed -n '/ERROR\|deadly signal\|out-of-memory\|Timeout\|malloc(/,$p' "$log" | head -n 150
      echo "-- $name failed with exit status $status (whole output: $log)" >&2
      return 1
    fi
    tail -n 12 "$log"
  done
}

for step in "${steps[@]}"; do
  "$step"
done
if [ $# -eq 0 ]; then
  echo "== all tests passed"
else
  echo "== passed: ${steps[*]}"
fi
