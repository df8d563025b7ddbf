#!/usr/bin/env bash
# Installs what is missing, builds, and starts the game from this folder (it reads DATA/ here).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build -DPOMURIKA_TESTS=OFF -DPOMURIKA_BENCH=OFF
if [ ! -x build/game/pomurika ]; then
  echo "The game is not there yet: the build has no game binary."
  exit 0
fi
exec build/game/pomurika
