#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""qmp.py SOCKET COMMAND-JSON [EVENT]: runs one command on QEMU's monitor and,
with EVENT, waits for that event too; at most 10 s. Exit 0 on success."""
import json
import socket
import sys
import time

if len(sys.argv) not in (3, 4):
    sys.exit("usage: qmp.py SOCKET COMMAND-JSON [EVENT]")
sock, command, event = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else ""
end = time.monotonic() + 10
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
try:
    s.connect(sock)
    f = s.makefile("rw")
    json.loads(f.readline())
    f.write(json.dumps({"execute": "qmp_capabilities"}) + "\n")
    f.flush()
    json.loads(f.readline())
    f.write(command + "\n")
    f.flush()
    got_reply, got_event = False, not event
    while not (got_reply and got_event) and time.monotonic() < end:
        m = json.loads(f.readline())
        if "error" in m:
            sys.exit("qmp: " + m["error"]["desc"])
        got_reply |= "return" in m
        got_event |= m.get("event") == event
except (OSError, ValueError) as e:
    sys.exit(f"qmp: {e}")
sys.exit(0 if got_reply and got_event else "qmp: no answer within 10 s")
