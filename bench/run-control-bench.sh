#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zarn_control_bench (the control channel against the slider, bench/README.md)
# under a virtual X server, so the main window is a real X11 window.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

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

. "$here/bench-runner.sh"
run_bench zarn_control_bench "$@"
