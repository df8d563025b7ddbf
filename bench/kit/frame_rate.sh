#!/usr/bin/env bash
# Frames a second that PresentBackScreen lets through on a virtual X server (Xvfb), which has no
# real vertical retrace, so the kit paces the frames itself: game frames presented for three
# seconds per repetition, once per way of presenting. Each figure should lie in 59 to 61.
#
#   bench/kit/frame_rate.sh KIT_BENCH [REPETITIONS]      (REPETITIONS: 5 unless given)
#
# The first run is the path the kit chooses there (the window surface); the second forces SDL's
# accelerated renderer (OpenGL, a software rasteriser on Xvfb) with POMURIKA_ACCELERATED=1, the
# hidden override that bench/kit/idle_cost.sh describes.
set -euo pipefail
bench=$(realpath "$1")
repetitions=${2:-5}
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$work/display")"

for accelerated in "" 1; do
  if [ -z "$accelerated" ]; then echo "== the path the kit chooses"; else echo "== accelerated (forced)"; fi
  DISPLAY=$display SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy POMURIKA_ACCELERATED=$accelerated \
    "$bench" --benchmark_filter=BM_PresentedFramesPerSecond \
    --benchmark_repetitions="$repetitions" 2>/dev/null |
    grep -o 'frames_per_second=[0-9.]*' | head -n "$repetitions" | cut -d= -f2 |
    sort -n | awk '{ v[NR] = $1 } END {
      printf "frames a second over %d runs of 3 s: min %.2f  median %.2f  max %.2f\n",
             NR, v[1], v[int((NR + 1) / 2)], v[NR] }'
done
