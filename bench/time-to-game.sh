#!/usr/bin/env bash
# The way from the process start to the game: kelp-client against the demo portal, the runtime
# (the core component) on disk and the portal handing out the account, so that the login page
# logs in by itself and the game window opens on the game page; beside a bare WebKitGTK window
# (bench/bare-webkit) that loads the same login page, fills in and posts the same account with a
# user script, and follows the page's own redirect to the same game page.
#
# Client: from the process start to its event "game-page-loaded" (KELP_EVENT_FILE: stamped by
# the client itself). Bare window: from the process start to its line "page loaded" of the game
# page. The first client start, from a fresh data folder, also downloads the runtime at the demo
# portal's full speed over loopback; it is printed with the install's own work (download
# started -> plug-in loaded), which it should not exceed beside a second start by more than
# that. Then RUNS (default 5) second starts of the client and RUNS bare runs alternate, who
# goes first swapping each round, and the medians are printed, last ratio=<client / bare>.
# Usage: bench/time-to-game.sh; builds in build/ unless BUILD_DIR says otherwise.
# Runs under xvfb-run when there is no DISPLAY, and in a session of its own (tests/session.sh)
# when there is no session bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}
version=49

work=$build/bench-time-to-game
# shellcheck source=lib.sh
. "$root/bench/lib.sh"
# The client saves the account the portal hands out: a Secret Service must be there.
kelp_bench_wrap "$work" "$0" "$@"

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kelp-client kelp-portal kelp-deploy-settings kelp_core_archive bench_bare_webkit >/dev/null
command -v python3 >/dev/null || { echo "python3 is missing (deps/packages.txt)" >&2; exit 1; }
archive=$build/core/core-$version.7z
[ -f "$archive" ] || { echo "the build packed no core component ($archive)" >&2; exit 1; }
sha=$(cut -c1-64 "$archive.sha256")

rm -rf "$work/deploy" "$work/portal-files" "$work"/run-* "$work"/data
mkdir -p "$work/portal-files"
deploy=$work/deploy
kelp_bench_deploy "$deploy"
sign_key=KelpDemoSigningKey2026
kelp_bench_portal "$work" --account demo --password demo-pass --sign-key "$sign_key" --static "$work/portal-files" \
  --core "$archive"
base=http://127.0.0.1:$port
"$build/tools/kelp-deploy-settings" "$deploy" "$base" sign_key="$sign_key" version="$version" \
  core_url="$base/core/core-$version.7z" core_sha256="$sha"

# What a player's browser extension would do: fill in the demo account and post the form.
cat >"$work/fill.js" <<'JS'
(function () {
  var form = document.getElementById('login');
  if (!form || !document.getElementById('name'))
    return;
  document.getElementById('name').value = 'demo';
  document.getElementById('pass').value = 'demo-pass';
  form.querySelector('button[type=submit]').click();
})();
JS

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
RUNS=$runs WORK=$work CLIENT=$deploy/kelp-client BARE=$build/bench/bare-webkit/bench_bare_webkit \
  URL=$base/login.php FILL=$work/fill.js BENCH_DIR=$root/bench python3 - <<'PY'
import os, select, signal, statistics, subprocess, sys, time
sys.path.insert(0, os.environ["BENCH_DIR"])
from kelp_bench import client_events, stop_group  # noqa: E402

runs = int(os.environ["RUNS"])
work = os.environ["WORK"]
data = os.path.join(work, "data")  # the client's: kept from the first start on


def run(name, label):
    """One run; (seconds to the game page, the client's events or None)."""
    folder = os.path.join(work, f"run-{label}")
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, NO_AT_BRIDGE="1", KELP_DEBUG="1",
               XDG_CACHE_HOME=os.path.join(folder, "cache"), XDG_CONFIG_HOME=os.path.join(folder, "config"))
    if name == "client":
        command = [os.environ["CLIENT"]]
        env["XDG_DATA_HOME"] = data
        env["KELP_EVENT_FILE"] = os.path.join(folder, "events.txt")
    else:
        command = [os.environ["BARE"], os.environ["URL"], os.environ["FILL"], "/game.php"]
        env["XDG_DATA_HOME"] = os.path.join(folder, "data")
    start = time.monotonic()
    output = open(os.path.join(folder, "output.txt"), "wb")
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=output, start_new_session=True)
    fd = process.stdout.fileno()
    pending, reached = b"", None
    while reached is None and time.monotonic() < start + 180:
        ready, _, _ = select.select([fd], [], [], 0.02)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk and process.poll() is not None:
                break
            pending += chunk
            if name == "bare":
                for line in pending.split(b"\n")[:-1]:
                    if line.startswith(b"page loaded ") and b"/game.php" in line:
                        reached = time.monotonic()
        if name == "client":
            seen = client_events(env["KELP_EVENT_FILE"])
            if "game-page-loaded" in seen:
                reached = seen["game-page-loaded"]
        elif process.poll() is not None and reached is None:
            break
    stop_group(process)
    output.close()
    if reached is None:
        sys.exit(f"{name} ({label}): no game page within 180 s; see {folder}")
    return reached - start, client_events(env["KELP_EVENT_FILE"]) if name == "client" else None


first, seen = run("client", "first")
install = seen["plugin-loaded"] - seen["download-started"] if "download-started" in seen else float("nan")
print(f"first start (runtime downloaded): {first:.3f} s; the install's own work {install:.3f} s")
results = {"client": [], "bare": []}
for i in range(runs):
    for name in (["client", "bare"] if i % 2 == 0 else ["bare", "client"]):
        seconds, _ = run(name, f"{name}-{i}")
        results[name].append(seconds)
        print(f"run {i + 1} {name}: {seconds:.3f} s", flush=True)
medians = {}
for name, times in results.items():
    medians[name] = statistics.median(times)
    print(f"{name}: median {medians[name]:.3f} s (spread {min(times):.3f}-{max(times):.3f})")
print(f"first_start={first:.3f} second_start={medians['client']:.3f} install={install:.3f} "
      f"first_within={'yes' if first <= medians['client'] + install else 'no'}")
print(f"ratio={medians['client'] / medians['bare']:.3f}")
PY
