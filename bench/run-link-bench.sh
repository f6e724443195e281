#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zarn_link_bench (the program against the link's limit, bench/README.md)
# under a virtual X server, so the main window is a real X11 window.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck disable=SC2034  # read by bench-runner.sh
harness=zarn_link_bench

harness_options() {
    cat <<'OPTIONS'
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
OPTIONS
}

# shellcheck source=bench-runner.sh source-path=SCRIPTDIR
. "$here/bench-runner.sh"
run_bench "$@"
