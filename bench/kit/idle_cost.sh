#!/usr/bin/env bash
# What the idle title screen costs on a virtual X server (Xvfb, where OpenGL is a software
# rasteriser): the real game, left alone on its title screen, once on each way of presenting
# frames, one after the other, each on its own Xvfb. Prints, per path, the time until the
# window appeared, the CPU time (all threads) over the measured seconds as a per cent of one
# core, the resident memory at their end, and the X server's CPU time over the same seconds
# (what the frames sent to it cost there). The measured seconds start two seconds after the
# window appeared, when the pictures and sounds have been loaded and the title is showing.
#
#   bench/kit/idle_cost.sh GAME_BINARY [SECONDS [SCREEN]]
#
# SECONDS: 30 unless given; SCREEN: Xvfb's screen, 1024x900x24 unless given (a desktop's is
# more like 1280x1024x24). The game inherits the environment, so SDL_AUDIODRIVER=dummy or
# disk before the command measures those sound drivers.
#
# The kit chooses its path itself: on Xvfb that is the software path (the window surface, paced
# by the kit). POMURIKA_ACCELERATED is a hidden override for this comparison only: 1 makes the
# kit present through SDL's accelerated renderer even on a software rasteriser, 0 keeps it off
# even on real hardware.
set -euo pipefail
game=$(realpath "$1")
seconds=${2:-30}
screen=${3:-1024x900x24}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
cleanup() {
  # measure() ends its own game and Xvfb; this is for an interrupted run.
  local pid
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks_per_second=$(getconf CLK_TCK)

# cpu_ticks PID: user plus system time of all its threads, in clock ticks.
cpu_ticks() {
  # The second field, the command name, may hold blanks: read after its closing parenthesis.
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  set -- $stat
  echo $((${12} + ${13}))
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# measure NAME ACCELERATED: runs the game on a fresh Xvfb and writes NAME.result.
measure() {
  local name=$1 accelerated=$2 dir="$work/$1"
  mkdir -p "$dir/run"
  cp -r "$root/DATA" "$dir/run/DATA"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  local display=":$(head -n1 "$dir/display")"
  for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

  local started pid window="" waited
  started=$(date +%s%N)
  (cd "$dir/run" && DISPLAY=$display POMURIKA_ACCELERATED=$accelerated exec "$game") \
    >"$dir/output" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && (($(date +%s%N) - started < 20000000000)); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.01
  done
  waited=$((($(date +%s%N) - started) / 1000000))
  if [ -z "$window" ]; then
    echo "$name: no window; output: $(cat "$dir/output")" >"$dir/result"
  else
    local before after serverBefore serverAfter
    sleep 2
    before=$(cpu_ticks "$pid")
    serverBefore=$(cpu_ticks "$xvfb")
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    serverAfter=$(cpu_ticks "$xvfb")
    awk -v n="$name" -v w="$waited" -v t=$((after - before)) -v hz="$ticks_per_second" \
      -v s="$seconds" -v r="$(rss_kb "$pid")" -v x=$((serverAfter - serverBefore)) \
      'BEGIN { printf "%-28s %6d ms %9.1f %% %9.1f MB %9.1f %%\n", n, w, 100 * t / hz / s,
               r / 1024, 100 * x / hz / s }' \
      >"$dir/result"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}

# One after the other: the software rasteriser's threads would otherwise take the cores that
# the other game runs on.
measure "software (chosen by kit)" ""
measure "accelerated (forced)" 1

echo "idle title screen on Xvfb $screen, ${seconds} s from 2 s after the window appeared"
printf "%-28s %9s %11s %12s %11s\n" "path" "window" "CPU/core" "RSS" "X server"
cat "$work/software (chosen by kit)/result" "$work/accelerated (forced)/result"
