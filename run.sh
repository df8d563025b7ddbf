#!/usr/bin/env bash
# Installs what building and running need when it is missing, builds the game into build-game/
# (a folder of its own: ./test.sh builds in others) and starts it from this folder (it reads
# DATA/ here). POMURIKA_BUILD_ONLY=1 builds without starting the game.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh game
scripts/build.sh build-game -DPOMURIKA_TESTS=OFF -DPOMURIKA_BENCH=OFF -DPOMURIKA_SANITIZE=OFF \
  -DPOMURIKA_FUZZ=OFF
if [ ! -x build-game/game/pomurika ]; then
  echo "The game is not there: the build made no game binary." >&2
  exit 1
fi
if [ "${POMURIKA_BUILD_ONLY:-0}" = 1 ]; then
  echo "Built build-game/game/pomurika."
  exit 0
fi
exec build-game/game/pomurika
