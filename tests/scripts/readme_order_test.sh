#!/usr/bin/env bash
# The README's two commands in its order, ./run.sh then ./test.sh, on a scratch copy of the
# tree SOURCE whose build/ was left configured without tests, as an older ./run.sh left it:
#   readme_order_test.sh SOURCE
# ./run.sh builds the game without starting it; ./test.sh's unit step then builds and runs a
# trimmed set (one test program, the hand-made archive tests) and must run tests; a test.sh
# run that finds no test must fail; neither command may change the other's build folder.
set -euo pipefail
source=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/pomurika-scripts-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The tree's files, tracked and new ones that are not ignored; never its build folders.
if git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$source/$file" ] || [ -L "$source/$file" ]; then printf '%s\0' "$file"; fi
    done |
    (cd "$source" && xargs -0 cp -d --parents -t "$scratch")
else
  tar -C "$source" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$scratch" -xf -
fi
cd "$scratch"
[ -x run.sh ] && [ -x test.sh ] || fail "the copy has no ./run.sh and ./test.sh"

# Half the cores: this check runs beside the other tests.
cores=$(nproc)
export POMURIKA_JOBS=${POMURIKA_JOBS:-$(((cores + 1) / 2))}

cmake -S . -B build -DPOMURIKA_TESTS=OFF -DPOMURIKA_BENCH=OFF > stale.log 2>&1 ||
  { cat stale.log; fail "could not configure the stale build/"; }

echo "-- ./run.sh (build only)"
POMURIKA_BUILD_ONLY=1 ./run.sh > run.log 2>&1 || { tail -n 40 run.log; fail "./run.sh failed"; }
[ -x build-game/game/pomurika ] || fail "./run.sh made no build-game/game/pomurika"
grep -qx 'POMURIKA_TESTS:BOOL=OFF' build/CMakeCache.txt || fail "./run.sh changed build/"

echo "-- ./test.sh unit (trimmed)"
export POMURIKA_BUILD_TARGETS=archive_tests
status=0
POMURIKA_TEST_REGEX='^ArchiveFormat' ./test.sh unit > test.log 2>&1 || status=$?
[ "$status" -eq 0 ] || { tail -n 60 test.log; fail "./test.sh unit failed with status $status"; }
ran=$(sed -n 's/.* tests failed out of \([0-9][0-9]*\)$/\1/p' test.log | tail -n 1)
[ -n "$ran" ] && [ "$ran" -gt 0 ] || { tail -n 20 test.log; fail "./test.sh ran no test"; }
for option in POMURIKA_TESTS:BOOL=ON POMURIKA_BENCH:BOOL=ON POMURIKA_SANITIZE:BOOL=OFF; do
  grep -qx "$option" build/CMakeCache.txt || fail "./test.sh left build/ without $option"
done
grep -qx 'POMURIKA_TESTS:BOOL=OFF' build-game/CMakeCache.txt || fail "./test.sh changed build-game/"
[ -x build-game/game/pomurika ] || fail "./test.sh removed the game"

echo "-- ./test.sh unit with no test to run"
status=0
POMURIKA_TEST_REGEX='^NoSuchTest$' ./test.sh unit > none.log 2>&1 || status=$?
[ "$status" -ne 0 ] || { tail -n 20 none.log; fail "./test.sh passed without running a test"; }

echo "./run.sh built the game in build-game/; ./test.sh then ran $ran tests in build/"
