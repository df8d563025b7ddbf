#!/usr/bin/env bash
# What packing costs: pack_archive against lz4 -9 on the same files, measured in one run, on data
# sets made afresh in BUILD_FOLDER/pack_cost from this machine's own files, which nothing here was
# tuned to: 48 MB of random bytes (media that does not compress), 32 MB of text in one file
# (manual pages, C headers, package documentation), the game's DATA folder, all three as one
# folder, and trees of files as they lie: shared libraries, C headers (thousands of small files),
# translations (.mo), package documentation, and media (fonts, icons, compressed manual pages).
# Each run packs every set once with each tool, in turn first, and prints per set, as
# min / median / max over the runs:
#   time    pack_archive FOLDER OUT.DXA / lz4 -9 over each file of FOLDER       goal <= 1.5
#   size    the archive / the sum over files of min(lz4 -9's output, the file)   goal <= 1
#   memory  pack_archive's peak resident memory / (2 x the largest file + 64 MB) goal <= 1
#
#   bench/tools/pack_cost.sh BUILD_FOLDER [RUNS [SET...]]   (RUNS: 5 unless given; SET: all sets
#   unless given: random text data all binaries headers translations docs media)
set -euo pipefail
build=$(realpath "$1")
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=(random text data all binaries headers translations docs media)
root=$(cd "$(dirname "$0")/../.." && pwd)
pack=$build/tools/pack_archive
[ -x "$pack" ] || { echo "$0: no $pack: build the tree first" >&2; exit 1; }
command -v lz4 >/dev/null || { echo "$0: lz4 is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 1; }

scratch=$build/pack_cost
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT
sets=$scratch/sets
out=$scratch/out
mkdir -p "$sets/random" "$sets/text" "$sets/data" "$out"

head -c 48000000 /dev/urandom >"$sets/random/noise.bin"

# Text that nothing here was tuned to: what the machine holds, taken in a fixed order.
{
  find /usr/share/man -name '*.gz' -print0 | sort -z | xargs -0r zcat -f -- 2>/dev/null |
    head -c 12000000 || true
  find /usr/include -name '*.h' -print0 | sort -z | xargs -0r cat -- 2>/dev/null |
    head -c 10000000 || true
  find /usr/share/doc -type f -print0 | sort -z | xargs -0r zcat -f -- 2>/dev/null |
    head -c 14000000 || true
} | head -c 32000000 >"$sets/text/text.txt" || true
if [ "$(stat -c %s "$sets/text/text.txt")" -ne 32000000 ]; then
  echo "$0: this machine holds less than 32 MB of manual pages, headers and documents" >&2
  exit 1
fi

cp -r "$root/DATA/." "$sets/data/"
mkdir -p "$sets/all"
cp -al "$sets/random" "$sets/text" "$sets/all/"
cp -r "$sets/data" "$sets/all/DATA"

# take SET BYTES FIND-ARGUMENTS...: copies the regular files that find lists, in name order, with
# their paths, while they fit in BYTES; leaves out the names an archive cannot hold (other than
# plain letters, digits and . _ - + @ = , / space) or that differ from an earlier one only in
# letter case, which the archive's lookups ignore.
take() {
  local set=$1 budget=$2
  shift 2
  mkdir -p "$sets/$set"
  find "$@" -type f -printf '%s %p\n' 2>/dev/null | LC_ALL=C sort -k 2 |
    awk -v budget="$budget" '{
      size = $1; path = substr($0, index($0, " ") + 1)
      if (path !~ /^[A-Za-z0-9._+@=, \/-]+$/ || total + size > budget) next
      n = split(path, part, "/"); key = ""; ok = 1
      for (i = 2; i <= n; ++i) {
        key = key "/" tolower(part[i])
        original = substr(path, 1, length(key))
        if ((key in seen) && seen[key] != original) ok = 0
      }
      if (!ok) next
      key = ""
      for (i = 2; i <= n; ++i) { key = key "/" tolower(part[i]); seen[key] = substr(path, 1, length(key)) }
      total += size
      print substr(path, 2)
    }' | tar -C / -cf - -T - 2>/dev/null | tar -C "$sets/$set" -xf -
}
lib=/usr/lib/$(uname -m)-linux-gnu
take binaries 48000000 "$lib" -maxdepth 1 -name '*.so*'
take headers 16000000 /usr/include -name '*.h'
take translations 24000000 /usr/share/locale -name '*.mo'
take docs 16000000 /usr/share/doc
take media 6000000 /usr/share/fonts
take media 5000000 /usr/share/icons /usr/share/pixmaps
take media 5000000 /usr/share/man -name '*.gz'

now() { date +%s%N; }

# lz4_pass SET: lz4 -9 over each file of the set, one file at a time, as a user would.
lz4_pass() {
  local file i=0
  while IFS= read -r -d '' file; do
    lz4 -9 -q -f "$file" "$out/lz4.$((i++))"
  done < <(find "$sets/$1" -type f -print0 | sort -z)
}

# stats VALUES...: min, median and max, two decimals.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'
}

echo "pack_archive against lz4 -9, $runs runs; min / median / max"
for set in "${chosen[@]}"; do
  [ -d "$sets/$set" ] || { echo "$0: no set $set" >&2; exit 1; }
  # The lz4 size each file would take in an archive: its output, or the file where that is
  # smaller, as an archive stores what does not compress.
  peer_size=0
  largest=0
  total=0
  lz4_pass "$set"
  i=0
  while IFS= read -r -d '' file; do
    size=$(stat -c %s "$file")
    packed=$(stat -c %s "$out/lz4.$i")
    i=$((i + 1))
    peer_size=$((peer_size + (packed < size ? packed : size)))
    total=$((total + size))
    ((size > largest)) && largest=$size
  done < <(find "$sets/$set" -type f -print0 | sort -z)
  limit=$((2 * largest + 64 * 1000 * 1000))

  time_ratios=() size_ratios=() memory_ratios=() ours_times=() peer_times=()
  for ((run = 0; run < runs; ++run)); do
    for turn in 0 1; do
      if (((run + turn) % 2 == 0)); then
        start=$(now)
        lz4_pass "$set"
        peer=$(($(now) - start))
      else
        start=$(now)
        /usr/bin/time -f %M -o "$out/rss" "$pack" "$sets/$set" "$out/$set.dxa" >/dev/null
        ours=$(($(now) - start))
      fi
    done
    archive=$(stat -c %s "$out/$set.dxa")
    time_ratios+=("$(awk -v a="$ours" -v b="$peer" 'BEGIN { print a / b }')")
    size_ratios+=("$(awk -v a="$archive" -v b="$peer_size" 'BEGIN { print a / b }')")
    memory_ratios+=("$(awk -v a="$(cat "$out/rss")" -v b="$limit" 'BEGIN { print a * 1024 / b }')")
    ours_times+=("$(awk -v a="$ours" 'BEGIN { print a / 1e9 }')")
    peer_times+=("$(awk -v a="$peer" 'BEGIN { print a / 1e9 }')")
  done
  echo "$set: $(find "$sets/$set" -type f | wc -l) files, $total bytes, largest $largest"
  echo "  time   $(stats "${time_ratios[@]}")  (goal <= 1.5; seconds: pack_archive" \
    "$(stats "${ours_times[@]}"), lz4 -9 $(stats "${peer_times[@]}"))"
  echo "  size   $(stats "${size_ratios[@]}")  (goal <= 1; archive $archive bytes," \
    "lz4 -9 or stored $peer_size)"
  echo "  memory $(stats "${memory_ratios[@]}")  (goal <= 1; limit $((limit / 1000000)) MB)"
done
