#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zarn-delay-demo's command line with no display at all (no DISPLAY, no
# WAYLAND_DISPLAY, no QT_QPA_PLATFORM): every answer and every refusal comes
# before the GUI starts, so nothing aborts for want of a display; and without
# one, or with one that cannot be reached, one line and exit status 3.
set -uo pipefail

usage() {
    echo "Usage: $0 PROGRAM   (runs PROGRAM's command-line cases without a display)"
}

[ $# -eq 1 ] || { usage >&2; exit 2; }
case "$1" in
    --help | -h) usage; exit 0 ;;
esac
program="$1"
[ -x "$program" ] || { echo "$0: not an executable: $program" >&2; exit 2; }

# Each case answers at once; the bound is only there so a hang fails.
readonly CASE_TIMEOUT_S=30
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
failures=0

# check NAME EXIT STREAM REGEX -- ARGS...: STREAM (stdout or stderr) matches
# REGEX; a refusal (EXIT 2 or 3) is exactly one line on stderr and nothing on
# stdout. with_env NAME=VALUE... check ... runs it with those set.
case_env=()
check() {
    local name="$1" want_rc="$2" stream="$3" regex="$4"
    shift 5
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR ZARN_PORT_DIR= \
        "${case_env[@]}" timeout "$CASE_TIMEOUT_S" "$program" "$@" >"$out" 2>"$err"
    local rc=$?
    local text problem=""
    if [ "$stream" = stdout ]; then text="$(cat "$out")"; else text="$(cat "$err")"; fi
    if [ "$rc" -ne "$want_rc" ]; then
        problem="exit code $rc, want $want_rc"
    elif ! grep -Eq -- "$regex" <<<"$text"; then
        problem="$stream does not match /$regex/"
    elif [ "$want_rc" -ge 2 ] && { [ "$(wc -l <"$err")" -ne 1 ] || [ -s "$out" ]; }; then
        problem="a refusal is one line on stderr and nothing on stdout"
    fi
    if [ -n "$problem" ]; then
        failures=$((failures + 1))
        echo "FAIL $name ($*): $problem"
        echo "  stdout: $(head -c 400 "$out")"
        echo "  stderr: $(head -c 400 "$err")"
    else
        echo "ok   $name"
    fi
}

check UnknownOption 2 stderr "^zarn-delay-demo: unknown option 'bogus' \(see --help\)$" -- --bogus
check UnknownAfterQtOption 2 stderr "unknown option 'bogus'" -- -platform offscreen --bogus
check StrayArgument 2 stderr "^zarn-delay-demo: unexpected argument 'stray'" -- stray
check PortWithoutDevice 2 stderr "missing value after '--port'" -- --port
check PortNoSuchDevice 2 stderr "^zarn-delay-demo: --port: no such device: /nonexistent/tty$" \
    -- --port /nonexistent/tty
check PortTwice 2 stderr "^zarn-delay-demo: --port given twice \(see --help\)$" \
    -- --port /dev/null --port /dev/null

# A device path is bytes: one that is no UTF-8 is found as it is, not refused
# as missing (what follows needs a display, which is not the point here).
names="$(mktemp -d)"
trap 'rm -f "$out" "$err"; rm -rf "$names"' EXIT
ln -s /dev/null "$names/com"$'\xff'
(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ZARN_PORT_DIR= \
    timeout "$CASE_TIMEOUT_S" "$program" --port "$names/com"$'\xff' >"$out" 2>"$err") 2>/dev/null
if grep -q "no such device" "$err"; then
    failures=$((failures + 1))
    echo "FAIL PortNotUtf8: refused as missing: $(head -c 400 "$err")"
else
    echo "ok   PortNotUtf8"
fi
check PortNotUtf8Missing 2 stderr "no such device" -- --port "$names/gone"$'\xff'

check Help 0 stdout "--help-all" -- --help
check HelpAllNamesQtOptions 0 stdout "-platform NAME" -- --help-all
check HelpWinsOverAMistake 0 stdout "--port <DEVICE>" -- --bogus --help
check Version 0 stdout "^zarn-delay-demo [0-9]+\.[0-9]+\.[0-9]+$" -- --version
check VersionAfterQtOptions 0 stdout "^zarn-delay-demo " -- -style=fusion -reverse --version

with_env() {
    local -a saved=("${case_env[@]}")
    case_env=()
    while [[ "$1" == *=* ]]; do
        case_env+=("$1")
        shift
    done
    "$@"
    case_env=("${saved[@]}")
}

check HelpTellsTheExitStatus 0 stdout "3 no window can be opened.*6 no running program" -- --help
# The control channel's ways in: refused in one line before anything starts.
check ScriptWithoutHeadless 2 stderr "^zarn-delay-demo: --script goes with --headless" \
    -- --script demo.zarn
check HeadlessWithoutPort 2 stderr "^zarn-delay-demo: --headless needs --port DEVICE" -- --headless
check HeadlessPortNoSuchDevice 2 stderr "no such device: /nonexistent/tty$" \
    -- --headless --port /nonexistent/tty
check RemoteWithoutCommand 2 stderr "^zarn-delay-demo: --remote needs a command" -- --remote
check RemoteJsonWithoutCommand 2 stderr "^zarn-delay-demo: --remote needs a command" \
    -- --remote --json
check RemoteStdinAndWords 2 stderr "commands come on stdin, not after it" -- --remote - get
check RemoteNotFirst 2 stderr "^zarn-delay-demo: --remote must come first" \
    -- -platform offscreen --remote
check JsonWithoutRemote 2 stderr "^zarn-delay-demo: --json goes with --remote" -- --json
# MIDI: the endpoint's option refused in one line; the list needs no display.
check MidiWithoutEndpoint 2 stderr "missing value after '--midi'" -- --midi
check MidiEmptyEndpoint 2 stderr "^zarn-delay-demo: --midi needs an endpoint, or list" -- --midi ""
check MidiTwice 2 stderr "^zarn-delay-demo: --midi given twice \(see --help\)$" \
    -- --midi 24:0 --midi 20:0
check MidiHeadless 2 stderr "^zarn-delay-demo: --midi goes with the window, not --headless" \
    -- --headless --port /dev/null --midi 24:0
check HelpNamesMidi 0 stdout "--midi <ENDPOINT>" -- --help
if [ -e /dev/snd/seq ]; then
    check MidiList 0 stdout "" -- --midi list
else
    # No sequencer: status 1 and why, in one line, nothing on stdout.
    check MidiListWithoutSequencer 1 stderr "^zarn-delay-demo: .*no ALSA sequencer" -- --midi list
    if [ "$(wc -l <"$err")" -ne 1 ] || [ -s "$out" ]; then
        failures=$((failures + 1))
        echo "FAIL MidiListWithoutSequencer: not one line on stderr alone"
    fi
fi
check NoDisplay 3 stderr \
    "^zarn-delay-demo: no display: DISPLAY and WAYLAND_DISPLAY are unset \(see --help\)$" --
with_env QT_QPA_PLATFORM=xcb check NoDisplayForX11 3 stderr "^zarn-delay-demo: no display: " --
check NoDisplayForPlatformOption 3 stderr "^zarn-delay-demo: no display: " -- -platform xcb
# A display that names no server: Qt's reason, in one line of ours.
readonly kNoServer=65535
if [ -e "/tmp/.X11-unix/X$kNoServer" ]; then
    echo "skip DisplayUnreachable (an X server runs as :$kNoServer)"
else
    with_env DISPLAY=":$kNoServer" check DisplayUnreachable 3 stderr \
        "^zarn-delay-demo: cannot open a window: could not connect to display :$kNoServer$" --
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
