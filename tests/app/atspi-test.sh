#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs tests/app/atspi_test.py against the program: a private D-Bus session
# with the accessibility bus, a private Xvfb, a pseudo-terminal as COM1.
# Exits 77 (skipped) with the reason when one of them is not to be had.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: tests/app/atspi-test.sh PROGRAM

Reads the running zarn-delay-demo (PROGRAM) the way a screen reader does,
through AT-SPI: the port dialog's lists, the main window's names, roles,
values and actions, the status line. Exit 0 passed, 1 failed, 77 skipped
(no D-Bus session bus, accessibility bus, Xvfb or pyatspi here).
USAGE
}

skip() {
    echo "atspi-test.sh: skipped: $*"
    exit 77
}

case "${1:-}" in
    --help | -h) usage; exit 0 ;;
    '') echo "atspi-test.sh: the program to test is missing (see --help)" >&2; exit 2 ;;
esac
program="$1"
[ -x "$program" ] || { echo "atspi-test.sh: not an executable: $program" >&2; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Debian's own python, where python3-pyatspi lives.
python=/usr/bin/python3
command -v dbus-run-session >/dev/null 2>&1 || skip "no dbus-run-session (package dbus-daemon)"
command -v xvfb-run >/dev/null 2>&1 || skip "no xvfb-run (package xvfb)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no at-spi-bus-launcher (package at-spi2-core)"
"$python" -c 'import pyatspi' 2>/dev/null || skip "no pyatspi for $python (package python3-pyatspi)"

# Every wait is bounded: the whole run, and each wait inside the test.
readonly RUN_TIMEOUT_S=180
export ZARN_ATSPI_PROGRAM="$program"
# Under AddressSanitizer: the X11 platform's keymap reader (libxkbcommon-x11)
# passes strndup a name that has no NUL within its length, which strndup
# allows and strict_string_checks reports. Only this test runs on X11.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
rc=0
timeout "$RUN_TIMEOUT_S" dbus-run-session -- \
    xvfb-run -a -s "-screen 0 800x600x24" "$python" "$here/atspi_test.py" 2> >(grep -v -e 'dbus-daemon' -e 'XDG_RUNTIME_DIR' >&2) || rc=$?
[ "$rc" -eq 124 ] && echo "atspi-test.sh: timed out after ${RUN_TIMEOUT_S}s"
exit "$rc"
