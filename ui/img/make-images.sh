#!/bin/sh
# Draws the pack's images with ImageMagick. Run it in this folder after changing a colour or
# a size; the PNG files it writes are part of the pack. Button images are strips of four
# states side by side: normal, hover, pressed, disabled.
set -eu
cd "$(dirname "$0")"

# icon_strip NAME DRAW [HOVER_BG]: a 30x30 glyph on four backgrounds.
icon_strip() {
    name=$1; draw=$2; hover=${3:-'#ffffff26'}
    for state in normal hover pressed disabled; do
        case $state in
            normal)   bg='#00000000'; fg='#dfe6ff' ;;
            hover)    bg=$hover;      fg='#ffffff' ;;
            pressed)  bg='#00000055'; fg='#ffffff' ;;
            disabled) bg='#00000000'; fg='#7a8199' ;;
        esac
        convert -size 30x30 xc:"$bg" -fill none -stroke "$fg" -strokewidth 1.6 -draw "$draw" "PNG32:/tmp/kelp-$state.png"
    done
    convert /tmp/kelp-normal.png /tmp/kelp-hover.png /tmp/kelp-pressed.png /tmp/kelp-disabled.png +append "PNG32:$name.png"
}

icon_strip btn_min 'line 10,18 20,18'
icon_strip btn_max 'rectangle 10,10 20,20'
icon_strip btn_restore 'rectangle 9,12 18,21 polyline 12,12 12,9 21,9 21,18 18,18'
icon_strip btn_close 'line 10,10 20,20 line 20,10 10,20' '#e04848'

# plate_strip NAME W H NORMAL HOVER PRESSED DISABLED BORDER: rounded plates for text buttons.
plate_strip() {
    name=$1; w=$2; h=$3; border=$8
    i=0
    for fill in "$4" "$5" "$6" "$7"; do
        convert -size "${w}x${h}" xc:none -fill "$fill" -stroke "$border" -strokewidth 1 \
            -draw "roundrectangle 0.5,0.5 $((w - 1)).5,$((h - 1)).5 5,5" "PNG32:/tmp/kelp-plate$i.png"
        i=$((i + 1))
    done
    convert /tmp/kelp-plate0.png /tmp/kelp-plate1.png /tmp/kelp-plate2.png /tmp/kelp-plate3.png +append "PNG32:$name.png"
}

plate_strip btn_nav 96 28 '#ffffff14' '#f2b33d' '#c98a22' '#ffffff0a' '#ffffff40'
plate_strip btn_tool 84 22 '#ffffff10' '#f2b33d' '#c98a22' '#ffffff08' '#ffffff33'
plate_strip btn_primary 104 34 '#eda832' '#f7c255' '#c98a22' '#8a8f9c' '#ffd27a'
plate_strip btn_secondary 104 34 '#3a4770' '#4b5b8e' '#2c3758' '#5a5f6c' '#5b6a9a'

# Backgrounds.
convert -size 8x40 gradient:'#2c3f73'-'#172347' PNG32:bg_title.png
convert -size 8x400 gradient:'#1d2b55'-'#0d1430' PNG32:bg_side.png
convert -size 640x400 radial-gradient:'#2f4a8f'-'#0b1128' PNG32:bg_loading.png
convert -size 8x16 gradient:'#ffd36b'-'#e08a1e' PNG32:bar_fill.png

# The emblem beside the titles.
convert -size 26x26 xc:none -fill '#f2b33d' -stroke '#ffe3a0' -strokewidth 1.5 -draw 'circle 13,13 13,1.5' \
    -fill '#1b2550' -stroke none -font DejaVu-Sans-Bold -pointsize 15 -gravity center -annotate +0+0 'K' PNG32:logo.png
convert -size 64x64 xc:none -fill '#f2b33d' -stroke '#ffe3a0' -strokewidth 3 -draw 'circle 32,32 32,3' \
    -fill '#1b2550' -stroke none -font DejaVu-Sans-Bold -pointsize 36 -gravity center -annotate +0+0 'K' PNG32:logo_big.png
rm -f /tmp/kelp-*.png
