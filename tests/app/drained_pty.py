# SPDX-License-Identifier: MIT
"""A COM port that takes whatever the program sends: a pseudo-terminal linked
under a port's name, its far end read and dropped."""

import os
import pty
import threading


class DrainedPty:
    def __init__(self, link):
        self.master, self.slave = pty.openpty()
        os.symlink(os.ttyname(self.slave), link)
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except OSError:
            pass

    def close(self):
        os.close(self.slave)
        os.close(self.master)
