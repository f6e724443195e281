#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows program's icon, app/win32/zarn-delay-demo.ico, from the
# program's SVG icon: one image per size Windows asks for, 16 to 256 px.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail

usage() {
    echo "Usage: tools/make-icon.sh [--help]"
    echo "Renders app/icons/zarn-delay-demo.svg into app/win32/zarn-delay-demo.ico."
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
