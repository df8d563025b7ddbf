#!/usr/bin/env bash
# Installs the Debian packages of the named sets: setup.sh SET...
#   game   building and running the game: compiler, CMake and the kit's libraries (./run.sh)
#   test   the test suite, benchmarks and fuzzing on top of that (./test.sh installs game and test)
#   data   remaking DATA/ with tools/make_data.sh
# Only what is missing is installed; a machine that has everything is left alone.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 game|test|data..." >&2; exit 2; }

packages=()
for set in "$@"; do
  case $set in
    game)
      packages+=(
        build-essential cmake pkg-config
        # kit: window, sound, text, pictures
        libsdl2-dev libsdl2-mixer-dev libsdl2-ttf-dev libfontconfig-dev fonts-ipafont-gothic
        libpng-dev zlib1g-dev
        # the kit asks the X server itself whether it offers a GPU
        libx11-dev
      )
      ;;
    test)
      packages+=(
        # unit tests, benchmarks (lz4, library and tool, is a peer there; time reads peak memory),
        # fuzzing with clang's libFuzzer
        googletest libgtest-dev libgmock-dev libbenchmark-dev liblz4-dev lz4 time
        clang libclang-rt-14-dev
        # desktop tests: a virtual X server, clicks and keys, screenshots
        xvfb xdotool imagemagick x11-utils libx11-dev
        # the scripts check copies the tracked files of a checkout
        git
      )
      ;;
    data)
      packages+=(espeak-ng sox imagemagick fontconfig fonts-ipafont-gothic)
      ;;
    *)
      echo "$0: unknown set '$set' (game, test or data)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
