#!/usr/bin/env bash
# Every frame of the game: the demo portal's frame load (/fps.html: a canvas that fills the
# window, 2,500 moving sprites in 2D, then a WebGL field of lit, turning cubes, each counted for
# SECONDS, default 10, after a second of warm-up) played in the client's game window and in a
# bare WebKitGTK window (bench/bare-webkit) of the same view size, on one X server, in turn,
# RUNS times each (default 5), who goes first swapping each round.
#
# The client reaches its game window as a player does: its login page (/fps-enter.html) moves
# on to the play-marker address /fps.html?do=entergame, and the game window opens on it. A first
# client run installs the runtime (served by the portal) and is not counted. The page reports
# its frame rates to the portal's request log. Besides the frames, the CPU time of each
# program's own process (not WebKit's web or network processes) from the start of the counting
# to its end is read from /proc: the client's title bar, filters and timers must cost nothing
# while the game runs.
# Prints each run, the medians, cpu_client= and cpu_bare= (seconds of the own process per run,
# medians), ratio2d= and, last, ratiogl= (client frames per second / bare, medians).
# Usage: bench/game-fps.sh; builds in build/ unless BUILD_DIR says otherwise.
# Runs under xvfb-run when there is no DISPLAY, and in a session of its own (tests/session.sh)
# when there is no session bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}
seconds=${SECONDS_PER_PHASE:-10}
version=49

work=$build/bench-game-fps
# shellcheck source=lib.sh
. "$root/bench/lib.sh"
kelp_bench_wrap "$work" "$0" "$@"

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kelp-client kelp-portal kelp-deploy-settings kelp_core_archive bench_bare_webkit >/dev/null
command -v python3 >/dev/null || { echo "python3 is missing (deps/packages.txt)" >&2; exit 1; }
archive=$build/core/core-$version.7z
[ -f "$archive" ] || { echo "the build packed no core component ($archive)" >&2; exit 1; }
sha=$(cut -c1-64 "$archive.sha256")

rm -rf "$work/deploy" "$work/portal-files" "$work"/run-* "$work"/data "$work/portal-log.jsonl"
mkdir -p "$work/portal-files"
deploy=$work/deploy
kelp_bench_deploy "$deploy"
sign_key=KelpDemoSigningKey2026
kelp_bench_portal "$work" --sign-key "$sign_key" --static "$work/portal-files" --core "$archive" \
  --log "$work/portal-log.jsonl"
base=http://127.0.0.1:$port
"$build/tools/kelp-deploy-settings" "$deploy" "$base" comp=Other sign_key="$sign_key" version="$version" \
  url="$base/fps-enter.html?seconds=$seconds" core_url="$base/core/core-$version.7z" core_sha256="$sha"
: >"$work/empty.js"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
RUNS=$runs WORK=$work CLIENT=$deploy/kelp-client BARE=$build/bench/bare-webkit/bench_bare_webkit \
  URL="$base/fps.html?seconds=$seconds" SECONDS_PER_PHASE=$seconds BENCH_DIR=$root/bench python3 - <<'PY'
import json, os, signal, statistics, subprocess, sys, time
sys.path.insert(0, os.environ["BENCH_DIR"])
from kelp_bench import client_events, stop_group  # noqa: E402

runs = int(os.environ["RUNS"])
work = os.environ["WORK"]
log = os.path.join(work, "portal-log.jsonl")
limit = 120 + 4 * int(os.environ["SECONDS_PER_PHASE"])
tick = os.sysconf("SC_CLK_TCK")




def reports():
    """The frame load's reports in the portal's log, in order."""
    found = []
    try:
        with open(log) as f:
            for line in f:
                verdict = json.loads(line).get("verdict", "")
                if verdict.startswith("report fps="):
                    found.append(verdict[len("report fps="):])
    except FileNotFoundError:
        pass
    return found


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", "rb") as f:
        fields = f.read().rsplit(b")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime


size = None


def run(name, label):
    folder = os.path.join(work, f"run-{label}")
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, NO_AT_BRIDGE="1", XDG_CACHE_HOME=os.path.join(folder, "cache"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"))
    if name == "client":
        command = [os.environ["CLIENT"]]
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
    else:
        command = [os.environ["BARE"], os.environ["URL"], os.path.join(work, "empty.js"), "no-such-page"]
        env["XDG_DATA_HOME"] = os.path.join(folder, "data")
        env["KELP_BARE_SIZE"] = size
    before = len(reports())
    output = open(os.path.join(folder, "output.txt"), "wb")
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    cpu_start, result = None, None
    while result is None and time.monotonic() < start + limit and process.poll() is None:
        time.sleep(0.05)
        for entry in reports()[before:]:
            if entry == "start" and cpu_start is None:
                cpu_start = cpu_seconds(process.pid)
            elif entry != "start":
                result = entry
    cpu = cpu_seconds(process.pid) - cpu_start if result is not None and cpu_start is not None else float("nan")
    stop_group(process)
    output.close()
    if result is None:
        sys.exit(f"{name} ({label}): no frame rates within {limit} s; see {folder}")
    values = dict(part.split(":", 1) for part in result.split(","))
    return float(values["2d"]), float(values["gl"]), values["size"], cpu


fps2d, fpsgl, size, _ = run("client", "install")
print(f"install run (not counted): 2D {fps2d:.1f} fps, WebGL {fpsgl:.1f} fps, view {size}", flush=True)
results = {"client": [], "bare": []}
for i in range(runs):
    for name in (["client", "bare"] if i % 2 == 0 else ["bare", "client"]):
        fps2d, fpsgl, seen_size, cpu = run(name, f"{name}-{i}")
        results[name].append((fps2d, fpsgl, cpu))
        print(f"run {i + 1} {name}: 2D {fps2d:.1f} fps, WebGL {fpsgl:.1f} fps, view {seen_size}, "
              f"own process {cpu:.2f} s CPU", flush=True)
medians = {}
for name, rows in results.items():
    medians[name] = [statistics.median(r[k] for r in rows) for k in range(3)]
    m = medians[name]
    print(f"{name}: median 2D {m[0]:.1f} fps, WebGL {m[1]:.1f} fps, own process {m[2]:.2f} s CPU")
print(f"cpu_client={medians['client'][2]:.2f} cpu_bare={medians['bare'][2]:.2f}")
print(f"ratio2d={medians['client'][0] / medians['bare'][0]:.3f}")
print(f"ratiogl={medians['client'][1] / max(medians['bare'][1], 1e-9):.3f}")
PY
