#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The far end of the COM ports for the Windows tests run under Wine.

For every port number it holds a Linux pseudo-terminal: Wine maps COM<n> to
DIR/com<n>, a symbolic link to the pty's slave side, and this process keeps
the master side. It records what the program writes, sends what a test asks
for, and reports or changes the slave's line settings. Tests talk to it over
TCP on 127.0.0.1, one text line per request and one per reply:

  PORTS                   -> OK <port numbers>
  RESET                   -> OK   every port present, fresh line, queues empty
  PRESENT [n ...]         -> OK   only these ports open; the other links
                                  point at a directory
  TX n HEX                -> OK   the bytes go into COM<n>'s receive queue
  RX n MIN TIMEOUT_MS     -> OK HEX   what COM<n> sent so far, once MIN bytes
                                      came or the time-out passed
  LINE n                  -> OK key=value ...   the slave's termios
  SETLINE n key=value ... -> OK   keys: speed cstopb crtscts ixon ixoff
  STALL n 0|1             -> OK   stop or resume reading COM<n>'s output
  PACE n CHUNK MS         -> OK   read COM<n>'s output CHUNK bytes every MS
                                  (a slow line); PACE n 0 0 reads at once again
  HANGUP n                -> OK   close the master: the line is gone
  QUIT                    -> OK   and exit

Replies to bad requests start with ERR. The address goes to DIR/board.addr
once every port is ready.
"""

import argparse
import errno
import os
import pty
import selectors
import signal
import socket
import sys
import termios
import time

# A pty keeps what it is sent until the slave side reads it; a 50 ms pause
# with nothing new means the program has finished one burst.
QUIET_S = 0.05
# Longest a TX may wait for room in a slave's receive queue.
TX_TIMEOUT_S = 5.0
READ_CHUNK = 65536
START_SPEED = termios.B9600

SPEEDS = {
    int(name[1:]): getattr(termios, name)
    for name in dir(termios)
    if name.startswith("B") and name[1:].isdigit()
}
SPEED_NAMES = {v: k for k, v in SPEEDS.items()}

# termios flags the tests read or set: key -> (termios list index, bit).
FLAGS = {
    "cstopb": (2, termios.CSTOPB),
    "parenb": (2, termios.PARENB),
    "parodd": (2, termios.PARODD),
    "crtscts": (2, termios.CRTSCTS),
    "clocal": (2, termios.CLOCAL),
    "ixon": (0, termios.IXON),
    "ixoff": (0, termios.IXOFF),
    "icrnl": (0, termios.ICRNL),
    "istrip": (0, termios.ISTRIP),
    "opost": (1, termios.OPOST),
    "icanon": (3, termios.ICANON),
    "echo": (3, termios.ECHO),
    "isig": (3, termios.ISIG),
}
CSIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


class RequestError(Exception):
    pass


class Port:
    def __init__(self, number, directory):
        self.number = number
        self.link = os.path.join(directory, "com%d" % number)
        self.absent = os.path.join(directory, "absent")
        self.master = -1
        self.slave = -1
        self.rx = bytearray()
        self.stalled = False
        self.pace = (0, 0.0)  # bytes, seconds: 0 reads everything at once
        self.next_read = 0.0
        self.open_pty()

    def open_pty(self):
        self.close_pty()
        self.master, self.slave = pty.openpty()
        os.set_blocking(self.master, False)
        self.slave_path = os.ttyname(self.slave)
        attrs = termios.tcgetattr(self.slave)
        attrs[4] = attrs[5] = START_SPEED
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.start_attrs = termios.tcgetattr(self.slave)
        self.rx.clear()
        self.stalled = False
        self.pace = (0, 0.0)
        self.was_paced = False

    def close_pty(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1

    def hung_up(self):
        return self.master < 0

    def set_present(self, present):
        # Wine opens an empty stand-in device when a COM port's path does not
        # exist, so an absent port points at a directory, which it refuses.
        try:
            os.unlink(self.link)
        except FileNotFoundError:
            pass
        os.symlink(self.slave_path if present else self.absent, self.link)

    def remove_link(self):
        try:
            os.unlink(self.link)
        except FileNotFoundError:
            pass

    def reset(self):
        # A pty that was kept full and read slowly is replaced: after a flush
        # and a drain it still did not stall as a fresh one does (a write to it
        # with its reader stopped gave up, and the next ones went through).
        if self.hung_up() or self.was_paced:
            self.open_pty()
        termios.tcsetattr(self.slave, termios.TCSANOW, self.start_attrs)
        termios.tcflush(self.slave, termios.TCIOFLUSH)
        self.drain()
        self.rx.clear()
        self.stalled = False
        self.pace = (0, 0.0)
        self.set_present(True)

    def drain(self):
        """Moves whatever the slave side wrote into rx; False once hung up."""
        if self.hung_up():
            return False
        chunk, period = self.pace
        while True:
            if chunk and time.monotonic() < self.next_read:
                return True
            try:
                data = os.read(self.master, chunk or READ_CHUNK)
            except BlockingIOError:
                return True
            except OSError as e:
                if e.errno == errno.EIO:  # no slave open right now
                    return True
                raise
            if not data:
                return True
            self.rx += data
            if chunk:
                self.next_read = time.monotonic() + period

    def send(self, data):
        if self.hung_up():
            raise RequestError("port %d is hung up" % self.number)
        deadline = time.monotonic() + TX_TIMEOUT_S
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.master, view)
                view = view[n:]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise RequestError("COM%d took only %d of %d bytes"
                                       % (self.number, len(data) - len(view), len(data)))
                time.sleep(0.005)

    def line(self):
        attrs = termios.tcgetattr(self.slave)
        fields = ["speed=%d" % SPEED_NAMES.get(attrs[5], -1),
                  "csize=%d" % CSIZES[attrs[2] & termios.CSIZE]]
        for key, (index, bit) in FLAGS.items():
            fields.append("%s=%d" % (key, 1 if attrs[index] & bit else 0))
        return " ".join(fields)

    def set_line(self, settings):
        attrs = termios.tcgetattr(self.slave)
        for item in settings:
            key, _, value = item.partition("=")
            if key == "speed":
                if int(value) not in SPEEDS:
                    raise RequestError("no speed %s" % value)
                attrs[4] = attrs[5] = SPEEDS[int(value)]
            elif key in FLAGS:
                index, bit = FLAGS[key]
                attrs[index] = attrs[index] | bit if value == "1" else attrs[index] & ~bit
            else:
                raise RequestError("unknown setting %s" % key)
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)


class Board:
    def __init__(self, directory, numbers):
        self.ports = {n: Port(n, directory) for n in numbers}
        for p in self.ports.values():
            p.set_present(True)
        self.selector = selectors.DefaultSelector()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.setblocking(False)
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        self.buffers = {}
        self.running = True

    def address(self):
        host, port = self.listener.getsockname()
        return "%s:%d" % (host, port)

    def port(self, text):
        try:
            return self.ports[int(text)]
        except (ValueError, KeyError):
            raise RequestError("no port %s" % text) from None

    def pump(self, seconds):
        """Drains the masters for up to this long, or once when 0."""
        end = time.monotonic() + seconds
        while True:
            for p in self.ports.values():
                if not p.stalled:
                    p.drain()
            left = end - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(left, 0.005))

    def receive(self, port, minimum, timeout_s):
        deadline = time.monotonic() + timeout_s
        while len(port.rx) < minimum and time.monotonic() < deadline:
            self.pump(0.005)
        # Then until nothing new comes for QUIET_S, still within the time-out.
        seen = -1
        while seen != len(port.rx) and time.monotonic() < deadline:
            seen = len(port.rx)
            self.pump(QUIET_S)
        data = bytes(port.rx)
        port.rx.clear()
        return data

    def handle(self, line):
        words = line.split()
        if not words:
            raise RequestError("empty request")
        cmd, args = words[0].upper(), words[1:]
        if cmd == "PORTS":
            return " ".join(str(n) for n in sorted(self.ports))
        if cmd == "RESET":
            for p in self.ports.values():
                p.reset()
            return ""
        if cmd == "PRESENT":
            wanted = {self.port(a).number for a in args}
            for n, p in self.ports.items():
                p.set_present(n in wanted)
            return ""
        if cmd == "TX" and len(args) in (1, 2):
            self.port(args[0]).send(bytes.fromhex(args[1] if len(args) == 2 else ""))
            return ""
        if cmd == "RX" and len(args) == 3:
            return self.receive(self.port(args[0]), int(args[1]), int(args[2]) / 1000.0).hex()
        if cmd == "LINE" and len(args) == 1:
            return self.port(args[0]).line()
        if cmd == "SETLINE" and len(args) >= 1:
            self.port(args[0]).set_line(args[1:])
            return ""
        if cmd == "STALL" and len(args) == 2:
            self.port(args[0]).stalled = args[1] == "1"
            return ""
        if cmd == "PACE" and len(args) == 3:
            port = self.port(args[0])
            port.pace = (int(args[1]), int(args[2]) / 1000.0)
            port.was_paced = port.was_paced or port.pace[0] > 0
            return ""
        if cmd == "HANGUP" and len(args) == 1:
            p = self.port(args[0])
            os.close(p.master)
            p.master = -1
            return ""
        if cmd == "QUIT":
            self.running = False
            return ""
        raise RequestError("bad request: %s" % line)

    def serve(self, lifetime_s):
        end = time.monotonic() + lifetime_s
        parent = os.getppid()
        # Ends with the script that started it, even one killed outright.
        while self.running and time.monotonic() < end and os.getppid() == parent:
            for key, _ in self.selector.select(timeout=0.01):
                if key.fileobj is self.listener:
                    conn, _ = self.listener.accept()
                    conn.setblocking(True)
                    self.selector.register(conn, selectors.EVENT_READ, None)
                    self.buffers[conn] = b""
                else:
                    self.serve_client(key.fileobj)
            self.pump(0)
        for p in self.ports.values():
            p.remove_link()
            p.close_pty()

    def serve_client(self, conn):
        try:
            data = conn.recv(READ_CHUNK)
        except OSError:
            data = b""
        if not data:
            self.selector.unregister(conn)
            del self.buffers[conn]
            conn.close()
            return
        self.buffers[conn] += data
        while b"\n" in self.buffers[conn]:
            line, _, rest = self.buffers[conn].partition(b"\n")
            self.buffers[conn] = rest
            try:
                reply = "OK " + self.handle(line.decode("ascii", "replace").strip())
            except (RequestError, ValueError, OSError, termios.error) as e:
                reply = "ERR %s" % e
            conn.sendall(reply.rstrip().encode("ascii") + b"\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="where the com<n> links and board.addr go")
    parser.add_argument("--ports", required=True, help="comma-separated port numbers, e.g. 1,2,12")
    parser.add_argument("--lifetime", type=float, default=900.0,
                        help="exit after this many seconds at the latest (default 900)")
    args = parser.parse_args()
    numbers = sorted({int(n) for n in args.ports.split(",") if n})
    os.makedirs(os.path.join(args.dir, "absent"), exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    board = Board(args.dir, numbers)
    address_file = os.path.join(args.dir, "board.addr")
    with open(address_file + ".tmp", "w") as f:
        f.write(board.address() + "\n")
    os.replace(address_file + ".tmp", address_file)
    try:
        board.serve(args.lifetime)
    finally:
        for p in board.ports.values():
            try:
                p.remove_link()
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
