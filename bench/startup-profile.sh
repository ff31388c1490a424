#!/usr/bin/env bash
# Where the client's start-up goes: one cold start against the demo portal (as bench/startup.sh
# makes it), every line the client logs with KELP_DEBUG=1 stamped with the milliseconds since
# the process was started, then the same for the bare WebKitGTK window. The stamps are taken
# as the lines arrive through a pipe (the log writes one line at a time), so they are what the
# user would see, not what the client thinks.
# Usage: bench/startup-profile.sh; builds in build/ unless BUILD_DIR says otherwise; RUNS runs
# (default 3) of each, each printed, the two taking turns at going first; SANDBOX=off turns
# WebKit's sandbox off for both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

work=$build/bench-startup-profile
# shellcheck source=lib.sh
. "$root/bench/lib.sh"
kelp_bench_wrap "$work" "$0" "$@"

kelp_bench_login_page "$work"

RUNS=${RUNS:-3} WORK=$work CLIENT=$deploy/kelp-client BARE=$build/bench/bare-webkit/bench_bare_webkit \
  URL=$base/login.php python3 - <<'PY'
import os, select, signal, subprocess, time

work, url = os.environ["WORK"], os.environ["URL"]
programs = {"client": ([os.environ["CLIENT"]], b"login page loaded"),
            "bare": ([os.environ["BARE"], url], b"page loaded")}
for index in range(int(os.environ["RUNS"])):
    # The two take turns at going first.
    for name in (["client", "bare"] if index % 2 == 0 else ["bare", "client"]):
        command, marker = programs[name]
        folder = os.path.join(work, f"run-{name}-{index}")
        env = dict(os.environ, KELP_DEBUG="1", NO_AT_BRIDGE="1", XDG_DATA_HOME=folder + "/data",
                   XDG_CACHE_HOME=folder + "/cache", XDG_CONFIG_HOME=folder + "/config")
        if os.environ.get("SANDBOX") == "off":
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        for key in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            os.makedirs(env[key], exist_ok=True)
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        fd, pending, done = process.stdout.fileno(), b"", False
        print(f"== {name}, run {index + 1}")
        while not done and time.monotonic() < start + 60:
            if not select.select([fd], [], [], 0.5)[0]:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            stamp = (time.monotonic() - start) * 1000
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                print(f"{stamp:8.1f} ms  {line.decode(errors='replace')[:150]}")
                done = done or marker in line
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
PY
