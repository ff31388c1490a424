#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60).
# Usage: tests/fuzz/run.sh [SECONDS]. Exit status is non-zero when a target finds a fault;
# the input that shows it is left in build-fuzz/artifacts/.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/deps/install.sh"
"$root/deps/install.sh" "$root/deps/fuzz-packages.txt"
# libFuzzer and the sanitizers come with clang's runtime of clang's own major version.
runtime_list=$(mktemp)
trap 'rm -f "$runtime_list"' EXIT
echo "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev" >"$runtime_list"
"$root/deps/install.sh" "$runtime_list"
build=$root/build-fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_FUZZ=ON \
  -DKELP_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=(fuzz_profile fuzz_text fuzz_origin fuzz_response)
if ninja -C "$build" -t targets all | grep -q '^fuzz_json:'; then
  targets+=(fuzz_json)
fi
ninja -C "$build" -j2 "${targets[@]}"
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target-" "$corpus" 2>"$build/$target.log"; then
    echo "$target found a fault; see $build/$target.log" >&2
    tail -n 30 "$build/$target.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
  fi
done
exit $status
