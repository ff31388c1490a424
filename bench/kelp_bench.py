"""What the client benchmarks' Python parts share: ending a program with its helpers, and
reading the client's events (KELP_EVENT_FILE, src/util/ClientEvent.h)."""
import os
import signal
import subprocess


def stop_group(process):
    """Ends the program's whole process group (WebKit's helpers too), politely first."""
    for sig, wait in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=wait)
            break
        except subprocess.TimeoutExpired:
            pass
    process.wait()


def client_events(path):
    """The client's events so far, {name: the first one's stamp in seconds}. The stamps are the
    client's own, on the monotonic clock that time.monotonic() reads; a line still being
    written is left for the next look."""
    found = {}
    try:
        with open(path, "rb") as f:
            for line in f.read().split(b"\n")[:-1]:
                fields = line.decode(errors="replace").split(" ", 2)
                if len(fields) >= 2:
                    found.setdefault(fields[1], int(fields[0]) / 1e6)
    except FileNotFoundError:
        pass
    return found
