#!/usr/bin/env bash
# Makes the game's twelve data files in DATA/ from nothing: the pictures with ImageMagick and
# the IPAGothic font, the sounds with espeak-ng's Japanese voice and sox. Run from anywhere;
# the results are committed, so this is needed only to change them. Installs those tools
# first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh data
out=DATA
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font=$(fc-match -f '%{file}' IPAGothic)
# No time stamps, so that making the files again changes nothing.
png_opts='-strip -define png:exclude-chunk=date,time'
# sox dithers with a random seed unless told to repeat itself.
sox() { command sox -R "$@"; }
skin='#f8cc9e'
line='#5b3419'
rock_colour='#d8402f'
scissors_colour='#2f6fd8'
paper_colour='#2fa84f'

# One hand on a transparent 400 x 400 canvas, drawn from rounded shapes.
draw_hand() {  # name mvg
  convert -size 400x400 xc:none -fill "$skin" -stroke "$line" -strokewidth 9 \
    -draw "$2" "$work/$1.png"
}

finger() {  # x y width length angle: a finger rooted at (x, y) pointing up, turned by angle
  local x=$1 y=$2 w=$3 l=$4 a=$5
  local h=$((w / 2))
  echo "push graphic-context translate $x,$y rotate $a roundrectangle -$h,-$l $h,$h $h,$h pop graphic-context"
}

# Rock: four curled fingers over a closed palm, the thumb folded across them.
draw_hand rock "
  roundrectangle 88,150 312,345 60,60
  roundrectangle 90,95 148,215 29,29
  roundrectangle 146,88 204,215 29,29
  roundrectangle 202,92 260,215 29,29
  roundrectangle 258,105 314,215 28,28
  roundrectangle 96,205 262,262 28,28"

# Scissors: the first two fingers spread in a V, the others folded under the thumb.
draw_hand scissors "
  $(finger 165 215 62 190 -17)
  $(finger 235 215 62 190 17)
  roundrectangle 105,195 305,370 60,60
  roundrectangle 232,210 300,290 30,30
  roundrectangle 110,262 262,318 28,28"

# Paper: the open hand, four fingers fanned out and the thumb to the side.
draw_hand paper "
  $(finger 125 230 46 150 -16)
  $(finger 172 215 48 180 -5)
  $(finger 222 215 48 175 5)
  $(finger 268 228 44 140 15)
  $(finger 120 300 50 120 -62)
  roundrectangle 100,195 300,375 64,64"

label() {  # text size fill out: a label with a dark outline on a transparent canvas
  convert -background none -font "$font" -pointsize "$2" -fill "$3" -stroke '#202020' \
    -strokewidth 6 label:"$1" -stroke none -fill "$3" \
    \( -background none -font "$font" -pointsize "$2" label:"$1" \) -gravity center \
    -compose over -composite "$4"
}

# The computer's hands: a coloured disc, the hand and its name, on a transparent 640 x 620
# picture whose top rows stay clear for the score line.
computer_hand() {  # hand colour name file
  label "$3" 84 white "$work/$1-label.png"
  convert -size 640x620 xc:none \
    -fill "$2" -stroke white -strokewidth 6 -draw "circle 320,300 320,62" \
    \( "$work/$1.png" -resize 430x430 \) -gravity north -geometry +0+75 -composite \
    "$work/$1-label.png" -gravity south -geometry +0+8 -composite \
    $png_opts "PNG32:$out/$4"
}
computer_hand rock "$rock_colour" "ぐー" "ぐー.png"
computer_hand scissors "$scissors_colour" "ちょき" "ちょき.png"
computer_hand paper "$paper_colour" "ぱー" "ぱー.png"

# The player's buttons: 97 x 97, exactly their hit rectangles.
button() {  # hand colour name file
  label "$3" 22 white "$work/$1-small-label.png"
  convert -size 97x97 xc:none \
    -fill "$2" -stroke white -strokewidth 4 -draw "roundrectangle 2,2 94,94 14,14" \
    \( "$work/$1.png" -resize 64x64 \) -gravity north -geometry +0+4 -compose over -composite \
    "$work/$1-small-label.png" -gravity south -geometry +0+3 -compose over -composite \
    $png_opts "PNG32:$out/$4"
}
button rock "$rock_colour" "ぐー" "ぐーぼたん.png"
button scissors "$scissors_colour" "ちょき" "ちょきぼたん.png"
button paper "$paper_colour" "ぱー" "ぱーぼたん.png"

# The title: the game's name over the three hands; the band between rows 500 and 649 is
# covered by the start picture.
label "ぽむりかＯＺ" 96 '#ffd84a' "$work/name.png"
label "じゃんけんで れんしょう しよう" 30 white "$work/subtitle.png"
label "スタートをクリック　Esc でおわり" 26 white "$work/hint.png"
convert -size 640x800 gradient:'#1b2458-#4a1a5e' \
  "$work/name.png" -gravity north -geometry +0+90 -composite \
  "$work/subtitle.png" -gravity north -geometry +0+215 -composite \
  \( "$work/rock.png" -resize 150x150 \) -gravity northwest -geometry +50+285 -composite \
  \( "$work/scissors.png" -resize 150x150 \) -gravity north -geometry +0+285 -composite \
  \( "$work/paper.png" -resize 150x150 \) -gravity northeast -geometry +50+285 -composite \
  "$work/hint.png" -gravity south -geometry +0+60 -composite \
  $png_opts "PNG24:$out/タイトル0.png"

# The start band: stretched over 440 to 640 columns and 150 rows.
label "スタート" 104 white "$work/start-label.png"
convert -size 640x150 xc:none -fill white -draw "roundrectangle 0,0 639,149 34,34" "$work/start-mask.png"
convert \( -size 150x640 gradient:'#ffb000-#e2461c' -rotate -90 \) \
  -fill none -stroke white -strokewidth 6 -draw "roundrectangle 4,4 635,145 30,30" \
  "$work/start-label.png" -gravity center -compose over -composite \
  "$work/start-mask.png" -compose dst-in -composite \
  $png_opts "PNG32:$out/スタート.png"

# Sounds: the voice, then a short tone where it helps, as 16-bit PCM under 1.5 seconds.
speak() {  # text speed pitch out
  espeak-ng -v ja -s "$2" -p "$3" -w "$work/voice.wav" "$1"
  sox "$work/voice.wav" -r 22050 -c 1 -b 16 -e signed-integer "$4" \
    silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse gain -n -1
}
speak "ぽむりかぽん" 160 70 "$work/chant.wav"
speak "あいこ" 170 60 "$work/draw-voice.wav"
speak "かち" 170 75 "$work/win-voice.wav"
speak "まけ" 150 35 "$work/lose-voice.wav"
tone() {  # out, then sox synth arguments
  local out=$1
  shift
  sox -n -r 22050 -c 1 -b 16 -e signed-integer "$out" synth "$@" fade 0 -0 0.05 gain -n -6
}
tone "$work/win-tone.wav" 0.12 sine 880 : synth 0.22 sine 1320
tone "$work/lose-tone.wav" 0.35 sine 330-160
tone "$work/draw-tone.wav" 0.14 sine 660 : synth 0.14 sine 660
sox "$work/win-voice.wav" "$work/win-tone.wav" "$work/win.wav"
sox "$work/lose-voice.wav" "$work/lose-tone.wav" "$work/lose.wav"
sox "$work/draw-voice.wav" "$work/draw-tone.wav" "$work/draw.wav"

for pair in "chant:ぽむりかぽん" "draw:あいこ" "win:かち" "lose:まけ"; do
  src=${pair%%:*}
  dst=${pair#*:}
  sox "$work/$src.wav" -b 16 -e signed-integer "$out/$dst.wav" pad 0 0.05
  length=$(soxi -D "$out/$dst.wav")
  awk -v l="$length" -v n="$dst" 'BEGIN { if (l >= 1.5) { print n ".wav is " l " s long"; exit 1 } }'
done
echo "made $(ls "$out" | wc -l) files in $out/"
