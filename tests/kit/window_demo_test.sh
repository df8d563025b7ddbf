#!/usr/bin/env bash
# Desktop test of the kit: on a 24-bit Xvfb display, a program on the kit opens a window
# of exactly 640 x 800 with its picture and a white line of text; a second copy exits at
# once with 255; Escape ends the first with 255. window_demo_test.sh DEMO [SHOT.png]
set -euo pipefail
demo=$(realpath "$1")
shot=${2:-}
work=$(mktemp -d)
xvfb_pid=""
demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

cd "$work"
convert -size 640x800 xc:navy -fill orange -draw "rectangle 200,300 440,500" DEMO.png
"$demo" 2>demo.err &
demo_pid=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --classname kit_window_demo 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window appeared"; exit 1; }
sleep 1  # a few frames

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 640 ] && [ "$HEIGHT" = 800 ] || { echo "client area ${WIDTH}x${HEIGHT}"; exit 1; }
import -window root "$work/shot.png"
[ -n "$shot" ] && cp "$work/shot.png" "$shot"

pixel() { convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:; }
inside=$(pixel $((X + 320)) $((Y + 400)))
outside=$(pixel $((X + 100)) $((Y + 700)))
[ "$inside" = "srgb(255,165,0)" ] || { echo "picture centre is $inside"; exit 1; }
[ "$outside" = "srgb(0,0,128)" ] || { echo "picture corner is $outside"; exit 1; }
# The text line: white pixels in the top 34 rows, and only white, navy or black there.
colours=$(convert "$work/shot.png" -crop "640x34+$X+$Y" +repage -unique-colors txt:- | tail -n +2 | awk '{print $3}' | sort -u | tr '\n' ' ')
case "$colours" in *"#FFFFFF"*) ;; *) echo "no white text: $colours"; exit 1 ;; esac
for c in $colours; do
  case "$c" in "#FFFFFF" | "#000080") ;; *) echo "unexpected colour $c in the text line"; exit 1 ;; esac
done

# A second copy with the same caption ends at once with 255 (InitKit gave -1).
set +e
timeout 10 "$demo" 2>/dev/null
second=$?
set -e
[ "$second" = 255 ] || { echo "second copy exited with $second"; exit 1; }

# The caption is the title, in UTF-8.
xprop -id "$window" _NET_WM_NAME | grep -q '"ぽむりか窓テスト"' || { echo "title: $(xprop -id "$window" _NET_WM_NAME)"; exit 1; }

# Escape held ends the first with 255.
xdotool windowfocus --sync "$window" keydown Escape
sleep 0.3
xdotool keyup Escape
set +e
wait "$demo_pid"
status=$?
set -e
demo_pid=""
[ "$status" = 255 ] || { echo "demo exited with $status"; exit 1; }
grep -Eq '^[0-9]+\.[0-9]{2}MB$' demo.err && [ "$(wc -l < demo.err)" = 1 ] || { echo "stderr: $(cat demo.err)"; exit 1; }
echo "window test passed"
