#!/usr/bin/env bash
# kelp-unpack against bsdtar -xf and 7z x: each unpacks the same 7z archive (LZMA2 with the
# x86 BCJ filter) of about 300 MB of real files (copies from /usr/lib and /usr/share) into a
# fresh folder, in turns, RUNS times each; prints each run's wall and CPU time, the medians
# and each tool's peak resident memory (the largest of its runs).
# Lines before the last: ratio_bsdtar=<kelp-unpack throughput / bsdtar throughput>.
# Last line: ratio=<kelp-unpack throughput / 7z x throughput>.
# KELP_7Z_LIBRARY=/nonexistent measures kelp-unpack's libarchive fallback.
# Usage: bench/extract.sh; builds in build/ unless BUILD_DIR says otherwise; RUNS (default 9),
# CORPUS_MB (default 300). The archive is kept in the build folder for later runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-9}
corpus_mb=${CORPUS_MB:-300}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kelp-unpack >/dev/null
unpack=$build/tools/kelp-unpack
for tool in bsdtar 7z /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (deps/packages.txt)" >&2; exit 1; }
done

archive=$build/bench/extract-corpus-${corpus_mb}.7z
if [ ! -f "$archive" ]; then
  corpus=$(mktemp -d /tmp/kelp-bench-corpus.XXXXXX)
  # Regular, readable files below 16 MiB, until the corpus is big enough.
  find /usr/lib/x86_64-linux-gnu /usr/share -xdev -type f -readable -size -16M -printf '%s %p\n' 2>/dev/null |
    awk -v limit=$((corpus_mb * 1000 * 1000)) '{ if (sum >= limit) exit; sum += $1; sub(/^[0-9]+ /, ""); print }' |
    tr '\n' '\0' | xargs -0 cp --parents -t "$corpus" 2>/dev/null || true
  mkdir -p "$(dirname "$archive")"
  (cd "$corpus" && 7z a -t7z -m0=LZMA2 -mx=3 -mf=BCJ -bd "$archive.tmp" . >/dev/null)
  mv "$archive.tmp" "$archive"
  rm -rf "$corpus"
fi

work=$(mktemp -d /tmp/kelp-bench-extract.XXXXXX)
trap 'rm -rf "$work"' EXIT
bytes=

# One unpacking into a fresh $work/out by the given command: prints "wall cpu rss" (seconds,
# seconds, KiB; cpu = user + system of the command, rss = its peak resident memory).
timed() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
  local TIMEFORMAT='%R %U %S' measured
  measured=$( { time /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null; } 2>&1 )
  echo "$measured $(tail -1 "$work/rss")" | awk '{printf "%.4f %.3f %d\n", $1, $2 + $3, $4}'
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

kelp_times=() bsdtar_times=() sevenzip_times=()
run_kelp() {
  kelp_times+=("$(timed "$unpack" "$archive" "$work/out")")
  [ -n "$bytes" ] || bytes=$(du -sb "$work/out" | cut -f1)
}
run_bsdtar() { bsdtar_times+=("$(timed bsdtar -xf "$archive" -C "$work/out")"); }
run_7z() { sevenzip_times+=("$(timed 7z x -y -bd "-o$work/out" "$archive")"); }
# Who goes first changes every run (each of the three takes each place in turn), so that
# none profits from a warmer page cache or a quieter moment.
orders=("kelp bsdtar 7z" "7z kelp bsdtar" "bsdtar 7z kelp")
for i in $(seq "$runs"); do
  for tool in ${orders[$(((i - 1) % 3))]}; do
    "run_$tool"
  done
  echo "run $i: kelp-unpack ${kelp_times[-1]%% *} s (cpu $(echo "${kelp_times[-1]}" | cut -d' ' -f2) s)," \
    "bsdtar ${bsdtar_times[-1]%% *} s (cpu $(echo "${bsdtar_times[-1]}" | cut -d' ' -f2) s)," \
    "7z ${sevenzip_times[-1]%% *} s (cpu $(echo "${sevenzip_times[-1]}" | cut -d' ' -f2) s)"
done
kelp_s=$(printf '%s\n' "${kelp_times[@]}" | cut -d' ' -f1 | median)
bsdtar_s=$(printf '%s\n' "${bsdtar_times[@]}" | cut -d' ' -f1 | median)
sevenzip_s=$(printf '%s\n' "${sevenzip_times[@]}" | cut -d' ' -f1 | median)
echo "archive: $(stat -c %s "$archive") bytes, unpacked: $bytes bytes"
for tool in kelp-unpack bsdtar 7z; do
  case $tool in
    kelp-unpack) times=("${kelp_times[@]}") ;;
    bsdtar) times=("${bsdtar_times[@]}") ;;
    7z) times=("${sevenzip_times[@]}") ;;
  esac
  wall=$(printf '%s\n' "${times[@]}" | cut -d' ' -f1 | median)
  cpu=$(printf '%s\n' "${times[@]}" | cut -d' ' -f2 | median)
  rss=$(printf '%s\n' "${times[@]}" | cut -d' ' -f3 | sort -g | tail -1)
  awk -v n="$tool" -v s="$wall" -v c="$cpu" -v b="$bytes" -v r="$rss" \
    'BEGIN {printf "median %-12s %.3f s (%.1f MB/s), cpu %.3f s, peak rss %.1f MiB\n", n ":", s, b / s / 1e6, c, r / 1024}'
done
awk -v k="$kelp_s" -v t="$bsdtar_s" 'BEGIN {printf "ratio_bsdtar=%.3f\n", t / k}'
awk -v k="$kelp_s" -v t="$sevenzip_s" 'BEGIN {printf "ratio=%.3f\n", t / k}'
