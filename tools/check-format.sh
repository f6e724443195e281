#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks (or with --fix, applies) the root .clang-format on every tracked C++ file.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<'USAGE'
Usage: tools/check-format.sh [--fix] [--help]

Runs clang-format over the C++ sources git tracks. Without --fix it changes
nothing and exits non-zero, naming the files, when any file is not formatted.
USAGE
}

fix=0
for arg in "$@"; do
    case "$arg" in
        --fix) fix=1 ;;
        --help|-h) usage; exit 0 ;;
        *) echo "check-format.sh: unknown argument '$arg' (see --help)" >&2; exit 2 ;;
    esac
done

cd "$zarn_root"
need_cmd clang-format "tools/setup.sh installs it"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "$fix" -eq 1 ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
bad=$(for f in "${files[@]}"; do clang-format --dry-run "$f" 2>&1 | grep -q . && echo "$f"; done || true)
if [ -n "$bad" ]; then
    echo "check-format.sh: not formatted (run tools/check-format.sh --fix):" >&2
    echo "$bad" >&2
    exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
