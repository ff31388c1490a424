#!/usr/bin/env bash
# kelp-fetch against the curl tool: both fetch the same 1 GiB file from one loopback nginx
# into a new file on disk, alternating (and swapping who goes first), RUNS times each; prints
# each run's wall and CPU time, the medians, then the CPU time of an idle download manager
# over 10 s. Last line: ratio=<kelp-fetch throughput / curl throughput> (wall-clock medians).
# Usage: bench/download.sh; builds in build/ unless BUILD_DIR says otherwise; RUNS (default 5),
# SIZE_MIB (default 1024).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-1024}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kelp-fetch bench_idle_manager >/dev/null
fetch=$build/tools/kelp-fetch
command -v nginx >/dev/null || { echo "nginx is missing (deps/packages.txt: nginx-light)" >&2; exit 1; }

work=$(mktemp -d /tmp/kelp-bench-download.XXXXXX)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/tmp"
chmod 755 "$work" "$work/www"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/big.bin"
chmod 644 "$work/www/big.bin"
# A port nobody listens on.
while :; do
  port=$(shuf -i 20000-60000 -n 1)
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
url=http://127.0.0.1:$port/big.bin
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.05; done

bytes=$(stat -c %s "$work/www/big.bin")
# One run of the given command, which writes $work/out.bin: prints "wall cpu" in seconds
# (cpu = user + system of the command); checks the size.
timed() {
  rm -f "$work/out.bin"
  sync
  local TIMEFORMAT='%R %U %S' measured
  measured=$( { time "$@" >/dev/null; } 2>&1 )
  [ "$(stat -c %s "$work/out.bin")" = "$bytes" ] || { echo "short download by $1" >&2; exit 1; }
  echo "$measured" | awk '{printf "%.4f %.3f\n", $1, $2 + $3}'
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

kelp_times=() curl_times=()
# Who goes first changes every run, so that neither profits from a warmer page cache.
for i in $(seq "$runs"); do
  if [ $((i % 2)) = 1 ]; then
    kelp_times+=("$(timed "$fetch" --restart "$url" "$work/out.bin")")
    curl_times+=("$(timed curl -sS -o "$work/out.bin" "$url")")
  else
    curl_times+=("$(timed curl -sS -o "$work/out.bin" "$url")")
    kelp_times+=("$(timed "$fetch" --restart "$url" "$work/out.bin")")
  fi
  echo "run $i: kelp-fetch ${kelp_times[-1]% *} s (cpu ${kelp_times[-1]#* } s), curl ${curl_times[-1]% *} s (cpu ${curl_times[-1]#* } s)"
done
kelp_s=$(printf '%s\n' "${kelp_times[@]%% *}" | median)
curl_s=$(printf '%s\n' "${curl_times[@]%% *}" | median)
kelp_cpu=$(printf '%s\n' "${kelp_times[@]##* }" | median)
curl_cpu=$(printf '%s\n' "${curl_times[@]##* }" | median)
kelp_mibs=$(awk -v b="$bytes" -v s="$kelp_s" 'BEGIN {print b / s / 1048576}')
curl_mibs=$(awk -v b="$bytes" -v s="$curl_s" 'BEGIN {print b / s / 1048576}')
printf 'median kelp-fetch: %.3f s (%.1f MiB/s), cpu %.3f s\n' "$kelp_s" "$kelp_mibs" "$kelp_cpu"
printf 'median curl:       %.3f s (%.1f MiB/s), cpu %.3f s\n' "$curl_s" "$curl_mibs" "$curl_cpu"
"$build/bench/idle-manager/bench_idle_manager" 10
awk -v k="$kelp_mibs" -v c="$curl_mibs" 'BEGIN {printf "ratio=%.3f\n", k / c}'
