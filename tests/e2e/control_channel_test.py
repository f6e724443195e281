#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The control channel, the client and the headless run end to end: the
program (--headless) on the board simulator's pseudo-terminal, driven through
its socket, by --remote and by scripts; the socket's folder and peer checks,
a stale socket, a second program and clients that misbehave.

usage: control_channel_test.py PROGRAM SIMULATOR"""

import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "app"))
import waiting  # noqa: E402
from drained_pty import DrainedPty  # noqa: E402

PROGRAM = SIMULATOR = None
# Only a bound on a condition that should come true at once: never a pause.
DEADLINE_S = 30
POLL_S = 0.01


def wait_for(condition, what, deadline_s=DEADLINE_S):
    return waiting.wait_for(what, condition, deadline_s, POLL_S)


class Client:
    """A connection speaking JSON lines."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def line(self, deadline_s=DEADLINE_S):
        end = time.monotonic() + deadline_s
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise AssertionError("no line from the program")
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def reply(self, command):
        """Sends one command and returns its reply, skipping events."""
        self.send(command.encode() + b"\n")
        while True:
            message = self.line()
            if message is None or "event" not in message:
                return message

    def ended(self):
        """Whether the program closed the connection (reads what is left)."""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return True
            if not chunk:
                return True
            self.buffer += chunk

    def close(self):
        self.sock.close()


class Board:
    """The simulator on a pseudo-terminal linked as `link`, keeping its state in a file."""

    def __init__(self, folder):
        self.link = os.path.join(folder, "com1")
        self.state_file = os.path.join(folder, "state.json")
        self.process = subprocess.Popen(
            [SIMULATOR, "--pty", "--link", self.link, "--state-file", self.state_file, "-q"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.link), "the simulator's link")

    def state(self):
        try:
            with open(self.state_file, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def close(self):
        self.process.send_signal(signal.SIGCONT)
        self.process.terminate()
        self.process.wait()


# A harmless frame (mute off, as the board starts) to fill a line with.
FILLER_FRAME = b"\x1b\x00\xf1\x02\x00\x00\x1b\x01"


def stop(process):
    """SIGSTOP, and back once the system says it stopped: a signal only asks,
    and a simulator scheduled late would read on meanwhile."""
    process.send_signal(signal.SIGSTOP)

    def stopped():
        with open("/proc/%d/stat" % process.pid) as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "T"

    wait_for(stopped, "the simulator to stop")


# How long one round of the fill waits for the kernel to make room again.
ROOM_POLL_MS = 100


def write_until_full(fd, limit):
    written = 0
    while written < limit:
        try:
            written += os.write(fd, FILLER_FRAME)
        except BlockingIOError:
            break
    return written


def line_capacity():
    """What a raw pseudo-terminal holds towards a master nobody reads: the
    kernel hands what the slave took on to the master's side a moment later
    (much later on a loaded machine), which frees as much room again."""
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        os.set_blocking(slave, False)
        n = write_until_full(slave, sys.maxsize)
        if select.select([master], [], [], DEADLINE_S)[0]:
            n += write_until_full(slave, sys.maxsize)
        return n
    finally:
        os.close(slave)
        os.close(master)


def fill_line(link):
    """Fills the terminal's buffers while nobody reads its far end: a write
    that finds the line full may find room again once the kernel has handed the
    earlier bytes on, so it goes on until the line holds what such a line holds
    and stays full."""
    target = line_capacity()
    fd = os.open(link, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        tty.setraw(fd)
        written = 0
        given_up = time.monotonic() + DEADLINE_S
        poller = select.poll()
        poller.register(fd, select.POLLOUT)
        while time.monotonic() < given_up:
            took = write_until_full(fd, sys.maxsize)
            written += took
            # Full once it holds what such a line holds and no room came back
            # (or the room it showed took nothing).
            if written >= target and (took == 0 or not poller.poll(ROOM_POLL_MS)):
                break
    finally:
        os.close(fd)


class ChannelCase(unittest.TestCase):
    """A fresh runtime folder, a simulator and (from serve()) a headless program."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zarn-control-")
        self.runtime = os.path.join(self.folder, "run")
        os.mkdir(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, DISPLAY="", WAYLAND_DISPLAY="")
        self.socket_path = os.path.join(self.runtime, "zarn-delay-demo", "control.sock")
        self.board = Board(self.folder)
        self.programs = []
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        for p in self.programs:
            if p.poll() is None:
                p.kill()
            p.wait()
            for f in (p.stdin, p.stdout, p.stderr):
                if f is not None:
                    f.close()
        self.board.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, *args, port=None, stdin=None):
        p = subprocess.Popen([PROGRAM, "--headless", "--port", port or self.board.link, *args],
                             env=self.env, stdin=stdin, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.programs.append(p)
        return p

    def serve(self):
        """A headless program serving the channel, once the start-up is done."""
        p = self.start()

        def accepted():
            self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
            try:
                return self.client()
            except (FileNotFoundError, ConnectionRefusedError):
                return None

        c = wait_for(accepted, "the socket")
        wait_for(lambda: c.reply("get")["error"] == "success", "the start-up")
        return p, c

    def client(self):
        c = Client(self.socket_path)
        self.clients.append(c)
        return c

    def remote(self, *words, stdin=None):
        return subprocess.run([PROGRAM, "--remote", *words], env=self.env, input=stdin,
                              capture_output=True, text=True, timeout=DEADLINE_S)

    def wait_board(self, key, value):
        wait_for(lambda: (self.board.state() or {}).get(key) == value,
                 "the board's %s to be %r (is %r)" % (key, value, (self.board.state() or {}).get(key)))


class HeadlessScript(ChannelCase):
    """Scripts from a file and from stdin: their outcome, status and message."""

    # (script, exit status, stderr pattern, board key, board value, stdout pattern)
    CASES = [
        ("# a demo\n\nset delay1 250\r\nset wet 40\nmute on\n", 0, r"^$", "mute", True, r"^$"),
        ("set wet 40\nget\nstatus\nwait 1\ndrain\nset delay2 200\nget wet\r\n", 0, r"^$",
         "delay2", 9600,
         r"^delay1 375 ms\ndelay2 500 ms\nwet 40 %\nmute off\nsweep off\n\(as sent.*\n"
         r"COM1 .*\nwet 40 %\n\(as sent.*\n$"),
        ("set wet 40\n\n# next is wrong\nset delay1 1200\nset wet 10\n", 1,
         r"^SCRIPT:4: delay1 must be 0 to 1000 ms, got 1200\n$", "wet", 6710886, r"^$"),
        ("sett wet 3\n", 1, r"^SCRIPT:1: unknown command 'sett'\n$", None, None, r"^$"),
        ("set wet 1\0\n", 1, r"^SCRIPT:1: .*NUL", None, None, r"^$"),
        ("set wet 30\n\nset wet " + "1" * 70000 + "\n", 1, r"^SCRIPT:3: a line longer than", "wet",
         5033165, r"^$"),
    ]

    def test_scripts(self):
        for text, status, pattern, key, value, printed in self.CASES:
            for source in ("file", "stdin"):
                with self.subTest(script=text, source=source):
                    if source == "file":
                        path = os.path.join(self.folder, "demo.zarn")
                        with open(path, "w", encoding="utf-8") as f:
                            f.write(text)
                        p = self.start("--script", path, stdin=subprocess.DEVNULL)
                        name = path
                    else:
                        p = self.start("--script", "-", stdin=subprocess.PIPE)
                        name = "stdin"
                    out, err = p.communicate(text.encode() if source == "stdin" else None,
                                             timeout=DEADLINE_S)
                    self.assertEqual(p.returncode, status, err)
                    self.assertRegex(err.decode(), pattern.replace("SCRIPT", name))
                    self.assertRegex(out.decode(), printed)
                    if key is not None:
                        self.wait_board(key, value)

    def test_example_script(self):
        # docs/demo-sequence.zarn, with its waits cut short.
        path = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "demo-sequence.zarn")
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"^wait [0-9]+$", "wait 1", f.read(), flags=re.M)
        p = self.start("--script", "-", stdin=subprocess.PIPE)
        out, err = p.communicate(text.encode(), timeout=DEADLINE_S)
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertTrue(out.startswith(b"delay1 250 ms\ndelay2 500 ms\nwet 25 %\n"), out)
        self.wait_board("delay2", 24000)
        self.wait_board("mute", False)

    def test_port_that_does_not_open(self):
        p = self.start("--script", "-", port="/dev/null", stdin=subprocess.PIPE)
        _, err = p.communicate(b"set wet 40\n", timeout=DEADLINE_S)
        self.assertEqual(p.returncode, 4)
        self.assertRegex(err.decode(), r"^zarn-delay-demo: COM1: .+\n$")

    def test_signal_ends_a_script_that_waits(self):
        p = self.start("--script", "-", stdin=subprocess.PIPE)
        p.stdin.write(b"set wet 70\nwait 3600000\nset wet 10\n")
        p.stdin.close()
        self.wait_board("wet", 11744051)
        p.terminate()
        p.wait(timeout=DEADLINE_S)
        self.assertEqual((p.returncode, p.stderr.read()), (0, b""))
        self.assertEqual(self.board.state()["wet"], 11744051)

    def test_unreadable_script(self):
        p = self.start("--script", os.path.join(self.folder, "missing.zarn"))
        _, err = p.communicate(timeout=DEADLINE_S)
        self.assertEqual(p.returncode, 2)
        self.assertIn("cannot read the script", err.decode())

    def test_stuck_line(self):
        # The board stops reading and its line is full: the final drain says
        # so and the run ends with 5.
        stop(self.board.process)
        fill_line(self.board.link)
        p = self.start("--script", "-", stdin=subprocess.PIPE)
        _, err = p.communicate(b"set wet 40\n", timeout=DEADLINE_S)
        self.assertEqual(p.returncode, 5, err)
        self.assertEqual(err.decode(), "zarn-delay-demo: board not responding: the line has "
                         "taken nothing for 3 s\n")

    def test_signal_drains_and_ends(self):
        for sig, wet, value in ((signal.SIGTERM, 60, 10066330), (signal.SIGINT, 20, 3355443)):
            with self.subTest(signal=sig):
                p, c = self.serve()
                self.assertEqual(c.reply("set wet %d" % wet)["error"], "success")
                p.send_signal(sig)
                _, err = p.communicate(timeout=DEADLINE_S)
                self.assertEqual(p.returncode, 0, err)
                self.wait_board("wet", value)
                self.assertFalse(os.path.exists(self.socket_path), "the socket is removed")


class RemoteClient(ChannelCase):
    def test_commands_and_answers(self):
        self.serve()
        r = self.remote("set", "wet", "40")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.wait_board("wet", 6710886)
        r = self.remote("get")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("wet 40 %\n", r.stdout)
        self.assertIn("as sent to the board", r.stdout)
        r = self.remote("--json", "get", "wet")
        self.assertEqual(json.loads(r.stdout.splitlines()[0])["data"], 40)
        r = self.remote("-", stdin="# from stdin\nset delay1 100\nmute on\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.wait_board("mute", True)
        self.wait_board("delay1", 4800)
        r = self.remote("set", "delay1", "1200")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "zarn-delay-demo: delay1 must be 0 to 1000 ms, got 1200\n")

    def test_no_program(self):
        r = self.remote("get")
        self.assertEqual(r.returncode, 6)
        self.assertEqual(r.stderr, "zarn-delay-demo: no Zarn Delay Demo is running for this "
                         "user (%s)\n" % self.socket_path)


class Security(ChannelCase):
    def test_folder_and_socket_are_the_users_alone(self):
        self.serve()
        folder = os.lstat(os.path.dirname(self.socket_path))
        self.assertEqual((stat.S_IMODE(folder.st_mode), folder.st_uid), (0o700, os.geteuid()))
        sock = os.lstat(self.socket_path)
        self.assertTrue(stat.S_ISSOCK(sock.st_mode))
        self.assertEqual(stat.S_IMODE(sock.st_mode) & 0o077, 0)

    def test_unsafe_folder_refused(self):
        # (what is there before the program, what stderr says)
        folder = os.path.dirname(self.socket_path)
        elsewhere = os.path.join(self.folder, "elsewhere")
        cases = [
            (lambda: os.mkdir(folder, 0o755), "is open to other users"),
            (lambda: (os.mkdir(elsewhere, 0o700), os.symlink(elsewhere, folder)), "is no folder"),
            (lambda: (os.mkdir(folder, 0o700), os.chown(folder, 65534, 65534)),
             "belongs to another user"),
        ]
        for make, why in cases:
            with self.subTest(why=why):
                if why == "belongs to another user" and os.geteuid() != 0:
                    continue
                make()
                p = self.start()
                line = wait_for(lambda: p.stderr.readline(), "the program's line")
                self.assertIn(b"control channel off: ", line)
                self.assertIn(why.encode(), line)
                self.assertFalse(os.path.exists(os.path.join(elsewhere, "control.sock")))
                p.terminate()
                p.wait()
                for path in (folder, elsewhere):
                    if os.path.islink(path) or os.path.isfile(path):
                        os.unlink(path)
                    elif os.path.isdir(path):
                        shutil.rmtree(path)

    def test_peer_of_another_user_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a client as another user")
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("setpriv is not installed")
        p, c = self.serve()
        # Open the way to the socket, as a careless chmod would: the uid check
        # alone must keep the other user out.
        os.chmod(self.folder, 0o755)
        os.chmod(self.runtime, 0o755)
        os.chmod(os.path.dirname(self.socket_path), 0o755)
        os.chmod(self.socket_path, 0o777)
        intruder = (
            "import socket,sys\n"
            "s=socket.socket(socket.AF_UNIX)\n"
            "s.connect(sys.argv[1])\n"
            "try:\n"
            "    s.sendall(b'set wet 77\\n')\n"
            "    s.settimeout(%d)\n"
            "    print(repr(s.recv(100)))\n"
            "except OSError as e:\n"
            "    print('closed', e)\n" % DEADLINE_S)
        r = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                            sys.executable, "-c", intruder, self.socket_path],
                           capture_output=True, text=True, timeout=DEADLINE_S)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Closed unread: the intruder sees the end, a reset, or, when the close
        # came before its write, a broken pipe.
        self.assertIn(r.stdout.strip(), ("b''", "closed [Errno 104] Connection reset by peer",
                                         "closed [Errno 32] Broken pipe"))
        self.assertEqual(c.reply("get wet")["data"], 25)


class Lifetime(ChannelCase):
    def test_stale_socket_reclaimed(self):
        folder = os.path.dirname(self.socket_path)
        os.mkdir(folder, 0o700)
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(self.socket_path)
        stale.close()  # bound, never listened on: connect() is refused
        p, c = self.serve()
        self.assertEqual(c.reply("get wet")["data"], 25)
        # And after a program killed outright.
        p.kill()
        p.wait()
        self.assertTrue(os.path.exists(self.socket_path))
        p, c = self.serve()
        self.assertEqual(c.reply("set wet 30")["error"], "success")

    def test_second_program_runs_without_the_channel(self):
        p, c = self.serve()
        spare = DrainedPty(os.path.join(self.folder, "spare"))
        try:
            second = self.start(port=os.path.join(self.folder, "spare"))
            line = wait_for(lambda: second.stderr.readline(), "the second program's line")
            self.assertEqual(line.decode(), "zarn-delay-demo: control channel off: another Zarn "
                             "Delay Demo serves %s\n" % self.socket_path)
            self.assertIsNone(second.poll())
            second.terminate()
            self.assertEqual(second.wait(timeout=DEADLINE_S), 0)
        finally:
            spare.close()
        # The first one still serves.
        self.assertEqual(c.reply("get wet")["data"], 25)
        self.assertEqual(self.client().reply("get wet")["data"], 25)


class Misbehaving(ChannelCase):
    def test_hundred_clients_at_once(self):
        self.serve()
        clients = [self.client() for _ in range(100)]
        for i, c in enumerate(clients):
            c.send(b'{"command":["get","wet"],"request_id":%d}\n' % i)
        for i, c in enumerate(clients):
            self.assertEqual(c.line(), {"request_id": i, "error": "success", "data": 25})

    def test_connections_leave_no_descriptor_behind(self):
        p, c = self.serve()
        fds = lambda: len(os.listdir("/proc/%d/fd" % p.pid))  # noqa: E731
        before = fds()
        for i in range(300):
            other = Client(self.socket_path)
            try:
                if i % 3 == 0:
                    other.send(b"get\n")  # hung up with a reply unread
                elif i % 3 == 1:
                    other.send(b"wait 100000\n")  # with a wait running
            except (BrokenPipeError, ConnectionResetError):
                # A loaded program that has not seen the earlier hang-ups yet
                # is at its limit of connections and closes this one at once.
                pass
            other.close()
        # Once the program has seen every hang-up, as its next reply shows.
        self.assertEqual(c.reply("get wet")["data"], 25)
        wait_for(lambda: fds() == before, "the descriptors to be back at %d" % before)

    def test_bad_streams(self):
        _, c = self.serve()
        # A 1 MiB line: told why, then dropped; the program serves on.
        big = self.client()
        try:
            big.send(b"set wet " + b"1" * (1024 * 1024))
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertTrue(big.ended())
        self.assertIn(b'"event":"dropped"', big.buffer)
        # NULs: that line is refused, the next one runs.
        nul = self.client()
        nul.send(b"set wet\0 50\nset wet 45\n")
        self.assertNotEqual(nul.line()["error"], "success")
        self.assertEqual(nul.line()["error"], "success")
        # Half a line, then a hang-up: nothing of it runs.
        half = self.client()
        half.send(b"set wet 9")
        half.close()
        self.clients.remove(half)
        self.assertEqual(c.reply("get wet")["data"], 45)

    def test_client_that_never_reads(self):
        _, c = self.serve()
        silent = self.client()
        silent.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        # Replies and the sweep's events pile up for it, never read.
        silent.send(b"observe all\nsweep on\n" + b"status\n" * 20000)
        # Another client meanwhile sees the loop tick: its waits end (a timer
        # of the loop) and the sweep's events keep coming (its tick).
        self.assertEqual(c.reply("observe delay1")["error"], "success")
        for _ in range(50):
            self.assertEqual(c.reply("wait 1")["error"], "success")
        events = 0
        while events < 100:
            m = c.line()
            if m.get("event") == "changed" and m["name"] == "delay1":
                events += 1
        # The silent one is dropped for what it left unread: the program
        # shuts its end, seen here without reading a byte.
        poll = select.poll()
        poll.register(silent.sock, select.POLLRDHUP)
        wait_for(lambda: any(e & (select.POLLRDHUP | select.POLLHUP) for _, e in poll.poll(0)),
                 "the silent client to be dropped")


def main():
    global PROGRAM, SIMULATOR
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    PROGRAM, SIMULATOR = sys.argv[1], sys.argv[2]
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
