#!/usr/bin/python3
"""Reads one process's accessible objects from the AT-SPI bus, as a screen reader would.

    atspi-tree.py PID OUT [--click NAME]

Writes one JSON object a line to OUT for every accessible object of the application whose
process is PID (the application object itself first), depth first: its role (named after its constant), name,
description, the title of the top-level window it lies in, its states, its action names and,
for objects with a value, the value, its range and its text. With --click, performs the first
action of the first push button called NAME instead and writes the one line {"clicked": NAME}
(or exits 3 when there is none).

Exits 2 when no application of that process is on the bus within 20 seconds. Every call is
bounded by the bus's own time-out; the process being read must keep its main loop turning.
"""
import json
import sys
import time

import pyatspi


def find_app(pid):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:  # an application that went away while we asked
                continue
        time.sleep(0.1)  # polling the registry: an application appears on the bus by itself
    return None


def role_name(obj):
    """The role as its constant names it ("push button" for ROLE_PUSH_BUTTON). The bus's own
    role names are display text, and they changed: at-spi2-core 2.56 calls a push button
    "button". A screen reader goes by the role itself, so the tests do too."""
    constant = str(pyatspi.Role(int(obj.getRole())))
    if constant.startswith("ROLE_"):
        return constant[len("ROLE_"):].lower().replace("_", " ")
    return obj.getRoleName()


def describe(obj, window):
    entry = {
        "role": role_name(obj),
        "name": obj.name or "",
        "description": obj.description or "",
        "window": window,
        "states": sorted(pyatspi.stateToString(s) for s in obj.getState().getStates()),
        "actions": [],
    }
    try:
        action = obj.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    try:
        value = obj.queryValue()
        entry["value"] = value.currentValue
        entry["min"] = value.minimumValue
        entry["max"] = value.maximumValue
        entry["text"] = pyatspi.Atspi.Value.get_text(obj) or ""
    except NotImplementedError:
        pass
    return entry


def walk(obj, window, out, depth=0):
    if obj is None or depth > 64:
        return
    role = obj.getRole()
    if role in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW):
        window = obj.name or ""
    out.append((obj, describe(obj, window)))
    for i in range(obj.childCount):
        walk(obj.getChildAtIndex(i), window, out, depth + 1)


def main():
    if len(sys.argv) not in (3, 5) or (len(sys.argv) == 5 and sys.argv[3] != "--click"):
        print(__doc__, file=sys.stderr)
        return 64
    pid, out_path = int(sys.argv[1]), sys.argv[2]
    app = find_app(pid)
    if app is None:
        print("no application of process %d on the accessibility bus" % pid, file=sys.stderr)
        return 2
    objects = []
    walk(app, "", objects)
    with open(out_path, "w", encoding="utf-8") as out:
        if len(sys.argv) == 5:
            wanted = sys.argv[4]
            for obj, entry in objects:
                if entry["role"] == "push button" and entry["name"] == wanted:
                    obj.queryAction().doAction(0)
                    out.write(json.dumps({"clicked": wanted}, ensure_ascii=False) + "\n")
                    return 0
            return 3
        for _, entry in objects:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
