#!/usr/bin/env bash
# Screenshots of the real client's windows, for the README: the demo portal and kelp-client of
# an existing build run on a private X server with openbox, inside an isolated session (fresh
# HOME, own D-Bus and Secret Service: tests/session.sh), and each window is captured once it
# shows what it is for:
#   login.png          the login window with its page loaded
#   loading.png        the login window's loading panel, its bar part-way
#   game.png           the game window with the game page of the logged-in account
#   close-confirm.png  the game window's close confirmation
#
#   tools/screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# Builds nothing: BUILD_DIR (default build) must hold deploy/kelp-client, tools/kelp-portal,
# tools/kelp-deploy-settings and core/core-49.7z. OUT_DIR defaults to BUILD_DIR/screenshots. Needs Xvfb (xvfb-run), openbox,
# dbus-run-session, gnome-keyring, xdotool and ImageMagick's import. With KELP_DOCS_SHOTS=1 it
# also writes small copies (900 pixels wide, 256 colours without dithering) into docs/screenshots/.
# tests/ui/screenshots.sh shows single layouts without the client, for work on the pack.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
out=${2:-$build/screenshots}
version=49

# Stage 1: a virtual screen of the size the tests use, then an isolated session on it. "-ac":
# the web engine's sandboxed helpers cannot read xvfb-run's authority file.
if [ -z "${KELP_SHOTS_STAGE:-}" ]; then
  for need in "$build/deploy/kelp-client" "$build/tools/kelp-portal" "$build/core/core-$version.7z"; do
    [ -e "$need" ] || { echo "screenshots: $need is missing; build first" >&2; exit 1; }
  done
  for tool in xvfb-run openbox dbus-run-session gnome-keyring-daemon xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is not installed" >&2; exit 1; }
  done
  mkdir -p "$out"
  export KELP_SHOTS_STAGE=session KELP_SESSION_ROOT=$build/screenshots-run/session
  exec xvfb-run -a -s "-ac -screen 0 1600x1000x24 -nolisten tcp" \
    dbus-run-session -- "$repo/tests/session.sh" "$0" "$build" "$out"
fi

run=$build/screenshots-run
rm -rf "$run/deploy" "$run/data" "$run/portal" "$run"/client-*.txt
mkdir -p "$run/deploy" "$run/data" "$run/portal"
log=$run/portal/requests.jsonl
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Every wait is bounded: wait_for SECONDS DESCRIPTION COMMAND...
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  echo "screenshots: timed out waiting for $what" >&2
  exit 1
}
portal_saw() { grep -Eq "\"verdict\" ?: ?\"$1" "$log" 2>/dev/null; }
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1; }
has_window() { [ -n "$(visible_window "$1")" ]; }
# Ended: gone, or a zombie waiting for this script.
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" | cut -c1)" = Z ]; }
geometry() { # WINDOW -> X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
# A click at (x, y) of a window; a negative x counts from its right edge, a negative y from
# its bottom edge, as the layouts' "pos" anchors do.
click() { # WINDOW X Y
  local x y w h
  read -r x y w h < <(geometry "$1")
  local cx=$2 cy=$3
  [ "$cx" -lt 0 ] && cx=$((w + cx))
  [ "$cy" -lt 0 ] && cy=$((h + cy))
  timeout 10 xdotool mousemove --sync $((x + cx)) $((y + cy)) click 1
}
shoot() { # WINDOW NAME
  # Park the pointer in a corner, so no button shows its hover state or tooltip. (No --sync:
  # it would wait for ever when the pointer is there already.)
  xdotool mousemove 0 999 >/dev/null 2>&1 || true
  sleep 1
  # Cut from the whole screen: the login page lives in a child window of its own that a
  # capture of the top-level window alone shows black.
  local x y w h
  read -r x y w h < <(geometry "$1")
  timeout 20 import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$2.png"
  echo "$out/$2.png"
}

openbox --sm-disable >"$run/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window'

# The demo portal serves the runtime slowly enough (about 15 s) for the loading panel to be seen.
archive=$build/core/core-$version.7z
rate=$(($(stat -c %s "$archive") / 1024 / 15 + 1))
"$build/tools/kelp-portal" --port 0 --static "$run/portal" --core "$archive" --core-rate "$rate" \
  --log "$log" >"$run/portal/port.txt" 2>"$run/portal/stderr.txt" &
pids+=($!)
wait_for 10 "the portal" test -s "$run/portal/port.txt"
base=http://127.0.0.1:$(head -n1 "$run/portal/port.txt")

cp "$build/deploy/kelp-client" "$build/deploy/libDmMain.so" "$run/deploy/"
# The login window's two animation views show local pages beside the program.
for n in 1 2; do
  text=$([ $n = 1 ] && echo '新服火爆开启' || echo '登录领取礼包')
  cat >"$run/deploy/ani$n.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
       background: linear-gradient(135deg, #1d2f66, #3a1d66); color: #ffd76a; font: bold 22px sans-serif; }
</style></head><body><span>$text</span></body></html>
HTML
done
[ -f "$build/deploy/kelp-client.png" ] && cp "$build/deploy/kelp-client.png" "$run/deploy/"
ln -sfn "$build/deploy/ui" "$run/deploy/ui"
title="Kelp 演示"
write_settings() { # LOGIN_URL
  "$build/tools/kelp-deploy-settings" "$run/deploy" "$base" comp=Other gamename="$title" url="$1" version="$version" \
    core_url="$base/core/core-$version.7z" core_sha256="$(cut -d' ' -f1 "$archive.sha256")"
}
start_client() { # NAME: its log is $run/client-NAME.txt
  XDG_DATA_HOME=$run/data "$run/deploy/kelp-client" >/dev/null 2>"$run/client-$1.txt" &
  client=$!
  pids+=("$client")
}

# First start: nothing saved, so the login page waits for the player.
write_settings "$base/login.php"
start_client login
wait_for 30 "the login page" portal_saw "report ready="
wait_for 30 "the login window" has_window "$title"
sleep 5  # the page paints a while after it reported ready
shoot "$(visible_window "$title")" login
kill "$client"
wait "$client" 2>/dev/null || true
rm -rf "$run/data"
mkdir -p "$run/data"

# Second start: the page logs in by itself and asks for the game while the runtime is on its way.
write_settings "$base/login.php?fill=demo&fillpass=demo"
start_client game
wait_for 60 "the loading panel" grep -q "waiting for the core component" "$run/client-game.txt"
login=$(visible_window "$title")
sleep 4  # the bar part-way
shoot "$login" loading

wait_for 90 "the game page" portal_saw "game account="
game=""
maximised_game_window() { # sets game
  for window in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
    if [ "$window" != "$login" ] && [ "$(geometry "$window" | cut -d' ' -f3)" = 1600 ]; then
      game=$window
      return 0
    fi
  done
  return 1
}
if ! (wait_for 30 "the maximised game window" maximised_game_window); then
  for window in $(xdotool search --name "^$title\$" 2>/dev/null); do
    echo "screenshots: window $window: $(geometry "$window")" >&2
  done
  timeout 20 import -window root "$out/failed.png" || true
  exit 1
fi
maximised_game_window
sleep 2  # the page painted
shoot "$game" game

# dui_gamewnd.xml: btn_close at "-32,0,-2,30"; dui_popup.xml: btn_ok at "66,-56,170,-22".
click "$game" -17 15
wait_for 15 "the close confirmation" has_window 提示
shoot "$(visible_window 提示)" close-confirm
click "$(visible_window 提示)" 118 -39
status=0
wait_for 30 "the client to end" ended "$client"
wait "$client" || status=$?
echo "screenshots: the client ended with exit code $status"

if [ "${KELP_DOCS_SHOTS:-}" = 1 ]; then
  mkdir -p "$repo/docs/screenshots"
  for shot in login loading game close-confirm; do
    convert "$out/$shot.png" -strip -resize '900x>' +dither -colors 256 "PNG8:$repo/docs/screenshots/$shot.png"
  done
  ls -l "$repo/docs/screenshots"
fi
