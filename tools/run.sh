#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up and runs Zarn Delay Demo. Without --board the program runs
# against the board simulator on a pseudo-terminal, shown to it as COM1, and the
# simulator's monitor lines appear in this terminal.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<'USAGE'
Usage: tools/run.sh [--board] [--hex] [--listen[=SOURCE]] [--help]

Installs what is missing (tools/setup.sh), builds, and starts the program.
  (default)  against the board simulator: a pseudo-terminal in a private
             ZARN_PORT_DIR appears as COM1; pick COM1 in the port dialog.
             What the program sends is printed here, one line per change;
             each session is recorded to build/sessions/ (the file is named
             at the start; read it back with zarn-board-sim --input FILE)
  --hex      with the simulator: also print each command's raw bytes
  --listen   with the simulator: also hear the board's output live on the
             default audio device; SOURCE is clicks (default), noise (best
             for "Move It !") or a 48 kHz WAV file, played in a loop
  --board    the program alone, for a real board on a serial port
             (COM1-4 = /dev/ttyS0-3, COM5-7 = /dev/ttyUSB0-2, COM8-9 = /dev/ttyACM0-1)
  --help     this text
USAGE
}

board=0
sim_args=()
for arg in "$@"; do
    case "$arg" in
        --board) board=1 ;;
        --hex) sim_args+=(--hex) ;;
        --listen) sim_args+=(--play) ;;
        --listen=*)
            source=${arg#--listen=}
            # A file is found from where run.sh was started, not the checkout.
            case "$source" in noise|clicks|'') ;; *) source=$(realpath -m -- "$source") ;; esac
            sim_args+=("--play=$source") ;;
        --help|-h) usage; exit 0 ;;
        *) echo "run.sh: unknown argument '$arg' (see --help)" >&2; exit 2 ;;
    esac
done

if [ "$board" -eq 1 ] && [ ${#sim_args[@]} -gt 0 ]; then
    echo "run.sh: --hex and --listen go with the simulator, not --board" >&2
    exit 2
fi

cd "$zarn_root"
tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zarn-delay-demo zarn-board-sim

app=build/app/zarn-delay-demo
sim=build/sim/zarn-board-sim
if [ "$board" -eq 1 ]; then
    exec "$app"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY/WAYLAND_DISPLAY unset); run it on a desktop, or under xvfb-run" >&2
    exit 1
fi

mkdir -p build/sessions
record="build/sessions/session-$(date +%Y%m%d-%H%M%S)-$$.zrec"
port_dir=$(mktemp -d "${TMPDIR:-/tmp}/zarn-ports-XXXXXX")
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$port_dir"
}
trap cleanup EXIT INT TERM

"$sim" --pty --link "$port_dir/com1" --state-file "$port_dir/board.json" --record "$record" \
    "${sim_args[@]}" &
sim_pid=$!
for _ in $(seq 100); do
    [ -e "$port_dir/com1" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "run.sh: the simulator did not start" >&2; exit 1; }
    sleep 0.05
done
[ -e "$port_dir/com1" ] || { echo "run.sh: the simulator made no COM1" >&2; exit 1; }

echo "run.sh: board simulator on COM1 ($(readlink "$port_dir/com1")); close the window to stop" >&2
echo "run.sh: recording this session to $record (read it back: $sim --input $record)" >&2
ZARN_PORT_DIR="$port_dir" "$app"
