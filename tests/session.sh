#!/usr/bin/env bash
# Runs a command inside an isolated desktop session: a fresh HOME and XDG folders, and an
# unlocked gnome-keyring Secret Service on the current D-Bus session bus. Expects to be
# started under xvfb-run and dbus-run-session (see test.sh).
set -euo pipefail
root=${KELP_SESSION_ROOT:?KELP_SESSION_ROOT names the folder for the session HOME}
rm -rf "$root"; mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
# The session is the virtual X server, whatever desktop the tests were started from: a Wayland
# session's variables would send the hot keys to the desktop's portal instead of the X grab.
export XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config \
       XDG_CACHE_HOME=$root/cache XDG_RUNTIME_DIR=$root/runtime
# A ThreadSanitizer build reads its suppressions for the uninstrumented libraries from here;
# other builds ignore the variable. Options already set come after and win.
TSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
export TSAN_OPTIONS
# A known password on standard input creates and unlocks the login keyring without a prompt.
eval "$(printf 'kelp-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
exec "$@"
