#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zarn_midi_bench (a MIDI controller against the slider, bench/README.md)
# inside the QEMU guest of tools/test-serial-vm.sh: this machine has no sound
# devices, the guest loads the ALSA sequencer.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
# shellcheck source=bench-runner.sh source-path=SCRIPTDIR
. "$here/bench-runner.sh"
root="$bench_root"
me="$bench_me"

# After bench-runner.sh: this harness runs in the guest, its usage is its own.
usage() {
    cat <<'USAGE'
Usage: bench/run-midi-bench.sh [--build-dir DIR] [--offscreen] [--keep]
                               [zarn_midi_bench options]

Builds nothing: it boots the guest of tools/test-serial-vm.sh (QEMU, TCG unless
ZARN_VM_KVM=1 and /dev/kvm allow KVM; the ALSA sequencer loaded) and runs
DIR/bench/zarn_midi_bench in it (default DIR: build-bench under the source tree,
a Release build with zarn-delay-demo, zarn-board-sim and zarn_midi_bench built),
on the guest's Xvfb with Qt's xcb platform, or with --offscreen on Qt's
offscreen platform. The whole measurement runs in the guest: the window, its
controller client, the simulator. Everything else goes to zarn_midi_bench:

  --only LIST        comma-separated: latency, fader, drag (default: all)
  --samples N        latency samples per way in (default 200)
  --idle-ms MS       the idle line between latency samples (default 20)
  --rate R           the sweeps' moves per second (default 1000)
  --seconds S        how long the sweeps last (default 10)

--keep keeps the rig's work folder (the guest's logs, and each scenario's
timeline, report and log under midi-bench/) and says where.

The figures go to standard output as Markdown; progress to standard error.
Exit status: zarn_midi_bench's, 77 when the rig cannot run here.
Packages: tools/setup.sh --with-vm.
USAGE
}

parse_runner_args --keep-flag --no-display -- "$@"
platform=xcb
[ "$offscreen" -eq 0 ] || platform=offscreen
need_built "zarn_midi_bench zarn-delay-demo" bench/zarn_midi_bench app/zarn-delay-demo \
    sim/zarn-board-sim
# A bad option is said here, not after the guest's boot.
"$build_dir/bench/zarn_midi_bench" --check-options "${args[@]}" || exit 2
rig="$root/tools/test-serial-vm.sh"
"$rig" --help | grep -q -- '--guest-command' ||
    { echo "$me: cannot run: $rig has no --guest-command" >&2; exit 77; }

# The guest runs this in the rig's work folder (/tmp/rig, shared with this
# machine); ZARN_BUILD is the build folder as the guest sees it.
quoted=""
[ ${#args[@]} -eq 0 ] || quoted="$(printf ' %q' "${args[@]}")"
kept=""
[ "$keep" -eq 0 ] || kept=" --keep /tmp/rig/midi-bench"
command="echo \"guest: \$(nproc) CPUs, \$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2), kernel \$(uname -r)\" >&2
QT_QPA_PLATFORM=$platform \"\$ZARN_BUILD/bench/zarn_midi_bench\"$kept$quoted"

figures="/tmp/rig/midi-bench.md"
command="$command >$figures"
errlog="$(mktemp "${TMPDIR:-/tmp}/zarn-midi-bench-rig-XXXXXX")"
trap 'rm -f "$errlog"' EXIT
trap 'exit 130' INT TERM
# The rig's own output and the guest's progress go to standard error; the
# figures, written in the work folder by the guest, to standard output.
set +e
"$rig" --build "$build_dir" --guest-command "$command" 2> >(tee "$errlog" >&2) >&2
rc=$?
set -e
wait
work="$(sed -n 's/.*work folder \(\/[^ ,]*\).*/\1/p' "$errlog" | tail -1)"
if [ -n "$work" ] && [ -f "$work/midi-bench.md" ]; then
    cat "$work/midi-bench.md"
fi
# The rig keeps its work folder for a guest command: say where, or drop it.
if [ -n "$work" ] && [ -d "$work" ]; then
    if [ "$keep" -eq 1 ] || [ "$rc" -ne 0 ]; then
        echo "$me: the rig's work folder: $work" >&2
    else
        rm -rf "$work"
    fi
fi
exit "$rc"
