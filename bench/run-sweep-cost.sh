#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the window costs during "Move It !" and while idle: the real program,
# clicked as a user would, on its own X server, against the board simulator on
# a pseudo-terminal. Two or more builds are run in turn, so that the machine's
# load falls on all of them alike. A measuring tool, not a test.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: bench/run-sweep-cost.sh [options] BUILD_DIR [BUILD_DIR...]

Each BUILD_DIR holds app/zarn-delay-demo and sim/zarn-board-sim (a Release
build). Every round runs each build once, in turn.
  --runs N        rounds of CPU runs (default 12)
  --seconds S     length of a CPU run (default 20)
  --idle          measure the idle window (no sweep) instead
  --syscalls S    instead of CPU runs: count the system calls of S seconds
                  (strace -c -f), one run a build a round
  --profile DIR   instead of CPU runs: one `perf record -g` of the run per
                  build, reports written to DIR
  --instructions S
                  instead of CPU runs: the user-space instructions of S
                  seconds under callgrind, per 10 ms tick (the program runs
                  slower there, so it makes fewer ticks a second)
  --display N     X display number (default 150)
  --help          this text
Prints one line per run and a Markdown table of median and spread.
Needs: Xvfb, xdotool; strace, perf or valgrind for those modes.
USAGE
}

die() {
    echo "run-sweep-cost.sh: $*" >&2
    exit 2
}

runs=12
seconds=20
idle=0
syscalls=0
profile=
instructions=0
display=150
builds=()
# The number after an option, or one line saying what is wrong.
number() {
    [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || die "$1 wants a whole number above 0, not '${2:-}'"
    echo "$2"
}
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$(number "$1" "${2:-}"); shift ;;
        --seconds) seconds=$(number "$1" "${2:-}"); shift ;;
        --idle) idle=1 ;;
        --syscalls) syscalls=$(number "$1" "${2:-}"); shift ;;
        --profile) [ -n "${2:-}" ] || die "--profile wants a folder"; profile=$2; shift ;;
        --instructions) instructions=$(number "$1" "${2:-}"); shift ;;
        --display) display=$(number "$1" "${2:-}"); shift ;;
        --help|-h) usage; exit 0 ;;
        -*) die "unknown option '$1' (see --help)" ;;
        *) [ -d "$1" ] || die "no build folder '$1'"; builds+=("$(realpath -- "$1")") ;;
    esac
    shift
done
[ ${#builds[@]} -gt 0 ] || die "no build folder given (see --help)"
for b in "${builds[@]}"; do
    if [ ! -x "$b/app/zarn-delay-demo" ] || [ ! -x "$b/sim/zarn-board-sim" ]; then
        die "$b has no app/zarn-delay-demo and sim/zarn-board-sim"
    fi
done
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || die "$tool is missing (tools/setup.sh)"
done
[ "$syscalls" = 0 ] || command -v strace >/dev/null || die "strace is missing"
[ -z "$profile" ] || command -v perf >/dev/null || die "perf is missing"
[ "$instructions" = 0 ] || command -v callgrind_control >/dev/null || die "valgrind is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-sweep-cost-XXXXXX")
xvfb_pid=
sim_pid=
app_pid=
stop() {
    local pid=$1
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}
cleanup() {
    stop "$app_pid"
    stop "$sim_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ ! -e "/tmp/.X11-unix/X$display" ] || die "display :$display is in use (--display N)"
Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
# Waits up to 10 s for a path to appear.
wait_path() {
    for _ in $(seq 200); do
        [ -e "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

wait_path "/tmp/.X11-unix/X$display" || die "Xvfb did not start on :$display"
export DISPLAY=":$display"

# CPU time of every thread of a process, in nanoseconds (schedstat's first
# field: time on a CPU), finer than the clock ticks of /proc/PID/stat.
cpu_ns() {
    local total=0 t ns
    for t in /proc/"$1"/task/*/schedstat; do
        read -r ns _ <"$t" 2>/dev/null || continue
        total=$((total + ns))
    done
    echo "$total"
}

# Under callgrind the program starts many times slower.
window_tries=400
settle=1
[ "$instructions" = 0 ] || { window_tries=4000; settle=10; }
# Waits until a visible window of the program has the given title.
wait_window() {
    local title=$1 id
    for _ in $(seq "$window_tries"); do
        id=$(xdotool search --onlyvisible --pid "$app_pid" --name "$title" 2>/dev/null | head -n 1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        kill -0 "$app_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# Waits until a window is no longer visible.
wait_gone() {
    for _ in $(seq "$window_tries"); do
        xdotool search --onlyvisible --pid "$app_pid" --name "COM" 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.05
    done
    return 1
}

# Starts simulator and window, answers the port dialog, starts the sweep
# unless idle, and lets the program settle for a second.
start_run() {
    local build=$1 dir=$2
    mkdir -p "$dir/config" "$dir/runtime"
    chmod 700 "$dir/runtime"
    "$build/sim/zarn-board-sim" --pty --link "$dir/com1" --baud 115200 >"$dir/sim.log" 2>&1 &
    sim_pid=$!
    wait_path "$dir/com1" || die "the simulator made no COM1 (see $dir/sim.log)"
    local runner=()
    if [ "$instructions" != 0 ]; then
        runner=(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$dir/callgrind.out")
    fi
    ZARN_PORT_DIR="$dir" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" \
        QT_QPA_PLATFORM=xcb "${runner[@]}" "$build/app/zarn-delay-demo" >"$dir/app.log" 2>&1 &
    app_pid=$!
    local dialog main
    dialog=$(wait_window "COM") || die "no port dialog (see $dir/app.log)"
    # COM1 is the only port listed and chosen already: OK.
    xdotool windowfocus --sync "$dialog" key Return
    # Under callgrind a search for the main window found the dialog's window
    # while it was going away.
    wait_gone "$dialog" || die "the port dialog stayed (see $dir/app.log)"
    main=$(wait_window "Zarn") || die "no main window (see $dir/app.log)"
    # The start-up stream (133 ms of line) and the first paints.
    sleep "$settle"
    if [ "$idle" = 0 ]; then
        # "Move It !" (window_layout.h: kMove at 216,8 75x25).
        xdotool mousemove --window "$main" 253 20 click 1
        sleep "$settle"
    fi
}

end_run() {
    stop "$app_pid"
    app_pid=
    stop "$sim_pid"
    sim_pid=
}

results="$work/results"
: >"$results"
for round in $(seq "$runs"); do
    for b in "${builds[@]}"; do
        dir="$work/run-$round-$(basename "$b")-$RANDOM"
        start_run "$b" "$dir"
        if [ "$syscalls" != 0 ]; then
            timeout -s INT "$syscalls" strace -c -f -p "$app_pid" -o "$dir/strace" >/dev/null 2>&1 || true
            for call in writev recvmsg ioctl poll read write; do
                n=$(awk -v c="$call" '$NF == c { print ($4 ~ /^[0-9]+$/) ? $4 : $5 }' "$dir/strace")
                echo "$b $call ${n:-0}" >>"$results"
            done
            grep -E ' (writev|recvmsg|ioctl|poll|read|write)$' "$dir/strace" | sed "s|^|$b |" >&2
        elif [ "$instructions" != 0 ]; then
            callgrind_control -i on "$app_pid" >/dev/null
            sleep "$instructions"
            callgrind_control -d "$app_pid" >/dev/null
            # The dump may still be being written; its last line is the totals.
            for _ in $(seq 600); do
                grep -qs '^totals:' "$dir"/callgrind.out.1 && break
                sleep 0.05
            done
            # The dump's total, and the calls into the tick's handler (a name
            # is written out at its first use as caller or callee, later by
            # its number only).
            read -r ir ticks < <(awk '
                /^(summary|totals):/ { total = $2 }
                /^c?fn=/ {
                    callee = ($0 ~ /^cfn=/)
                    if (match($0, /\([0-9]+\)/)) {
                        id = substr($0, RSTART, RLENGTH)
                        if (length($0) > RSTART + RLENGTH) { name[id] = substr($0, RSTART + RLENGTH + 1) }
                    }
                    counting = callee && (name[id] ~ /TDelayController::tmMainTimer/)
                    next
                }
                /^calls=/ { if (counting) { split($0, c, /[= ]/); calls += c[2] }; counting = 0 }
                END { print total + 0, calls + 0 }' "$dir"/callgrind.out.1)
            [ "$ticks" -gt 0 ] || die "no tick in the callgrind dump (see $dir)"
            per=$((ir / ticks))
            echo "$b instructions $per" >>"$results"
            echo "round $round $b: $per instructions a tick ($ticks ticks, $ir in all)" >&2
        elif [ -n "$profile" ]; then
            mkdir -p "$profile"
            out="$profile/$(basename "$(dirname "$b")")-$(basename "$b")"
            perf record -q -g -F 999 -p "$app_pid" -o "$out.data" -- sleep "$seconds" >/dev/null 2>&1 || true
            perf report -i "$out.data" --no-children --stdio --percent-limit 0.5 >"$out.txt" 2>/dev/null || true
            echo "profile: $out.txt" >&2
        else
            c0=$(cpu_ns "$app_pid")
            t0=$(date +%s%N)
            sleep "$seconds"
            c1=$(cpu_ns "$app_pid")
            t1=$(date +%s%N)
            pct=$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * c / t }')
            echo "$b cpu $pct" >>"$results"
            echo "round $round $b: $pct % of a core" >&2
        fi
        end_run
    done
done
[ -s "$results" ] || exit 0

# Median and spread (min-max) of each figure per build.
echo
echo "| Build | Figure | Runs | Median | Min | Max |"
echo "|---|---|---|---|---|---|"
for b in "${builds[@]}"; do
    for fig in cpu instructions writev recvmsg ioctl poll read write; do
        grep -F "$b $fig " "$results" | awk '{ print $3 }' | sort -g >"$work/v" || true
        [ -s "$work/v" ] || continue
        awk -v b="$b" -v f="$fig" '{ v[NR] = $1 } END {
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "| %s | %s | %d | %g | %g | %g |\n", b, f, NR, m, v[1], v[NR] }' "$work/v"
    done
done
