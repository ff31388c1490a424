# Shared by the client benchmarks (bench/startup.sh, bench/core-install.sh): a desktop session
# to run in, a throwaway deployment of the client, and the demo portal. Sourced; expects
# `root` (the source tree) and `build` (the build tree) to be set.

# Runs the calling script again under an X server and a session bus of its own when it has
# none. A desktop has both, and an unlocked Secret Service; without the bus GLib would start
# one per program through dbus-launch, and a locked keyring would prompt.
# Usage: kelp_bench_wrap WORK "$0" "$@"
kelp_bench_wrap() {
  local work=$1
  shift
  [ -z "${KELP_BENCH_WRAPPED:-}" ] || return 0
  local wrap=()
  [ -n "${DISPLAY:-}" ] || wrap+=(xvfb-run -a -s "-screen 0 1600x1000x24")
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    mkdir -p "$work"
    wrap+=(dbus-run-session -- env KELP_SESSION_ROOT="$work/session" "$root/tests/session.sh")
  fi
  if [ ${#wrap[@]} -gt 0 ]; then
    exec env KELP_BENCH_WRAPPED=1 "${wrap[@]}" "$@"
  fi
}

# The client, its UI library, its resource pack and two animation pages, copied into DEPLOY,
# as tests/demo-run.sh lays a deployment out.
kelp_bench_deploy() {
  local deploy=$1
  mkdir -p "$deploy"
  cp "$build/deploy/kelp-client" "$build/deploy/libDmMain.so" "$deploy/"
  cp -r "$build/deploy/ui" "$deploy/ui"
  local n
  for n in 1 2; do
    printf '<!doctype html><html><body style="margin:0;background:#1d2f66;color:#ffd76a">%s</body></html>\n' \
      "ani$n" >"$deploy/ani$n.html"
  done
}

# Starts kelp-portal on a free loopback port with the given options, stopped when the script
# ends; sets `port`, and ends the script when the portal does not come up.
# Usage: kelp_bench_portal WORK [kelp-portal options...]
portal_pid=
kelp_bench_stop_portal() {
  if [ -n "$portal_pid" ]; then
    kill "$portal_pid" 2>/dev/null || true
    wait "$portal_pid" 2>/dev/null || true
  fi
}
kelp_bench_portal() {
  local work=$1
  shift
  trap kelp_bench_stop_portal EXIT
  "$build/tools/kelp-portal" --port 0 "$@" >"$work/portal-port.txt" 2>"$work/portal-stderr.txt" &
  portal_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$work/portal-port.txt" ] && break
    sleep 0.1
  done
  port=$(head -n1 "$work/portal-port.txt" 2>/dev/null || true)
  [ -n "$port" ] || { echo "the portal did not start: $(cat "$work/portal-stderr.txt")" >&2; exit 1; }
}

# The start-up benchmarks' set-up: the client and the bare window built, a throwaway deployment
# in WORK/deploy pointing at a demo portal that hands out the demo account. cef.ini names no
# core component: the background download that a first run starts is a benchmark of its own,
# and the bare window has nothing like it. Sets `deploy` and `base` (the portal's address).
# Usage: kelp_bench_login_page WORK
kelp_bench_login_page() {
  local work=$1
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" kelp-client kelp-portal kelp-deploy-settings bench_bare_webkit >/dev/null
  command -v python3 >/dev/null || { echo "python3 is missing (deps/packages.txt)" >&2; exit 1; }
  rm -rf "$work/deploy" "$work/portal-files" "$work"/run-*
  deploy=$work/deploy
  mkdir -p "$work/portal-files"
  kelp_bench_deploy "$deploy"
  local sign_key=KelpDemoSigningKey2026
  kelp_bench_portal "$work" --account demo --password demo-pass --sign-key "$sign_key" --static "$work/portal-files"
  base=http://127.0.0.1:$port
  "$build/tools/kelp-deploy-settings" "$deploy" "$base" sign_key="$sign_key"
}
