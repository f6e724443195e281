#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the project's include rule (run by ctest as layers.includes):
every project include names its folder from the source root
("serial/simple232.h"), and a library's private headers are included only by
that library's own folder and the tests that must reach them.

Usage: tools/check-includes.py [SOURCE_ROOT]   (exit 0 clean, 1 a line breaks it)
"""
import os
import re
import sys

# Private header -> the folders whose files may include it (exactly those
# folders, not the ones below them: app/qt is not app).
PRIVATE = {
    # The per-OS backend under TSimple232. Its tests, and the tests above it that
    # shorten the stall bound (SetWriteStallTimeout) or call the backend itself.
    "serial/serial_port.h": {"serial", "tests/serial", "tests/windows", "tests/board",
                             "tests/reliability", "tests/control", "tests/e2e"},
    "event_loop/io_watch_win.h": {"event_loop"},
    "midi/midi_inbox_win.h": {"midi", "tests/windows"},
    "control/pipe_server_win.h": {"control", "tests/windows"},
    "control/reply_text.h": {"control"},
    "app/slider_pacer.h": {"app"},
    "app/wire_clock.h": {"app", "tests/app"},
    "app/strfuncs.h": {"app", "tests/app"},
    "app/qt/accessibility.h": {"app/qt"},
    "app/win32/acc_values.h": {"app/win32"},
    "app/win32/console_io.h": {"app/win32"},
}
for name in ("atomic_file", "codec_registers", "file_lock", "live_audio", "output_path",
             "plot_data", "pty_link", "session", "sim_options", "state_file", "stop_signal",
             "timeline"):
    PRIVATE[f"sim/{name}.h"] = {"sim"}

# Files that still break a rule, each with the reason it may for now.
KNOWN = set()

SOURCES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def project_files(root):
    for folder, subfolders, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        # Dot folders, and the build folders at the top (build/, build-asan/, ...).
        subfolders[:] = [s for s in subfolders
                         if not s.startswith(".") and not (rel == "." and s.startswith("build"))]
        for name in files:
            if name.endswith(SOURCES):
                yield os.path.normpath(os.path.join(rel, name))


def problems(root):
    for path in sorted(project_files(root)):
        folder = os.path.dirname(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                where = f"{path}:{number}: \"{target}\""
                if target.endswith(".moc"):
                    continue  # AUTOMOC's output for this very file
                if "/" not in target or not os.path.isfile(os.path.join(root, target)):
                    yield f"{where}: name the header by its folder from the source root"
                elif (target in PRIVATE and folder not in PRIVATE[target]
                      and (path, target) not in KNOWN):
                    owners = ", ".join(sorted(PRIVATE[target]))
                    yield f"{where}: private to {owners}"


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        print("usage: tools/check-includes.py [SOURCE_ROOT]", file=sys.stderr)
        return 2
    root = sys.argv[1] if len(sys.argv) == 2 else os.path.join(os.path.dirname(__file__), "..")
    found = list(problems(root))
    for p in found:
        print(p)
    print(f"check-includes: {len(found)} include(s) break the rule" if found
          else "check-includes: every include names its folder; private headers stay private")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
