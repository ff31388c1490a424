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

seconds() { # wall time of one run of "$@", in seconds
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

kelp_times=() md5sum_times=()
printf '%-4s %12s %12s\n' run kelp-md5/s md5sum/s
for ((i = 1; i <= runs; i++)); do
  # Alternate the order so that neither program always runs on a warmer machine.
  if ((i % 2)); then
    k=$(seconds "$kelp_md5" "$file"); m=$(seconds md5sum "$file")
  else
    m=$(seconds md5sum "$file"); k=$(seconds "$kelp_md5" "$file")
  fi
  kelp_times+=("$k") md5sum_times+=("$m")
  printf '%-4s %12s %12s\n' "$i" "$k" "$m"
done

kelp_median=$(printf '%s\n' "${kelp_times[@]}" | median)
md5sum_median=$(printf '%s\n' "${md5sum_times[@]}" | median)
mib=$((size >> 20))
awk -v k="$kelp_median" -v m="$md5sum_median" -v mib="$mib" 'BEGIN {
  printf "median kelp-md5 %.3f s  %.0f MiB/s\n", k, mib / k
  printf "median md5sum   %.3f s  %.0f MiB/s\n", m, mib / m
  printf "ratio=%.3f\n", (mib / k) / (mib / m)
}'
