#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zarn_control_bench (the control channel against the slider, bench/README.md)
# under a virtual X server, so the main window is a real X11 window.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

usage() {
    cat <<'USAGE'
Usage: bench/run-control-bench.sh [--build-dir DIR] [--offscreen] [--display N]
                                  [zarn_control_bench options]

Builds nothing: it runs DIR/bench/zarn_control_bench (default DIR: build-bench under
the source tree, a Release build) under xvfb-run with Qt's xcb platform, on X
display N (default: the first free one). With --offscreen, or when xvfb-run is
missing, Qt's offscreen platform is used. Everything else goes to
zarn_control_bench:

  --only LIST        comma-separated: latency, flood, cycles (default: all)
  --samples N        latency samples per way in (default 300)
  --idle-ms MS       the idle line between latency samples (default 20)
  --sets N           the flood's `set wet` commands (default 10000)
  --cycles N         connections per cycle round (default 1000)
  --cycle-kind K     bare, get, half or all (default: all in turn)
  --keep DIR         keep the timeline, the simulator's state and the log in DIR
  --sim PATH         zarn-board-sim to use (default: the one of the build)

The figures go to standard output as Markdown; progress to standard error.
Needs: xvfb-run (xvfb, xauth) for the X11 runs.
USAGE
}

build_dir="$root/build-bench"
offscreen=0
display=()
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir)
            [ $# -ge 2 ] || { echo "run-control-bench.sh: --build-dir needs a path" >&2; exit 2; }
            build_dir="$2"
            shift 2
            ;;
        --display)
            [ $# -ge 2 ] || { echo "run-control-bench.sh: --display needs a number" >&2; exit 2; }
            display=(-n "$2")
            shift 2
            ;;
        --offscreen) offscreen=1; shift ;;
        --help | -h) usage; exit 0 ;;
        *) args+=("$1"); shift ;;
    esac
done

bench="$build_dir/bench/zarn_control_bench"
[ -x "$bench" ] || {
    echo "run-control-bench.sh: $bench not found; build it first:" >&2
    echo "  cmake -S $root -B $build_dir -G Ninja -DCMAKE_BUILD_TYPE=Release" >&2
    echo "  cmake --build $build_dir --target zarn_control_bench" >&2
    exit 1
}

if [ "$offscreen" -eq 0 ] && command -v xvfb-run >/dev/null; then
    export QT_QPA_PLATFORM=xcb
    if [ ${#display[@]} -eq 0 ]; then
        display=(-a)
    fi
    exec xvfb-run "${display[@]}" -s "-screen 0 1280x1024x24 -nolisten tcp" "$bench" "${args[@]}"
fi
export QT_QPA_PLATFORM=offscreen
exec "$bench" "${args[@]}"
