#!/bin/sh
# Screenshots of the pack's windows under a virtual X server, for a look at the layouts.
#   tests/ui/screenshots.sh [BUILD_DIR] [OUT_DIR]
# Needs xvfb-run and ImageMagick's import; writes PNG files into OUT_DIR (default
# BUILD_DIR/screenshots). Screenshots are not committed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
out=${2:-$build/screenshots}
preview=$build/tests/ui/dm/dm_layout_preview
pack=$build/deploy/ui
[ -x "$preview" ] || { echo "build dm_layout_preview first (ninja -C $build dm_layout_preview)" >&2; exit 1; }
mkdir -p "$out"

# One shot: a layout with options, captured once it has settled. "-ac": the web engine's
# sandboxed helper processes cannot read xvfb-run's authority file.
shoot() { # NAME LAYOUT "OPTIONS" (see dm_layout_preview)
    xvfb-run -a -s "-ac -screen 0 1600x1000x24" sh -c '
        "$0" "$1" "$2" $3 & pid=$!
        sleep 3
        import -window root "$4"
        kill $pid 2>/dev/null || true
        wait $pid 2>/dev/null || true
    ' "$preview" "$pack" "$2" "$3" "$out/$1.png" || true
    echo "$out/$1.png"
}

shoot login-ie dui_loginwnd_ie ""
shoot login-cef dui_loginwnd_cef ""
shoot login-loading dui_loginwnd_ie "loading"
shoot game dui_gamewnd ""
shoot game-maximized dui_gamewnd "maximized"
shoot game-close-confirm dui_gamewnd "popup"
