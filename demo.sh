#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo portal on a free loopback port and runs
# the client against it with a fresh data folder under build/. The portal stops when the
# client exits.
set -euo pipefail
cd "$(dirname "$0")"
deps/install.sh
cmake --preset default >/dev/null
cmake --build build

if [ ! -x build/deploy/kelp-client ]; then
  echo "The client is not built yet: build/deploy/kelp-client is missing." >&2
  exit 1
fi
exec tests/demo-run.sh "$@"
