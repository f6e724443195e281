#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zarn_link_bench (the program against the link's limit, bench/README.md)
# under a virtual X server, so the main window is a real X11 window.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

usage() {
    cat <<'USAGE'
Usage: bench/run-link-bench.sh [--build-dir DIR] [--offscreen] [zarn_link_bench options]

Builds nothing: it runs DIR/bench/zarn_link_bench (default DIR: build-bench under
the source tree, a Release build) under xvfb-run with Qt's xcb platform. With
--offscreen, or when xvfb-run is missing, Qt's offscreen platform is used.
Everything else goes to zarn_link_bench:

  --runs N           runs per scenario (default 7)
  --only LIST        comma-separated: startup, sweep, cost, bare, drag,
                     drag-sweep, drag-fast, stuck (default: all)
  --drag-rate R      moves per second of the drag scenarios (default 120)
  --fast-rate R      moves per second of drag-fast (default 240)
  --sweep-seconds S  length of the sweep and bare runs (default 10)
  --drag-seconds S   length of the drags (default 5)
  --stuck-seconds S  how long the board stops reading in "stuck" (default 10)
  --keep DIR         keep each run's report, timeline and log under DIR
  --sim PATH         zarn-board-sim to use (default: the one of the build)

The figures go to standard output as Markdown; progress to standard error.
Needs: xvfb-run (xvfb, xauth) for the X11 runs.
USAGE
}

build_dir="$root/build-bench"
offscreen=0
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir)
            [ $# -ge 2 ] || { echo "run-link-bench.sh: --build-dir needs a path" >&2; exit 2; }
            build_dir="$2"
            shift 2
            ;;
        --offscreen) offscreen=1; shift ;;
        --help | -h) usage; exit 0 ;;
        *) args+=("$1"); shift ;;
    esac
done

bench="$build_dir/bench/zarn_link_bench"
[ -x "$bench" ] || {
    echo "run-link-bench.sh: $bench not found; build it first:" >&2
    echo "  cmake -S $root -B $build_dir -G Ninja -DCMAKE_BUILD_TYPE=Release" >&2
    echo "  cmake --build $build_dir --target zarn_link_bench" >&2
    exit 1
}

if [ "$offscreen" -eq 0 ] && command -v xvfb-run >/dev/null; then
    export QT_QPA_PLATFORM=xcb
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$bench" "${args[@]}"
fi
export QT_QPA_PLATFORM=offscreen
exec "$bench" "${args[@]}"
