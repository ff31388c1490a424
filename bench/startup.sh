#!/usr/bin/env bash
# Cold start of kelp-client up to its login page loaded, against the demo portal, beside a
# bare WebKitGTK window (bench/bare-webkit) loading the same page, both with the web-process
# sandbox on (as the client runs) and both with it off through WebKit's own switch
# (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1). Each run starts from a fresh data and cache
# folder, the two programs alternate (and swap who goes first), RUNS times each per setting,
# each time twice: once for the time, once for the memory, so that the sampling (a walk of
# /proc every 20 ms, on one of a small machine's cores) does not weigh on the time. Time: from
# the process start to the page's load having finished (the client's event "login-page-loaded",
# stamped by the client itself, KELP_EVENT_FILE; the bare window's line "page loaded"). Memory:
# the peak, over the run, of the sum over the program's whole process tree (WebKit's web and
# network processes included), sampled every 20 ms, as PSS (shared pages split fairly) and as
# RSS, up to 0.1 s after the page loaded; for the client at most up to its side animations'
# start (its event "animation-pages-requested"), whose pages the bare window has no counterpart
# for.
# Prints each run, the medians and ratios of the sandbox-off pair, then those of the sandbox-on
# pair: mem_ratio=<client PSS / bare PSS> and, last, ratio=<client time / bare time> (medians,
# sandbox on). With SANDBOX=on or SANDBOX=off only that pair runs.
# Usage: bench/startup.sh; builds in build/ unless BUILD_DIR says otherwise; RUNS (default 5).
# Runs under xvfb-run when there is no DISPLAY, and in a session of its own (tests/session.sh)
# when there is no session bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}

work=$build/bench-startup
# shellcheck source=lib.sh
. "$root/bench/lib.sh"
kelp_bench_wrap "$work" "$0" "$@"

kelp_bench_login_page "$work"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
RUNS=$runs WORK=$work CLIENT=$deploy/kelp-client BARE=$build/bench/bare-webkit/bench_bare_webkit \
  URL=$base/login.php BENCH_DIR=$root/bench python3 - <<'PY'
import os, signal, statistics, subprocess, sys, time, select
sys.path.insert(0, os.environ["BENCH_DIR"])
from kelp_bench import client_events, stop_group  # noqa: E402

runs = int(os.environ["RUNS"])
# The sandbox-on pair goes last: its ratio is the last line.
settings = {"on": ["on"], "off": ["off"]}.get(os.environ.get("SANDBOX", ""), ["off", "on"])
work = os.environ["WORK"]
url = os.environ["URL"]
programs = {
    # name: (command, what marks the page loaded, what marks the point after which the program
    # loads more than the bare window does, or None). The client's marks are its events
    # (KELP_EVENT_FILE), stamped by the client on the clock time.monotonic() reads; the bare
    # window's are lines of its output.
    "client": ([os.environ["CLIENT"]], "login-page-loaded", "animation-pages-requested"),
    "bare": ([os.environ["BARE"], url], b"page loaded", None),
}


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the parent id follows the last ')'.
        ppid = int(stat[stat.rindex(b")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids

def tree(pid):
    kids = children_map()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(kids.get(p, []))
    return found

def memory_kib(pids):
    pss = rss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss

def run_once(name, index, sandbox, sample):
    command, marker, more = programs[name]
    folder = os.path.join(work, f"run-{name}-{sandbox}-{index}-{'memory' if sample else 'time'}")
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "KELP_DEBUG": "1",
        "KELP_EVENT_FILE": os.path.join(folder, "events.txt"),
        "NO_AT_BRIDGE": "1",
    })
    env.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
    if sandbox == "off":
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    for key in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        os.makedirs(env[key], exist_ok=True)
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    fd = process.stdout.fileno()
    os.set_blocking(fd, False)
    pending, loaded_at = b"", None
    peak_pss = peak_rss = 0
    deadline = start + 60
    settle_until = None
    while time.monotonic() < deadline:
        if sample:
            pss, rss = memory_kib(tree(process.pid))
            peak_pss, peak_rss = max(peak_pss, pss), max(peak_rss, rss)
        if settle_until is not None and time.monotonic() >= settle_until:
            break
        by_events = isinstance(marker, str)
        ready, _, _ = select.select([fd], [], [], 0.02 if sample or by_events else 0.5)
        if by_events:
            events = client_events(env["KELP_EVENT_FILE"])
            if loaded_at is None and marker in events:
                loaded_at = events[marker]
                settle_until = time.monotonic() + (0.1 if sample else 0)
            if loaded_at is not None and more in events:
                settle_until = time.monotonic()
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                chunk = b""
            if not chunk and process.poll() is not None:
                break
            pending += chunk
            if not by_events and loaded_at is None and marker in pending:
                loaded_at = time.monotonic()
                # A few more samples: the engine's processes may still be growing.
                settle_until = loaded_at + (0.1 if sample else 0)
            # The client's side animations start once the login page has loaded; their pages
            # are more than the bare window shows, so the comparison ends where they begin.
            # One last sample, at the top of the loop, and no more.
            if not by_events and loaded_at is not None and more is not None and more in pending:
                settle_until = time.monotonic()
        elif process.poll() is not None and settle_until is None:
            break
    stop_group(process)
    if loaded_at is None:
        sys.stderr.write(f"{name}: no page loaded within 60 s; output:\n{pending.decode(errors='replace')[-2000:]}\n")
        sys.exit(1)
    return loaded_at - start, peak_pss, peak_rss

def measure(sandbox):
    results = {"client": [], "bare": []}
    for i in range(runs):
        order = ["client", "bare"] if i % 2 == 0 else ["bare", "client"]
        for name in order:
            seconds, _, _ = run_once(name, i, sandbox, sample=False)
            _, pss, rss = run_once(name, i, sandbox, sample=True)
            results[name].append((seconds, pss, rss))
            print(f"sandbox {sandbox}, run {i + 1} {name}: {seconds:.3f} s, peak PSS {pss / 1024:.0f} MiB, "
                  f"peak RSS {rss / 1024:.0f} MiB", flush=True)
    medians = {}
    for name in ("client", "bare"):
        rows = results[name]
        medians[name] = tuple(statistics.median(r[k] for r in rows) for k in range(3))
        times = sorted(r[0] for r in rows)
        s, pss, rss = medians[name]
        print(f"sandbox {sandbox}, {name}: median {s:.3f} s (spread {times[0]:.3f}-{times[-1]:.3f}), "
              f"peak PSS {pss / 1024:.0f} MiB, peak RSS {rss / 1024:.0f} MiB")
    return medians

for sandbox in settings:
    medians = measure(sandbox)
    prefix = "" if sandbox == "on" else "sandbox_off_"
    print(f"{prefix}mem_rss_ratio={medians['client'][2] / medians['bare'][2]:.2f}")
    print(f"{prefix}mem_ratio={medians['client'][1] / medians['bare'][1]:.2f}")
    print(f"{prefix}ratio={medians['client'][0] / medians['bare'][0]:.2f}")
PY
