#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gives every tracked source file, script and CMake file its SPDX licence line.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<'USAGE'
Usage: tools/add-spdx.sh [--check] [--help]

Puts "SPDX-License-Identifier: MIT" as the first line of every source file,
script and CMake file git tracks, after a #! line where there is one:
  // SPDX-License-Identifier: MIT   in *.cpp, *.h, *.c, *.rc.in
  # SPDX-License-Identifier: MIT    in *.sh, *.py, *.cmake, *.cmake.in,
                                   CMakeLists.txt, *.nsi.in and any file
                                   that starts with #!
Data files, images, JSON, XML, man pages and Markdown are left alone. A file
that has the line already is left as it is, so the script can run any number
of times.
  --check  change nothing; list the files without the line and exit 1 if any
  --help   this text
USAGE
}

check=0
for arg in "$@"; do
    case "$arg" in
        --check) check=1 ;;
        --help | -h)
            usage
            exit 0
            ;;
        *)
            echo "add-spdx.sh: unknown argument '$arg' (see --help)" >&2
            exit 2
            ;;
    esac
done

cd "$zarn_root"
readonly TAG="SPDX-License-Identifier: MIT"

# The comment that starts a line in FILE, or nothing for a file to leave alone.
comment_for() {
    case "$1" in
        *.cpp | *.h | *.c | *.rc.in) echo "//" ;;
        *.sh | *.py | *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | *.nsi.in) echo "#" ;;
        *.md | *.json | *.png | *.svg | *.ico | *.rgba | *.xml | *.xml.in | *.txt | *.txt.in | *.1 | *.zrec | *.supp) ;;
        *) if [ "$(head -c 2 "$1")" = "#!" ]; then echo "#"; fi ;;
    esac
}

missing=()
changed=0
while IFS= read -r -d '' file; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    comment="$(comment_for "$file")"
    [ -n "$comment" ] || continue
    if head -n 3 "$file" | grep -q "$TAG"; then
        continue
    fi
    if [ "$check" -eq 1 ]; then
        missing+=("$file")
        continue
    fi
    tmp="$(mktemp "$file.spdx.XXXXXX")"
    if [ "$(head -c 2 "$file")" = "#!" ]; then
        { head -n 1 "$file"; echo "$comment $TAG"; tail -n +2 "$file"; } >"$tmp"
    else
        { echo "$comment $TAG"; cat "$file"; } >"$tmp"
    fi
    chmod --reference="$file" "$tmp"
    mv "$tmp" "$file"
    changed=$((changed + 1))
done < <(git ls-files -z)

if [ "$check" -eq 1 ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        echo "add-spdx.sh: no SPDX line in (run tools/add-spdx.sh):" >&2
        printf '  %s\n' "${missing[@]}" >&2
        exit 1
    fi
    echo "add-spdx.sh: every source file has its SPDX line"
else
    echo "add-spdx.sh: added the SPDX line to $changed files"
fi
