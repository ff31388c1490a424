#!/usr/bin/env bash
# The client's install of the core component, from the first byte of the download to the
# plug-in loaded, beside what a shell does with the same archive from the same server
# (curl, sha256sum, bsdtar). The archive is the build's plug-in files plus incompressible
# filler, about 50 MB, packed by `7z a` with its defaults and served by kelp-portal on
# loopback; the login page and its account service come from a second kelp-portal, so the
# client logs in by itself and the page asks for the game.
#
# Client runs (RUNS, default 5, each followed by a shell run, so that both meet the same
# moments of the machine) start from a fresh data folder; the times are the stamps of the
# client's events (KELP_EVENT_FILE, util/ClientEvent.h): download (started -> complete), verify (-> digest
# verified), unpack (-> unpacked), load (the later of unpacked and game requested -> plug-in
# loaded), install (download + verify + unpack + load: the client's own work, which the ratio
# uses), and the totals game requested -> plug-in loaded (short when the download was over
# before the page asked) and download started -> plug-in loaded. The last also holds the time
# the login page takes to ask for the game, which is start-up, not install work: when the
# install is done first, the client waits for the page (ratio_until_loaded shows it). A run
# that has not loaded the plug-in within RUN_LIMIT seconds (default 180), whose download
# failed or whose client ended counts as failed.
#
# Then, unless SKIP_THROTTLED=1, one client run at 5 MB/s undisturbed and one at 5 MB/s with
# the connection dropped at 30 % and 60 % of the archive and a 35 s stall at 45 %, against
# throttled_limit = 1.15 x undisturbed + 35 s.
# Prints each run, the medians with their spread (min-max), the throttled figures,
# ratio_until_loaded=<client median of download started -> plug-in loaded / shell median> and
# last ratio=<client median of install / shell median>.
# Usage: bench/core-install.sh; builds in build/ unless BUILD_DIR says otherwise.
# Runs under xvfb-run when there is no DISPLAY, and in a session of its own (tests/session.sh)
# when there is no session bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}
version=49

work=$build/bench-core-install
# shellcheck source=lib.sh
. "$root/bench/lib.sh"
# The client saves the account the portal hands out: a Secret Service must be there.
kelp_bench_wrap "$work" "$0" "$@"

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kelp-client kelp-portal kelp-deploy-settings kelp_core_archive >/dev/null
for tool in python3 7z curl sha256sum bsdtar; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (deps/packages.txt)" >&2; exit 1; }
done
stage=$build/core/stage/$version
[ -f "$stage/PluginWeb.so" ] || { echo "the build staged no plug-in in $stage" >&2; exit 1; }

rm -rf "$work/deploy" "$work/portal-files" "$work/archive" "$work"/run-* "$work"/shell-*
mkdir -p "$work/deploy" "$work/portal-files" "$work/archive/stage"

# The archive: the staged version folder as the build packs it (library, cef_render,
# Core/), plus random filler that LZMA2 cannot shrink, so the archive is about 50 MB.
cp -r "$stage" "$work/archive/stage/$version"
for n in 1 2 3 4 5 6; do
  head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/archive/stage/$version/Core/filler-$n.pak"
done
archive=$work/archive/core-$version.7z
(cd "$work/archive/stage" && 7z a -bd "$archive" "$version" >/dev/null)
sha=$(sha256sum "$archive" | cut -d' ' -f1)

deploy=$work/deploy
kelp_bench_deploy "$deploy"
# The login page and the account service; the archive comes from portals the helper starts.
sign_key=KelpDemoSigningKey2026
kelp_bench_portal "$work" --account demo --password demo-pass --sign-key "$sign_key" --static "$work/portal-files"

# [core] stall_seconds: read by clients that resume a stalled download; older ones ignore it.
"$build/tools/kelp-deploy-settings" "$deploy" "http://127.0.0.1:$port" version="$version" sign_key="$sign_key" \
  core.stall_seconds=30

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "archive: $(stat -c %s "$archive") bytes, sha256 $sha"
RUNS=$runs WORK=$work CLIENT=$deploy/kelp-client PORTAL=$build/tools/kelp-portal ARCHIVE=$archive SHA=$sha \
  VERSION=$version RUN_LIMIT=${RUN_LIMIT:-180} SKIP_THROTTLED=${SKIP_THROTTLED:-} BENCH_DIR=$root/bench python3 - <<'PY'
import os, select, shutil, signal, statistics, subprocess, sys, time
sys.path.insert(0, os.environ["BENCH_DIR"])
from kelp_bench import client_events, stop_group  # noqa: E402

runs = int(os.environ["RUNS"])
work = os.environ["WORK"]
client = os.environ["CLIENT"]
portal = os.environ["PORTAL"]
archive = os.environ["ARCHIVE"]
sha = os.environ["SHA"]
version = os.environ["VERSION"]
run_limit = float(os.environ["RUN_LIMIT"])
archive_name = os.path.basename(archive)
archive_size = os.path.getsize(archive)

# The client's events (KELP_EVENT_FILE) that mark the install's phases, stamped by the client
# itself on the monotonic clock that time.monotonic() reads.
MARKERS = {
    "started": "download-started",
    "complete": "download-complete",
    "verified": "digest-verified",
    "unpacked": "runtime-unpacked",
    "requested": "game-requested",
    "loaded": "plugin-loaded",
}
# The install's one ending when it failed (older clients: the download's): the client shows
# its failure and tries no more.
FAILED = (b"core component: not installed:", b"core component: download ended with")




class Portal:
    """A kelp-portal serving the archive; its stderr keeps one line per core request."""

    def __init__(self, name, extra):
        self.log = os.path.join(work, f"core-portal-{name}.txt")
        self.stderr = open(self.log, "wb")
        self.process = subprocess.Popen([portal, "--port", "0", "--core", archive] + extra,
                                        stdout=subprocess.PIPE, stderr=self.stderr, start_new_session=True)
        line = self.process.stdout.readline().strip()
        if not line.isdigit():
            self.close()
            sys.exit(f"the core portal did not start; see {self.log}")
        self.url = f"http://127.0.0.1:{int(line)}/core/{archive_name}"

    def requests(self):
        with open(self.log, "rb") as f:
            return sum(1 for line in f if line.startswith(b"core request "))

    def close(self):
        stop_group(self.process)
        self.stderr.close()


def write_cef(url):
    with open(os.path.join(os.path.dirname(client), "cef.ini"), "w") as f:
        f.write(f"[{version}]\nKelp={url}\nKelp_sha256={sha}\n")


def client_run(label):
    """One client run from a fresh data folder: (marker times from the start, failure or None)."""
    folder = os.path.join(work, f"run-{label}")
    shutil.rmtree(folder, ignore_errors=True)
    events_path = os.path.join(folder, "events.txt")
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "KELP_DEBUG": "1",
        "KELP_EVENT_FILE": events_path,
        "NO_AT_BRIDGE": "1",
    })
    for key in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        os.makedirs(env[key], exist_ok=True)
    start = time.monotonic()
    process = subprocess.Popen([client], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    fd = process.stdout.fileno()
    seen, pending, output, failure = {}, b"", bytearray(), None
    while "loaded" not in seen:
        left = start + run_limit - time.monotonic()
        if left <= 0:
            failure = f"no plug-in loaded within {run_limit:.0f} s"
            break
        # The output is read for a failure; the events, whose stamps time the phases, are
        # looked at every turn.
        ready, _, _ = select.select([fd], [], [], min(left, 0.05))
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                failure = f"the client ended (exit code {process.wait()})"
                break
            output += chunk
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                if any(marker in line for marker in FAILED):
                    failure = line.decode(errors="replace").strip()
            if failure:
                break
        stamps = client_events(events_path)
        for name, event in MARKERS.items():
            if name not in seen and event in stamps:
                seen[name] = stamps[event] - start
    stop_group(process)
    with open(os.path.join(folder, "client-output.txt"), "wb") as f:
        f.write(output)
    if failure is None and any(name not in seen for name in MARKERS):
        failure = "missing events: " + ", ".join(name for name in MARKERS if name not in seen)
    return seen, failure


def phases(seen):
    return {
        "download": seen["complete"] - seen["started"],
        "verify": seen["verified"] - seen["complete"],
        "unpack": seen["unpacked"] - seen["verified"],
        "load": seen["loaded"] - max(seen["unpacked"], seen["requested"]),
        "game requested -> plug-in loaded": seen["loaded"] - seen["requested"],
        "install": seen["unpacked"] - seen["started"] + seen["loaded"] - max(seen["unpacked"], seen["requested"]),
        "download started -> plug-in loaded": seen["loaded"] - seen["started"],
    }


def show(figures):
    return ", ".join(f"{name} {seconds:.3f} s" for name, seconds in figures.items())


def shell_run(index, url):
    """curl, sha256sum and bsdtar one after the other, as a shell's && chain runs them."""
    folder = os.path.join(work, f"shell-{index}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "out"))
    file = os.path.join(folder, archive_name)
    steps = [("curl", ["curl", "-s", "-o", file, url]), ("sha256sum", ["sha256sum", file]),
             ("bsdtar", ["bsdtar", "-xf", file, "-C", os.path.join(folder, "out")])]
    figures, outputs = {}, {}
    for name, command in steps:
        begun = time.monotonic()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        figures[name] = time.monotonic() - begun
        if done.returncode != 0:
            sys.exit(f"shell baseline: {name} failed with {done.returncode}")
        outputs[name] = done.stdout
    if not outputs["sha256sum"].startswith(sha.encode()):
        sys.exit("shell baseline: the digest does not match")
    if not os.path.isfile(os.path.join(folder, "out", version, "PluginWeb.so")):
        sys.exit("shell baseline: the archive holds no plug-in")
    figures["total"] = sum(figures.values())
    shutil.rmtree(folder, ignore_errors=True)
    return figures


def medians(rows):
    return {name: statistics.median(row[name] for row in rows) for name in rows[0]}


def spread(rows, name):
    values = [row[name] for row in rows]
    return f"{name} {statistics.median(values):.3f} s ({min(values):.3f}-{max(values):.3f})"


# Full speed from one portal: a client run, then a shell run, in turns; every other round the
# shell goes first.
full = Portal("full", [])
write_cef(full.url)
client_rows, shell_rows, failures = [], [], 0
for i in range(runs):
    for who in (("client", "shell") if i % 2 == 0 else ("shell", "client")):
        if who == "shell":
            shell_rows.append(shell_run(i + 1, full.url))
            print(f"run {i + 1} shell: {show(shell_rows[-1])}", flush=True)
            continue
        seen, failure = client_run(f"client-{i + 1}")
        if failure:
            failures += 1
            print(f"run {i + 1} client: failed ({failure})", flush=True)
            continue
        client_rows.append(phases(seen))
        print(f"run {i + 1} client: {show(client_rows[-1])}", flush=True)
full.close()
if not client_rows:
    sys.exit(f"every client run failed; see {work}/run-client-*/client-output.txt")
client_median = medians(client_rows)
shell_median = medians(shell_rows)
print(f"client: median {show(client_median)}" + (f" ({failures} failed runs left out)" if failures else ""))
print(f"shell: median {show(shell_median)}")
print(f"spread: client {spread(client_rows, 'install')}, {spread(client_rows, 'unpack')}; "
      f"shell {spread(shell_rows, 'total')}, {spread(shell_rows, 'bsdtar')}")
print(f"machine after the runs: load {' '.join(open('/proc/loadavg').read().split()[:3])}")

if os.environ.get("SKIP_THROTTLED") != "1":
    totals = {}
    disturbances = ["--core-drop-at", f"{archive_size * 30 // 100},{archive_size * 60 // 100}",
                    "--core-stall-at", f"{archive_size * 45 // 100}:35"]
    for name, extra in (("undisturbed", []), ("disturbed", disturbances)):
        server = Portal(f"throttled-{name}", ["--core-rate", "5120"] + extra)
        write_cef(server.url)
        seen, failure = client_run(f"throttled-{name}")
        requests = server.requests()
        server.close()
        if failure:
            totals[name] = None
            print(f"throttled {name}: failed ({failure}), {requests} core requests", flush=True)
        else:
            totals[name] = phases(seen)["download started -> plug-in loaded"]
            print(f"throttled {name}: download started -> plug-in loaded {totals[name]:.3f} s, "
                  f"{requests} core requests", flush=True)
    if totals["undisturbed"] is None:
        print("throttled_limit=unknown")
        print("throttled_ok=no")
    else:
        limit = 1.15 * totals["undisturbed"] + 35
        print(f"throttled_limit={limit:.3f}")
        ok = totals["disturbed"] is not None and totals["disturbed"] <= limit
        print(f"throttled_ok={'yes' if ok else 'no'}")

print(f"ratio_until_loaded={client_median['download started -> plug-in loaded'] / shell_median['total']:.2f}")
print(f"ratio={client_median['install'] / shell_median['total']:.2f}")
PY
