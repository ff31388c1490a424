#!/usr/bin/env bash
# kelp-unpack beside `7z x`, `7z x -mmt1` and `bsdtar -xf`, on two 7z archives:
#   real:   about 300 MB of real files (copies from /usr/lib and /usr/share), LZMA2 with the x86
#           BCJ filter at -mx=3, so the stream is cut into many blocks;
#   stored: about 150 MB that does not compress: random data files plus a folder of
#           already-compressed files (gzip copies of real files, random "sound" and "image"
#           files), packed by `7z a` with its defaults.
# Each tool unpacks each archive into a fresh folder RUNS times, in turns (each tool takes each
# place in the order in turn, so that none profits from a warmer page cache or a quieter
# moment). Prints each run, then per archive each tool's median wall time with its spread
# (min-max), median CPU time and peak resident memory, and the route kelp-unpack took.
# Lines before the last: ratio_<archive>=<the best other tool's median / kelp-unpack's median>
# (>= 1.0: kelp-unpack is at least as fast as the fastest of the three).
# Last line: ratio=<the smaller of those>.
# KELP_7Z_LIBRARY=/nonexistent measures kelp-unpack without 7-Zip's library, KELP_UNPACK_ROUTE
# one route for both archives.
# Usage: bench/extract.sh; builds in build/ unless BUILD_DIR says otherwise; RUNS (default 9),
# CORPUS_MB (default 300), STORED_MB (default 150), ARCHIVES (default "real stored"). The
# archives are kept in the build folder for later runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-9}
corpus_mb=${CORPUS_MB:-300}
stored_mb=${STORED_MB:-150}
archives=${ARCHIVES:-real stored}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kelp-unpack >/dev/null
unpack=$build/tools/kelp-unpack
for tool in bsdtar 7z gzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (deps/packages.txt)" >&2; exit 1; }
done
mkdir -p "$build/bench"

# Regular, readable files below 16 MiB from the system, until limit bytes are listed.
system_files() {
  find /usr/lib/x86_64-linux-gnu /usr/share -xdev -type f -readable -size -16M -printf '%s %p\n' 2>/dev/null |
    awk -v limit="$1" '{ if (sum >= limit) exit; sum += $1; sub(/^[0-9]+ /, ""); print }' || true
}

make_real() {
  local corpus
  corpus=$(mktemp -d /tmp/kelp-bench-corpus.XXXXXX)
  system_files $((corpus_mb * 1000 * 1000)) | tr '\n' '\0' | xargs -0 cp --parents -t "$corpus" 2>/dev/null || true
  (cd "$corpus" && 7z a -t7z -m0=LZMA2 -mx=3 -mf=BCJ -bd "$1" . >/dev/null)
  rm -rf "$corpus"
}

make_stored() {
  local corpus limit n=0 f
  corpus=$(mktemp -d /tmp/kelp-bench-stored.XXXXXX)
  limit=$((stored_mb * 1000 * 1000))
  mkdir -p "$corpus/data" "$corpus/media/sound" "$corpus/media/images" "$corpus/media/packed"
  # Half in a few large data files, as a game's packed resources.
  for n in 1 2 3 4 5; do
    head -c $((limit / 10)) /dev/urandom >"$corpus/data/resources-$n.pak"
  done
  # A quarter in gzip copies of real files, the rest in small random "sound" and "image" files.
  system_files $((limit / 4 * 3)) | {
    packed=0
    while read -r f && [ "$packed" -lt $((limit / 4)) ]; do
      n=$((n + 1))
      gzip -6 -n -c "$f" >"$corpus/media/packed/file-$n.gz" 2>/dev/null || true
      packed=$((packed + $(stat -c %s "$corpus/media/packed/file-$n.gz")))
    done
    cat >/dev/null
  }
  n=0
  while [ "$(du -sb "$corpus" | cut -f1)" -lt "$limit" ]; do
    n=$((n + 1))
    head -c $((200000 + n * 7919 % 1800000)) /dev/urandom >"$corpus/media/sound/track-$n.ogg"
    head -c $((20000 + n * 104729 % 300000)) /dev/urandom >"$corpus/media/images/image-$n.png"
  done
  (cd "$corpus" && 7z a -bd "$1" . >/dev/null)
  rm -rf "$corpus"
}

declare -A archive_of
for name in $archives; do
  case $name in
    real) file=$build/bench/extract-corpus-${corpus_mb}.7z ;;
    stored) file=$build/bench/extract-stored-${stored_mb}.7z ;;
    *) echo "unknown archive $name (real, stored)" >&2; exit 1 ;;
  esac
  if [ ! -f "$file" ]; then
    "make_$name" "$file.tmp"
    mv "$file.tmp" "$file"
  fi
  archive_of[$name]=$file
done

work=$(mktemp -d /tmp/kelp-bench-extract.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One unpacking into a fresh $work/out by the given command: prints "wall cpu rss" (seconds,
# seconds, KiB; cpu = user + system of the command, rss = its peak resident memory).
timed() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
  local TIMEFORMAT='%R %U %S' measured
  measured=$( { time /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/stderr"; } 2>&1 )
  echo "$measured $(tail -1 "$work/rss")" | awk '{printf "%.4f %.3f %d\n", $1, $2 + $3, $4}'
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

tools=(kelp-unpack 7z 7z-mmt1 bsdtar)
run_tool() {
  local archive=$1
  case $2 in
    kelp-unpack) timed "$unpack" "$archive" "$work/out" ;;
    7z) timed 7z x -y -bd "-o$work/out" "$archive" ;;
    7z-mmt1) timed 7z x -y -bd -mmt1 "-o$work/out" "$archive" ;;
    bsdtar) timed bsdtar -xf "$archive" -C "$work/out" ;;
  esac
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
ratios=()
for name in $archives; do
  archive=${archive_of[$name]}
  declare -A times=()
  for i in $(seq "$runs"); do
    line="run $i ($name):"
    for j in 0 1 2 3; do
      tool=${tools[$(((i - 1 + j) % 4))]}
      measured=$(run_tool "$archive" "$tool")
      times[$tool]+="$measured"$'\n'
      line+=" $tool ${measured%% *} s,"
    done
    echo "${line%,}"
  done
  rm -rf "$work/out" && mkdir -p "$work/out"
  KELP_DEBUG=1 "$unpack" "$archive" "$work/out" 2>"$work/route" >/dev/null || true
  bytes=$(du -sb "$work/out" | cut -f1)
  echo "$name: archive $(stat -c %s "$archive") bytes, unpacked $bytes bytes;" \
    "kelp-unpack's route: $(grep -o 'unpack: [^(]* route' "$work/route" | sed 's/^unpack: //; s/ route$//' || echo unknown)"
  best=
  for tool in "${tools[@]}"; do
    rows=$(printf '%s' "${times[$tool]}")
    wall=$(cut -d' ' -f1 <<<"$rows" | median)
    low=$(cut -d' ' -f1 <<<"$rows" | sort -g | head -1)
    high=$(cut -d' ' -f1 <<<"$rows" | sort -g | tail -1)
    cpu=$(cut -d' ' -f2 <<<"$rows" | median)
    rss=$(cut -d' ' -f3 <<<"$rows" | sort -g | tail -1)
    awk -v n="$tool" -v s="$wall" -v lo="$low" -v hi="$high" -v c="$cpu" -v b="$bytes" -v r="$rss" \
      'BEGIN {printf "median %-12s %.3f s (%.3f-%.3f, %.1f MB/s), cpu %.3f s, peak rss %.1f MiB\n", n ":", s, lo, hi, b / s / 1e6, c, r / 1024}'
    if [ "$tool" = kelp-unpack ]; then
      kelp=$wall
    elif [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then
      best=$wall best_tool=$tool
    fi
  done
  ratio=$(awk -v k="$kelp" -v t="$best" 'BEGIN {printf "%.3f", t / k}')
  echo "ratio_$name=$ratio (against $best_tool)"
  ratios+=("$ratio")
  unset times
done
printf '%s\n' "${ratios[@]}" | sort -g | head -1 | sed 's/^/ratio=/'
