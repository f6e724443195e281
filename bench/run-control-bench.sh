#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zarn_control_bench (the control channel against the slider, bench/README.md)
# under a virtual X server, so the main window is a real X11 window.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck disable=SC2034  # read by bench-runner.sh
harness=zarn_control_bench

harness_options() {
    cat <<'OPTIONS'
  --only LIST        comma-separated: latency, flood, cycles (default: all)
  --samples N        latency samples per way in (default 300)
  --idle-ms MS       the idle line between latency samples (default 20)
  --sets N           the flood's `set wet` commands (default 10000)
  --cycles N         connections per cycle round (default 1000)
  --cycle-kind K     bare, get, half or all (default: all in turn)
  --keep DIR         keep the timeline, the simulator's state and the log in DIR
  --sim PATH         zarn-board-sim to use (default: the one of the build)
OPTIONS
}

# shellcheck source=bench-runner.sh source-path=SCRIPTDIR
. "$here/bench-runner.sh"
run_bench "$@"
