#!/usr/bin/env bash
# Measures one configuration read from a 1,000-line config.ini (Google Benchmark).
# Usage: bench/config.sh [benchmark options]; builds in build/ unless BUILD_DIR says otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" bench_config >/dev/null
exec "$build/bench/config/bench_config" "$@"
