#!/usr/bin/env bash
# kelp-md5 against md5sum on the same 1 GiB file held in the page cache: several alternating
# runs of each, median wall time, throughput. The last line is
#   ratio=<kelp-md5 throughput / md5sum throughput>
# Usage: bench/md5.sh [BUILD_DIR]   (default: build; KELP_MD5_FILE, KELP_MD5_RUNS override)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
kelp_md5=$build/tools/kelp-md5
file=${KELP_MD5_FILE:-$build/bench-md5-1GiB.bin}
runs=${KELP_MD5_RUNS:-7}
size=$((1 << 30))

[ -x "$kelp_md5" ] || { echo "md5.sh: $kelp_md5 is missing; build the kelp-md5 target" >&2; exit 1; }
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
  echo "creating $file"
  head -c "$size" /dev/urandom > "$file.tmp"
  mv "$file.tmp" "$file"
fi
cat "$file" > /dev/null # into the page cache

# The two programs must agree before their speed means anything.
ours=$("$kelp_md5" "$file" | cut -d' ' -f1)
theirs=$(md5sum "$file" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || { echo "md5.sh: digests differ: $ours vs $theirs" >&2; exit 1; }

# One run of "$@": prints "<wall seconds> <cpu seconds>". CPU time (user + system) is shown
# beside wall time because a busy machine stretches wall time without slowing the digest.
measure() {
  local TIMEFORMAT='%R %U %S' timing
  timing=$({ time "$@" > /dev/null; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$timing"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

kelp_wall=() kelp_cpu=() md5sum_wall=() md5sum_cpu=()
printf '%-4s %14s %14s %14s %14s\n' run kelp-md5-wall kelp-md5-cpu md5sum-wall md5sum-cpu
for ((i = 1; i <= runs; i++)); do
  # Alternate the order so that neither program always runs on a warmer machine.
  if ((i % 2)); then
    k=$(measure "$kelp_md5" "$file"); m=$(measure md5sum "$file")
  else
    m=$(measure md5sum "$file"); k=$(measure "$kelp_md5" "$file")
  fi
  read -r kw kc <<< "$k"
  read -r mw mc <<< "$m"
  kelp_wall+=("$kw") kelp_cpu+=("$kc") md5sum_wall+=("$mw") md5sum_cpu+=("$mc")
  printf '%-4s %14s %14s %14s %14s\n' "$i" "$kw" "$kc" "$mw" "$mc"
done

mib=$((size >> 20))
awk -v kw="$(printf '%s\n' "${kelp_wall[@]}" | median)" \
    -v kc="$(printf '%s\n' "${kelp_cpu[@]}" | median)" \
    -v mw="$(printf '%s\n' "${md5sum_wall[@]}" | median)" \
    -v mc="$(printf '%s\n' "${md5sum_cpu[@]}" | median)" -v mib="$mib" 'BEGIN {
  printf "median kelp-md5 %.3f s wall %.0f MiB/s, %.3f s cpu %.0f MiB/s\n", kw, mib / kw, kc, mib / kc
  printf "median md5sum   %.3f s wall %.0f MiB/s, %.3f s cpu %.0f MiB/s\n", mw, mib / mw, mc, mib / mc
  printf "cpu_ratio=%.3f\n", mc / kc
  printf "ratio=%.3f\n", mw / kw
}'
