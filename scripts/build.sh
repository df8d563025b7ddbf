#!/usr/bin/env bash
# Configures and builds one build folder: build.sh FOLDER [cmake options...]
# POMURIKA_JOBS sets the parallel jobs (default: every core); POMURIKA_BUILD_TARGETS, when set,
# builds only those targets (space-separated) instead of everything.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
jobs=${POMURIKA_JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log"; exit 1; }
targets=()
for target in ${POMURIKA_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
