#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows program's icon, app/win32/zarn-delay-demo.ico, from the
# program's SVG icon: one image per size Windows asks for, 16 to 256 px; and
# the Qt window's icon as pixels, app/qt/window_icon_pixels.h.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail

usage() {
    echo "Usage: tools/make-icon.sh [--help]"
    echo "Renders app/icons/zarn-delay-demo.svg into app/win32/zarn-delay-demo.ico"
    echo "and app/qt/window_icon_pixels.h."
}
case "${1:-}" in
    "") ;;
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
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "make-icon.sh: '$tool' not found (Debian: librsvg2-bin imagemagick)" >&2; exit 1; }
done

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
svg="$source_dir/app/icons/zarn-delay-demo.svg"
ico="$source_dir/app/win32/zarn-delay-demo.ico"
[ -r "$svg" ] || { echo "make-icon.sh: cannot read $svg" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 20 24 32 40 48 64 256; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
    pngs+=("$work/$size.png")
done
convert "${pngs[@]}" "$ico"
echo "wrote $ico"
# The Qt window's icon as plain pixels in a header: Qt reads a PNG only after
# loading every image plugin it has (0.6 MiB of the peak), raw pixels it
# takes as they are. The sizes a window manager and a task switcher ask for.
header="$source_dir/app/qt/window_icon_pixels.h"
{
    echo "// SPDX-License-Identifier: MIT"
    echo "// Made by tools/make-icon.sh from app/icons/zarn-delay-demo.svg: do not edit."
    echo "// The window's icon, 8-bit R, G, B, A per pixel, row by row."
    echo "#pragma once"
    echo ""
    echo "namespace zarn::icon {"
    echo ""
    for size in 16 32 64; do
        rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/window-$size.png"
        echo "inline constexpr unsigned char kPixels$size[] = {"
        convert "$work/window-$size.png" -depth 8 rgba:- | od -An -v -tu1 -w16 |
            sed -e 's/^ *//' -e 's/  */, /g' -e 's/^/    /' -e 's/$/,/'
        echo "};"
        echo ""
    done
    echo "}  // namespace zarn::icon"
} >"$header"
# In the form every C++ file of the tree keeps (.clang-format).
if command -v clang-format >/dev/null 2>&1; then
    (cd "$source_dir" && clang-format -i app/qt/window_icon_pixels.h)
fi
echo "wrote $header"
