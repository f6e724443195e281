#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Captures the program's windows under a virtual X server: the main window
# connected (docs/main-window.png), on request without a port and with its port
# lost, and the port dialog (docs/port-dialog.png). The board simulator stands
# in for COM1, so the dialog lists one port and the program talks to a board.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"


usage() {
    cat <<'USAGE'
Usage: tools/screenshot.sh [--binary PATH] [--out-dir DIR] [--dialog] [--states] [--wine-fonts]
                           [--docs] [--help]

Runs zarn-delay-demo under Xvfb with the board simulator as COM1, answers
the port dialog with Return and writes a PNG of the main window.

  --binary PATH   the program to run (default: the first of build/, build-gui/
                  under the source tree that holds app/zarn-delay-demo)
  --out-dir DIR   where the PNGs go (default: docs/ of the source tree)
  --dialog        also capture the port dialog as port-dialog.png
  --states        also capture the main window without a port (dialog
                  cancelled: main-window-no-port.png) and after its port went
                  away (main-window-port-lost.png)
  --docs          every picture docs/ shows, both faces: the Qt windows as with
                  --dialog --states, then the Windows program under Wine at
                  100 % and 150 % (tools/test-windows.sh --screenshot, which
                  builds it: main-window-windows.png, port-dialog-windows.png,
                  main-window-windows-144.png, port-dialog-windows-144.png)
  --wine-fonts    use Wine's Tahoma and MS Sans Serif (package fonts-wine), the
                  fonts the windows were laid out for, instead of the system's
                  substitutes
  --help          this text

Needs: xvfb-run (xvfb, xauth), xdotool, import (imagemagick), zarn-board-sim.
USAGE
}

binary=""
out_dir="$zarn_root/docs"
want_dialog=0
want_states=0
want_windows=0
wine_fonts=0
while [ $# -gt 0 ]; do
    case "$1" in
        --binary)
            [ $# -ge 2 ] || die "--binary needs a path (see --help)"
            binary="$2"
            shift 2
            ;;
        --out-dir)
            [ $# -ge 2 ] || die "--out-dir needs a directory (see --help)"
            out_dir="$2"
            shift 2
            ;;
        --dialog) want_dialog=1; shift ;;
        --states) want_states=1; shift ;;
        --docs) want_dialog=1; want_states=1; want_windows=1; shift ;;
        --wine-fonts) wine_fonts=1; shift ;;
        --help | -h) usage; exit 0 ;;
        *) echo "screenshot.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

if [ -z "$binary" ]; then
    for dir in build build-gui; do
        if [ -x "$zarn_root/$dir/app/zarn-delay-demo" ]; then
            binary="$zarn_root/$dir/app/zarn-delay-demo"
            break
        fi
    done
    [ -n "$binary" ] || die "no built zarn-delay-demo under $zarn_root/build or $zarn_root/build-gui; build it or pass --binary"
fi
[ -x "$binary" ] || die "not an executable: $binary"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

# The simulator of the same build, else the installed one.
sim="$(dirname "$(dirname "$binary")")/sim/zarn-board-sim"
[ -x "$sim" ] || sim="$(command -v zarn-board-sim || true)"
[ -n "$sim" ] || die "no zarn-board-sim beside $binary nor on PATH; build it (cmake --build --preset default)"

for tool in xvfb-run xauth xdotool import; do
    command -v "$tool" >/dev/null 2>&1 ||
        die "'$tool' not found; install xvfb xauth xdotool imagemagick (tools/setup.sh)"
done

wine_font_dir=/usr/share/wine/fonts
if [ "$wine_fonts" -eq 1 ] && [ ! -f "$wine_font_dir/tahoma.ttf" ]; then
    die "--wine-fonts: $wine_font_dir/tahoma.ttf missing; install fonts-wine"
fi

mkdir -p "$out_dir" || die "cannot create $out_dir"
out_dir="$(cd "$out_dir" && pwd)"
if [ "$want_windows" -eq 1 ] && [ "$out_dir" != "$zarn_root/docs" ]; then
    die "--docs writes into docs/ only (no --out-dir)"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zarn-screenshot-XXXXXX")"
sim_pid=""
cleanup() {
    stop_sim
    rm -rf "$work"
}
trap cleanup EXIT

# The board's side of COM1: the board simulator on a pty linked as
# $work/ports/com1, as tools/run.sh runs it; stopping it pulls the plug.
start_sim() {
    "$sim" --pty --link "$work/ports/com1" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -e "$work/ports/com1" ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || die "the board simulator did not start: $(tail -n 1 "$work/sim.log")"
        sleep 0.05
    done
    die "timed out waiting for the board simulator's COM1"
}
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
}
mkdir "$work/ports"

if [ "$wine_fonts" -eq 1 ]; then
    mkdir "$work/fontcache"
    cat >"$work/fonts.conf" <<XML
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$wine_font_dir</dir>
  <cachedir>$work/fontcache</cachedir>
</fontconfig>
XML
    export FONTCONFIG_FILE="$work/fonts.conf"
fi

# The part that runs inside the virtual display. Modes: connected (OK in the
# dialog), no-port (Escape), lost (OK, then the simulator goes away).
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
binary="$1"; out="$2"; mode="$3"; dialog_out="$4"; log="$5"; sim_pid="$6"
fail() { echo "screenshot.sh: $*" >&2; [ -s "$log" ] && sed 's/^/  program: /' "$log" >&2; exit 1; }

# --port with the pty itself, so the status line names a short device.
QT_QPA_PLATFORM=xcb "$binary" --port "$(readlink "$ZARN_PORT_DIR/com1")" >"$log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

find_window() {  # title; prints the window id
    local id=""
    for _ in $(seq 200); do
        kill -0 "$app" 2>/dev/null || fail "the program ended early"
        id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.05
    done
    fail "no window '$1' appeared"
}

dialog="$(find_window 'Select COM Port')"
sleep 0.5  # let it paint
if [ -n "$dialog_out" ]; then
    import -window "$dialog" "$dialog_out" || fail "could not capture the dialog"
fi
# No window manager here: give the dialog the focus ourselves, then answer it.
xdotool windowfocus --sync "$dialog"
if [ "$mode" = no-port ]; then
    xdotool key Escape
else
    xdotool key Return
fi

main="$(find_window 'Zarn Delay Demo')"
if [ "$mode" = lost ]; then
    sleep 0.3
    kill "$sim_pid"  # the adapter is pulled
fi
sleep 0.5
import -window "$main" "$out" || fail "could not capture the main window"
INSIDE
chmod +x "$work/inside.sh"

capture() {  # mode, output file, dialog output file or ""
    start_sim
    ZARN_PORT_DIR="$work/ports" xvfb-run -a -s "-screen 0 800x600x24" \
        "$work/inside.sh" "$binary" "$2" "$1" "$3" "$work/program.log" "$sim_pid" ||
        die "capture failed ($1)"
    stop_sim
    echo "wrote $2"
    [ -z "$3" ] || echo "wrote $3"
}

dialog_png=""
[ "$want_dialog" -eq 0 ] || dialog_png="$out_dir/port-dialog.png"
capture connected "$out_dir/main-window.png" "$dialog_png"
if [ "$want_states" -eq 1 ]; then
    capture no-port "$out_dir/main-window-no-port.png" ""
    capture lost "$out_dir/main-window-port-lost.png" ""
fi

if [ "$want_windows" -eq 1 ]; then
    # The program test captures the windows as they come up.
    for dpi in 96 144; do
        "$zarn_root/tools/test-windows.sh" --screenshot --dpi "$dpi" \
            --filter 'ProgramTest.OkSendsTheStartUpStreamByteForByteAndTheLabelsShowIt' ||
            die "the Windows pictures at $dpi dpi failed (see above)"
    done
fi
