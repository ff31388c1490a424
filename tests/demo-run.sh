#!/usr/bin/env bash
# Runs the client against the demo portal: starts kelp-portal on a free loopback port, writes
# a deployment folder whose config.ini and cef.ini point at it, with a fresh data folder, runs
# kelp-client there and stops the portal when the client exits. Arguments go to the client
# (for example channel=demo). KELP_BUILD_DIR names the build folder (default: build);
# KELP_DEMO_COMP=Other turns off the portal's account service (log in by hand).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${KELP_BUILD_DIR:-$repo/build}
run=$build/demo-run
deploy=$run/deploy

for need in "$build/deploy/kelp-client" "$build/tools/kelp-portal" "$build/tools/kelp-deploy-settings"; do
  if [ ! -x "$need" ]; then
    echo "demo: $need is missing; build first (cmake --build build)." >&2
    exit 1
  fi
done

rm -rf "$run"
mkdir -p "$deploy" "$run/data" "$run/portal-files"
cp "$build/deploy/kelp-client" "$build/deploy/libDmMain.so" "$deploy/"
[ -f "$build/deploy/kelp-client.png" ] && cp "$build/deploy/kelp-client.png" "$deploy/"
cp -r "$build/deploy/ui" "$deploy/ui"

# The core component, when the build made one, is served by the portal with its digest, at a
# pace that lets the player watch the progress bar.
version=49
core_url=""
core_sha=""
core_args=()
if [ -f "$build/core/core-$version.7z" ] && [ -f "$build/core/core-$version.7z.sha256" ]; then
  core_sha=$(cut -d' ' -f1 "$build/core/core-$version.7z.sha256")
  core_args=(--core "$build/core/core-$version.7z" --core-rate "${KELP_DEMO_CORE_RATE:-64}")
fi

# Two small local pages for the login window's animation views.
for n in 1 2; do
  cat >"$deploy/ani$n.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
       background: linear-gradient(135deg, #1d2f66, #3a1d66); color: #ffd76a; font: bold 22px sans-serif; }
span { animation: pulse 1.6s ease-in-out infinite alternate; }
@keyframes pulse { from { opacity: .35; transform: scale(.92); } to { opacity: 1; transform: scale(1.06); } }
</style></head><body><span>$([ $n = 1 ] && echo '新服火爆开启' || echo '登录领取礼包')</span></body></html>
HTML
done

sign_key=KelpDemoSigningKey2026   # 22 characters, shared with the demo portal only
"$build/tools/kelp-portal" --port 0 --account demo --password demo-pass --sign-key "$sign_key" \
  --static "$run/portal-files" "${core_args[@]}" --log "$run/portal-requests.jsonl" >"$run/portal-port.txt" \
  2>"$run/portal-stderr.txt" &
portal_pid=$!
stop_portal() { kill "$portal_pid" 2>/dev/null || true; wait "$portal_pid" 2>/dev/null || true; }
trap stop_portal EXIT

for _ in $(seq 100); do
  [ -s "$run/portal-port.txt" ] && break
  sleep 0.1
done
port=$(head -n1 "$run/portal-port.txt" 2>/dev/null || true)
if [ -z "$port" ]; then
  echo "demo: the portal did not start: $(cat "$run/portal-stderr.txt")" >&2
  exit 1
fi
base=http://127.0.0.1:$port
[ -n "$core_sha" ] && core_url=$base/core/core-$version.7z

comp=${KELP_DEMO_COMP:-Kelp}
"$build/tools/kelp-deploy-settings" "$deploy" "$base" comp="$comp" gamename="Kelp 演示" version="$version" \
  sign_key="$sign_key" core_url="$core_url" core_sha256="$core_sha"

echo "demo: portal at $base (requests logged in $run/portal-requests.jsonl)"
echo "demo: client folder $deploy, data folder $run/data"
status=0
XDG_DATA_HOME=$run/data "$deploy/kelp-client" "$@" || status=$?
echo "demo: the client ended with exit code $status"
exit "$status"
