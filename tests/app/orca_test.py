# SPDX-License-Identifier: MIT
"""The running program as Orca speaks it: keys go in through xdotool, and what
Orca says is read from its debug log (its "SPEECH OUTPUT" lines).

Started by tests/app/orca-test.sh inside a private D-Bus session; everything
else is private to this run too: an Xvfb display with openbox, the
accessibility bus, speech-dispatcher on its dummy module with its own
configuration and socket, and a renamed copy of Orca with its own settings,
which never sees nor stops another Orca of this user. ZARN_ORCA_PROGRAM is the
program, ZARN_ORCA_SIM the board simulator; with ZARN_ORCA_KEEP set, the
run's folder (Orca's log, the program's output) is kept. Exit 0 passed,
1 failed."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import waiting
from drained_pty import DrainedPty

# Each wait is bounded and waits for what it checks; none is a fixed sleep.
# Generous: Orca and the bridge are slow on a loaded two-core machine.
WAIT_S = 120.0
POLL_S = 0.05
# The sweep is heard once, when it starts; then this many different delays
# reach the board before its silence is checked.
SWEEP_MOVES = 8
# Our Orca's process name (at most 15 characters): Orca finds other Orcas of
# the user by its name, so under this one, its own to this run, it neither
# refuses to start beside the user's or another run's nor is replaced by it.
ORCA_NAME = "zarn-orca-%d" % (os.getpid() % 100000)
# Where our displays are looked for.
FIRST_DISPLAY = 300
DISPLAYS = 100
# The session of this run, closed on SIGTERM too (the wrapper's time limit).
LIVE = []

PROGRAM = os.environ.get("ZARN_ORCA_PROGRAM", "")
SIM = os.environ.get("ZARN_ORCA_SIM", "")


def wait_for(what, probe, timeout=WAIT_S):
    return waiting.wait_for(what, probe, timeout, POLL_S)


class Session:
    """Xvfb, openbox, speech-dispatcher and Orca, all private to one folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-orca-")
        self.processes = []
        LIVE.append(self)

    def begin(self):
        env = dict(os.environ)
        for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            env[var] = self.path(sub)
            os.makedirs(env[var], mode=0o700)
        env["GSETTINGS_BACKEND"] = "memory"
        env["NO_AT_BRIDGE"] = "0"
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        self.display = self._start_xvfb()
        env["DISPLAY"] = self.display
        self.start(["openbox", "--sm-disable"], "openbox.log")
        self.speech_socket = self._start_speech_dispatcher()
        env["SPEECHD_ADDRESS"] = "unix_socket:" + self.speech_socket
        self.log = self.path("orca-debug.log")
        self._start_orca()

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, argv, log, env=None):
        with open(self.path(log), "ab") as out:
            p = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(p)
        return p

    def _start_xvfb(self):
        # Displays of our own range: a display Xvfb picks for itself can be
        # the one xvfb-run -a (the AT-SPI test) has just chosen and not yet
        # taken. A display in use makes Xvfb end at once: the next is tried.
        for number in range(FIRST_DISPLAY, FIRST_DISPLAY + DISPLAYS):
            read, write = os.pipe()
            p = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write), "-screen",
                                  "0", "1024x768x24", "-nolisten", "tcp"], env=self.env,
                                 pass_fds=(write,), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
            os.close(write)
            said = b""
            while not said.endswith(b"\n"):
                chunk = os.read(read, 16)
                if not chunk:
                    break
                said += chunk
            os.close(read)
            if said.endswith(b"\n"):
                self.processes.append(p)
                return ":" + said.decode().strip()
            p.wait()
        raise AssertionError("no free display from :%d on" % FIRST_DISPLAY)

    def _start_speech_dispatcher(self):
        conf = self.path("speechd")
        shutil.copytree("/etc/speech-dispatcher", conf, symlinks=True)
        with open(os.path.join(conf, "speechd.conf"), "a") as f:
            f.write('\nAddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\n'
                    'AudioOutputMethod "libao"\n')
        socket = self.path("runtime/speechd.sock")
        self.start(["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", conf,
                    "--communication-method", "unix_socket", "--socket-path", socket,
                    "--pid-file", self.path("speechd.pid"), "--log-dir", self.path("tmp")],
                   "speechd.log")
        wait_for("speech-dispatcher's socket", lambda: os.path.exists(socket))
        return socket

    def _start_orca(self):
        # A copy under another process name; with its own settings folder.
        with open(shutil.which("orca")) as f:
            script = f.read()

        def change(old, new):
            # An Orca that reads otherwise would find or stop another Orca.
            if old not in script:
                raise AssertionError("this Orca's launcher has no %r to change" % old)
            return script.replace(old, new)

        script = change("setProcessName('orca')", "setProcessName('%s')" % ORCA_NAME)
        script = change("-x orca'", "-x %s'" % ORCA_NAME)
        # Its log line by line, as it is written, so that a wait sees each line.
        script = change("open(args.debug_file, 'w')", "open(args.debug_file, 'w', 1)")
        copy = self.path(ORCA_NAME)
        with open(copy, "w") as f:
            f.write(script)
        os.chmod(copy, 0o755)
        prefs = self.path("orca-prefs")
        os.makedirs(prefs)
        self.orca = self.start(["/usr/bin/python3", copy, "--user-prefs", prefs, "--disable",
                                "braille", "--disable", "braille-monitor", "--debug-file",
                                self.log], "orca.log")
        self.wait_said("Screen reader on")

    # What Orca said, one utterance a line.
    def said(self, start=0):
        try:
            with open(self.log, errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return re.findall(r"SPEECH OUTPUT: '(.*?)'(?:\{.*\}|\s.*)?$", text, re.M)[start:]

    def wait_said(self, words, start=0):
        """`words`, or one of a tuple of them."""
        choices = words if isinstance(words, tuple) else (words,)

        def heard():
            if self.orca.poll() is not None:
                raise AssertionError("Orca ended, exit code %s" % self.orca.returncode)
            return any(w in line for line in self.said(start) for w in choices)
        try:
            wait_for("Orca to say %r" % (words,), heard)
        except AssertionError as e:
            raise AssertionError("%s; it said %r" % (e, self.said(start))) from None

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.env, check=True)

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        if os.environ.get("ZARN_ORCA_KEEP"):
            print("orca_test.py: kept %s" % self.dir, file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


class Ports:
    """A folder of COM ports: COM1 the simulator, more on plain pseudo-terminals."""

    def __init__(self, session, spare=0):
        self.dir = tempfile.mkdtemp(prefix="zarn-orca-ports-")
        self.state = os.path.join(self.dir, "board.json")
        self.session = session
        self.start_board()
        self.spares = [DrainedPty(os.path.join(self.dir, "com%d" % n))
                       for n in range(2, 2 + spare)]

    def start_board(self):
        link = os.path.join(self.dir, "com1")
        self.sim = self.session.start([SIM, "--pty", "--link", link, "--state-file", self.state,
                                       "--quiet"], "sim.log")
        wait_for("the simulator's COM1", lambda: os.path.exists(link))

    def lose_board(self):
        """The board gone as a pulled adapter goes: at once, its link left behind."""
        self.sim.kill()
        self.sim.wait()
        os.unlink(os.path.join(self.dir, "com1"))

    def board_delay1(self):
        try:
            with open(self.state) as f:
                m = re.search(r'"delay1"\s*:\s*(\d+)', f.read())
        except FileNotFoundError:
            return None
        return int(m.group(1)) if m else None

    def close(self):
        if self.sim.poll() is None:
            self.sim.kill()
            self.sim.wait()
        for port in self.spares:
            port.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Heard(unittest.TestCase):
    """One window run, keys only, as a blind user works it: each step's keys,
    then the words Orca must say, with the focus left where the keys put it."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        try:
            cls.session.begin()
        except BaseException:
            cls.session.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def start_program(self, ports):
        env = dict(self.session.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb", ZARN_PORT_DIR=ports.dir)
        return self.session.start([PROGRAM], "program.log", env)

    def steps(self, table):
        """Each step waits for its words. A step not heard ends the run: the
        steps after it start where it should have left the window."""
        for keys, words in table:
            mark = len(self.session.said())
            if keys:
                self.session.key(*keys)
            for w in words:
                try:
                    self.session.wait_said(w, mark)
                except AssertionError as e:
                    self.fail("after %s: %s" % (" ".join(keys) or "the start", e))

    def test_connected_window(self):
        ports = Ports(self.session, spare=2)
        program = self.start_program(ports)
        try:
            self.steps([
                # The dialog: the port list's value at once, then each change of it.
                ((), ["COM Port combo box", "COM1"]),
                (("Down",), ["COM2"]),
                (("Down",), ["COM3"]),
                (("Up",), ["COM2"]),
                (("Up",), ["COM1"]),
                # OK: the window's status line, heard without going there.
                (("Return",), ["COM1 \u00b7 "]),
            ])
            status = [line for line in self.session.said() if "COM1 \u00b7 " in line]
            self.assertEqual(len(status), 1, "the first status, once: %r" % status)
            self.steps([
                (("Tab",), ["Mute push button"]),
                # The caption after a press, on the focused button.
                (("space",), ["Unmute"]),
                (("space",), ["Mute"]),
                (("Tab",), ["Delay 1 slider"]),
                # An Alt key puts the focus on its button, then presses it.
                # Orca names the button as it finds it: on a busy machine,
                # with the caption the press gave it.
                (("alt+i",), [("Move It ! push button", "Stop push button"), "Stop", "board: "]),
            ])
            moves = set()

            def swept():
                moves.add(ports.board_delay1())
                return len(moves) > SWEEP_MOVES

            mark = len(self.session.said())
            wait_for("%d sweep moves on the board" % SWEEP_MOVES, swept)
            self.assertEqual([line for line in self.session.said(mark) if "board: " in line], [],
                             "the sweep's figures are spoken")
            self.steps([
                (("alt+i",), ["Move It !"]),
                (("alt+m",), [("Mute push button", "Unmute push button"), "Unmute"]),
            ])
            # The port lost, heard with the focus on a button.
            mark = len(self.session.said())
            ports.lose_board()
            self.session.wait_said("COM1 was lost", mark)
            # Back again: Reset asks for the port, OK connects, and the line
            # tells the delays the board holds (the sweep's, which Stop left).
            ports.start_board()
            self.steps([
                (("alt+r",), ["Select COM Port dialog", "COM1"]),
                (("Return",), ["board: "]),
            ])
        finally:
            program.kill()
            program.wait()
            ports.close()

    def test_midi_learn(self):
        ports = Ports(self.session)
        program = self.start_program(ports)
        try:
            self.steps([
                ((), ["Select COM Port dialog"]),
                (("Return",), ["COM1 \u00b7 "]),
                (("Tab", "Tab"), ["Delay 1 slider"]),
                # Learning's begin and end, heard with the focus left on the slider.
                (("ctrl+l",), ["Learning MIDI for Delay 1"]),
                (("Escape",), ["MIDI learn for Delay 1 cancelled"]),
                # The control's menu from the keyboard, and back.
                (("Menu",), ["Learn MIDI control"]),
                (("Escape",), ["Delay 1 slider"]),
                (("shift+F10",), ["Learn MIDI control"]),
                (("Return",), ["Learning MIDI for Delay 1"]),
            ])
        finally:
            program.kill()
            program.wait()
            ports.close()

    def test_cancelled_dialog(self):
        ports = Ports(self.session)
        program = self.start_program(ports)
        try:
            self.steps([
                ((), ["Select COM Port dialog"]),
                # Cancel: the window's status line, heard without going there.
                (("Escape",), ["No port open: press Reset to choose one"]),
            ])
        finally:
            program.kill()
            program.wait()
            ports.close()


def stop(signum, _frame):
    for session in LIVE:
        session.close()
    os._exit(128 + signum)


def main():
    signal.signal(signal.SIGTERM, stop)
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
