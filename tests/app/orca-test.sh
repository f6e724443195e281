#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs tests/app/orca_test.py: the program against the board simulator, read
# out by Orca, in a private D-Bus session. Exits 77 (skipped) with the reason
# where Orca or what it runs on is not installed.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: tests/app/orca-test.sh PROGRAM SIMULATOR

Drives the running zarn-delay-demo (PROGRAM) with keys, against
zarn-board-sim (SIMULATOR), and checks what Orca says: the port list's
value and each change of it, the status line's news, the buttons' new
captions, nothing for each step of the sweep. Exit 0 passed, 1 failed,
77 skipped (no Orca, speech-dispatcher, Xvfb, openbox, xdotool or D-Bus).
USAGE
}

skip() {
    echo "orca-test.sh: skipped: $*"
    exit 77
}

case "${1:-}" in
    --help | -h) usage; exit 0 ;;
esac
[ $# -eq 2 ] || { echo "orca-test.sh: needs the program and the simulator (see --help)" >&2; exit 2; }
for f in "$1" "$2"; do
    [ -x "$f" ] || { echo "orca-test.sh: not an executable: $f" >&2; exit 2; }
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v orca >/dev/null 2>&1 || skip "no orca (package orca)"
command -v speech-dispatcher >/dev/null 2>&1 || skip "no speech-dispatcher (package speech-dispatcher)"
[ -x /usr/lib/speech-dispatcher-modules/sd_dummy ] ||
    skip "no dummy speech module (package speech-dispatcher)"
command -v dbus-run-session >/dev/null 2>&1 || skip "no dbus-run-session (package dbus-daemon)"
command -v Xvfb >/dev/null 2>&1 || skip "no Xvfb (package xvfb)"
command -v openbox >/dev/null 2>&1 || skip "no openbox (package openbox)"
command -v xdotool >/dev/null 2>&1 || skip "no xdotool (package xdotool)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no at-spi-bus-launcher (package at-spi2-core)"

readonly RUN_TIMEOUT_S=240
export ZARN_ORCA_PROGRAM="$1" ZARN_ORCA_SIM="$2"
# Under AddressSanitizer: the X11 platform's keymap reader passes strndup a
# name without a NUL within its length, which strict_string_checks reports.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
rc=0
timeout "$RUN_TIMEOUT_S" dbus-run-session -- /usr/bin/python3 "$here/orca_test.py" \
    2> >(grep -v -e 'dbus-daemon' -e 'XDG_RUNTIME_DIR' -e 'SpiRegistry daemon' >&2) || rc=$?
[ "$rc" -eq 124 ] && echo "orca-test.sh: timed out after ${RUN_TIMEOUT_S}s"
exit "$rc"
