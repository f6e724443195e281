#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the program's icons from app/icons/zarn-delay-demo.svg: the Windows
# program's app/win32/zarn-delay-demo.ico, one image per size Windows asks for,
# 16 to 256 px; and the Qt window's pixels, app/qt/window_icon_{16,32,64}.rgba.
# With --check it renders them again and says whether the committed ones agree.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

readonly SKIP=77 # --check without the renderer: ctest's skip

usage() {
    echo "Usage: tools/make-icon.sh [--check] [--help]"
    echo "Renders app/icons/zarn-delay-demo.svg into app/win32/zarn-delay-demo.ico"
    echo "and app/qt/window_icon_16.rgba, _32.rgba, _64.rgba."
    echo "  --check   write nothing: exit 0 if the committed icons are what the SVG"
    echo "            renders to, 1 if not, 77 if rsvg-convert or convert is missing"
}
check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    --help | -h)
        usage
        exit 0
        ;;
    *)
        echo "make-icon.sh: unknown argument '$1' (see --help)" >&2
        exit 2
        ;;
esac

for tool in rsvg-convert convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        [ "$check" -eq 0 ] || { echo "make-icon.sh: skipped: '$tool' not found (Debian: librsvg2-bin imagemagick)"; exit "$SKIP"; }
        die "'$tool' not found (Debian: librsvg2-bin imagemagick)"
    fi
done

svg="$zarn_root/app/icons/zarn-delay-demo.svg"
ico="$zarn_root/app/win32/zarn-delay-demo.ico"
[ -r "$svg" ] || die "cannot read $svg"
readonly ico_sizes=(16 20 24 32 40 48 64 256)
# The sizes a window manager and a task switcher ask for.
readonly window_sizes=(16 32 64)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
render() { # size: $work/SIZE.png and its raw 8-bit R, G, B, A, row by row
    [ -f "$work/$1.png" ] && return 0
    rsvg-convert -w "$1" -h "$1" "$svg" -o "$work/$1.png"
    convert "$work/$1.png" -depth 8 "rgba:$work/$1.rgba"
}

if [ "$check" -eq 1 ]; then
    differ=()
    for size in "${window_sizes[@]}"; do
        render "$size"
        cmp -s "$work/$size.rgba" "$zarn_root/app/qt/window_icon_$size.rgba" || differ+=("app/qt/window_icon_$size.rgba")
    done
    # The .ico by its pixels: another ImageMagick may pack the same images otherwise.
    frames="$(convert "$ico" -format '%w ' info: 2>/dev/null || true)"
    if [ "$frames" != "${ico_sizes[*]} " ]; then
        differ+=("app/win32/zarn-delay-demo.ico (sizes '$frames')")
    else
        for i in "${!ico_sizes[@]}"; do
            size="${ico_sizes[$i]}"
            render "$size"
            convert "$ico[$i]" -depth 8 "rgba:$work/ico-$size.rgba"
            cmp -s "$work/$size.rgba" "$work/ico-$size.rgba" || differ+=("app/win32/zarn-delay-demo.ico ($size px)")
        done
    fi
    [ ${#differ[@]} -eq 0 ] || die "not what the SVG renders to (run tools/make-icon.sh): ${differ[*]}"
    echo "make-icon.sh: the icons agree with the SVG"
    exit 0
fi

pngs=()
for size in "${ico_sizes[@]}"; do
    render "$size"
    pngs+=("$work/$size.png")
done
convert "${pngs[@]}" "$ico"
echo "wrote $ico"
# The Qt window's icon as raw pixels in an uncompressed resource: Qt reads a
# PNG only after loading every image plugin it has (0.6 MiB of the peak), raw
# pixels it takes in place.
for size in "${window_sizes[@]}"; do
    render "$size"
    cp "$work/$size.rgba" "$zarn_root/app/qt/window_icon_$size.rgba"
    echo "wrote $zarn_root/app/qt/window_icon_$size.rgba"
done
