# SPDX-License-Identifier: MIT
"""Waiting for a condition, never for a fixed time: shared by the Python tests."""

import time


def wait_for(what, probe, timeout, poll_s, before=None, tolerate=()):
    """Calls probe() every poll_s seconds until it returns something true, and
    returns that; after timeout seconds raises AssertionError naming what.
    before() runs ahead of each probe (a main loop to turn); exceptions of the
    classes in tolerate count as "not yet", the last one is told on timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        if before is not None:
            before()
        try:
            got = probe()
            if got:
                return got
        except tolerate as e:
            last_error = e
        time.sleep(poll_s)
    raise AssertionError("timed out after %.0fs waiting for %s%s" % (
        timeout, what, " (%s)" % last_error if last_error else ""))
