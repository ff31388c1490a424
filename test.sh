#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X server with its
# own D-Bus session and Secret Service. Exit status is non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
deps/install.sh

preset=default
[ "${CI:-}" = true ] && preset=ci
cmake --preset "$preset" >/dev/null
cmake --build build

export KELP_SESSION_ROOT=$PWD/build/test-session
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -ac" \
  dbus-run-session -- tests/session.sh \
  ctest --test-dir build --output-on-failure --timeout 600 -j2 "$@"
