#!/usr/bin/env bash
# Takes the README's screenshots of the title screen and of a round: the built game on its own
# Xvfb, clicked with xdotool, captured with ImageMagick. Needs build/game/pomurika.
set -euo pipefail
cd "$(dirname "$0")/.."
game=$PWD/build/game/pomurika
[ -x "$game" ] || { echo "build the game first: scripts/build.sh build"; exit 1; }
out=docs/screenshots
mkdir -p "$out"

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x900x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
export DISPLAY=:$display
"$game" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid $xvfb 2>/dev/null || true' EXIT

window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the game's window did not appear"; exit 1; }

# Half a second in, the band is on its way in from the edges.
sleep 0.5
import -silent -window "$window" -define png:exclude-chunk=date,time "$out/title.png"

# Start a round; once the chant has ended the computer's hand changes every frame.
xdotool mousemove --window "$window" 320 600 mousedown 1 sleep 0.1 mouseup 1
sleep 1.8
xdotool mousemove --window "$window" 620 780
import -silent -window "$window" -define png:exclude-chunk=date,time "$out/round.png"

xdotool keydown Escape sleep 0.2 keyup Escape
wait $pid || true
echo "took $out/title.png and $out/round.png"
