#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Drives zarn-delay-demo as a user would (xdotool clicks and keys, the window
read through the accessibility tree) and checks what reaches the board.

  scenario.py reference RIG   on the host, a pseudo-terminal as COM1: the bytes
                              of start-up, Mute, Unmute, Reset and the sweep
  scenario.py guest RIG       in the VM: the same on the real UART (COM1) and
                              the USB adapter (COM5), then the lost adapter, the
                              stuck line, the close, the lock; a MIDI controller
                              on the ALSA sequencer (a virtual raw MIDI card)

RIG is the folder shared with the host: the board simulators' recordings and
state files, the requests to the host (req/NAME, answered in ack/NAME), and
the results (results.json, one line per check on standard output).
"""
import ctypes
import fcntl
import json
import os
import re
import signal
import struct
import subprocess
import sys
import termios
import time

import pyatspi

WAIT = 30.0  # the longest any single condition is waited for (TCG is slow)
SHOWN_MS_TOLERANCE = 0.05 + 1e-9  # a delay shown in ms with one decimal
SWEEP_UPDATE = 48  # bytes of one sweep update (two delay blocks and the wet level)
QUEUE_BOUND = 96  # what the program lets into the kernel's output queue
LINE_BYTES_PER_S = 11520  # 115200 baud 8N1, as the simulator paces it

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
mode, rig = sys.argv[1], sys.argv[2]
program = os.environ.get("ZARN_PROGRAM", os.path.join(root, "build/app/zarn-delay-demo"))
results = {"checks": [], "figures": {}}


def now():
    return time.monotonic()


def log(text):
    print(f"[{now():9.3f}] {text}", flush=True)


def check(name, ok, detail=""):
    results["checks"].append({"name": name, "ok": bool(ok), "detail": detail})
    print(f"{'PASS' if ok else 'FAIL'} {name}{': ' + detail if detail else ''}", flush=True)
    return ok


def figure(name, value):
    results["figures"][name] = value
    log(f"figure {name} = {value}")


def save():
    with open(os.path.join(rig, f"results-{mode}.json"), "w") as f:
        json.dump(results, f, indent=1)


def wait_for(cond, timeout=WAIT, step=0.05):
    end = now() + timeout
    while True:
        v = cond()
        if v or now() > end:
            return v
        time.sleep(step)


# --- the host's side: requests answered through the shared folder -----------
def ask_host(what, timeout=WAIT):
    if mode != "guest":
        raise RuntimeError("no host to ask")
    ack = os.path.join(rig, "ack", what)
    if os.path.exists(ack):
        os.unlink(ack)
    with open(os.path.join(rig, "req", what + ".tmp"), "w") as f:
        f.write(str(now()))
    os.rename(os.path.join(rig, "req", what + ".tmp"), os.path.join(rig, "req", what))
    if not wait_for(lambda: os.path.exists(ack), timeout, 0.02):
        raise RuntimeError(f"the host did not answer '{what}'")
    with open(ack) as f:
        return f.read().strip()


# --- what the board simulator received ---------------------------------------
def recording(port):
    """All bytes the simulator of COMport received so far."""
    try:
        with open(os.path.join(rig, f"com{port}.zrec"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return b""
    if len(data) < 20:
        return b""
    out, i = [], 20
    while i + 12 <= len(data):
        n = struct.unpack_from("<I", data, i + 8)[0]
        if i + 12 + n > len(data):
            break
        out.append(data[i + 12:i + 12 + n])
        i += 12 + n
    return b"".join(out)


def board_state(port):
    try:
        with open(os.path.join(rig, f"com{port}.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def settle(port, at_least=0, quiet=0.5, timeout=WAIT):
    """Waits until the simulator has at least `at_least` bytes and then nothing
    new for `quiet` seconds; returns the byte count."""
    end = now() + timeout
    last, since = -1, now()
    while now() < end:
        n = len(recording(port))
        if n != last:
            last, since = n, now()
        elif n >= at_least and now() - since >= quiet:
            return n
        time.sleep(0.05)
    return last


# --- the window, through the accessibility tree --------------------------------
class Window:
    def __init__(self, port_dir, name, args=(), env=None):
        self.name = name
        env = dict(os.environ, ZARN_PORT_DIR=port_dir, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb", **(env or {}))
        self.err = open(os.path.join(rig, f"program-{mode}-{name}.log"), "w")
        self.proc = subprocess.Popen([program, *args], env=env, stdout=self.err,
                                     stderr=self.err)
        self.app = None

    def find_app(self):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == self.proc.pid:
                    return a
            except Exception:
                pass
        return None

    def frames(self):
        app = self.app or self.find_app()
        self.app = app
        if app is None:
            return []
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def frame(self, title):
        """The shown top-level window called `title` (a closed dialog may stay
        in the tree, hidden)."""
        for f in self.frames():
            try:
                if f is not None and f.name == title and \
                        f.getState().contains(pyatspi.STATE_SHOWING):
                    return f
            except Exception:
                pass
        return None

    def main(self):
        return self.frame("Zarn Delay Demo")

    def children(self, role=None):
        f = self.main()
        if f is None:
            return []
        out = []
        for i in range(f.childCount):
            c = f.getChildAtIndex(i)
            if role is None or c.getRoleName() == role:
                out.append(c)
        return out

    def status(self):
        """The status line, as a screen reader reads it: the window's status bar."""
        try:
            bars = self.children("status bar")
            return bars[0].name if bars else None
        except Exception:
            return None

    def status_detail(self):
        """The status line's tooltip, as a screen reader reads it: its description."""
        try:
            bars = self.children("status bar")
            return bars[0].description if bars else None
        except Exception:
            return None

    def button(self, caption):
        for b in self.children("push button"):
            if b.name == caption:
                return b
        return None

    def click(self, caption):
        b = wait_for(lambda: self.button(caption), 10)
        if b is None:
            raise RuntimeError(f"{self.name}: no button '{caption}'")
        x, y, w, h = b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        # From the corner, so that --sync sees the pointer move even onto the
        # button it already rests on (Mute, then Unmute).
        subprocess.run(["xdotool", "mousemove", "0", "0", "mousemove", "--sync", str(x + w // 2),
                        str(y + h // 2), "click", "1"], check=True, timeout=10)

    def answer_dialog(self):
        """Waits for the port dialog and presses OK (Return)."""
        if not wait_for(lambda: self.frame("Select COM Port"), WAIT, 0.1):
            raise RuntimeError(f"{self.name}: no port dialog")
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                              str(self.proc.pid), "--name", "Select COM Port"], capture_output=True, text=True,
                             timeout=WAIT).stdout.split()
        subprocess.run(["xdotool", "windowfocus", "--sync", wid[-1], "key", "Return"],
                       check=True, timeout=10)
        if not wait_for(lambda: self.frame("Select COM Port") is None and self.main(), WAIT):
            raise RuntimeError(f"{self.name}: the dialog did not close")

    def wait_status(self, pattern, timeout=WAIT):
        rx = re.compile(pattern)
        return wait_for(lambda: (lambda s: s if s and rx.search(s) else None)(self.status()),
                        timeout, 0.03)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def cpu_share(self, seconds=2.0):
        c0, t0 = self.cpu_seconds(), now()
        time.sleep(seconds)
        return (self.cpu_seconds() - c0) / (now() - t0)

    def close(self, window=None):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        if window is not None:
            send_delete_window(window)
            return
        send_delete_window(self.window_id())

    def window_id(self):
        return int(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                   str(self.proc.pid), "--name", "Zarn Delay Demo"],
                                  capture_output=True, text=True, timeout=10).stdout.split()[0])

    def gone(self, timeout):
        try:
            self.proc.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


libx11 = ctypes.CDLL("libX11.so.6")


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(window):
    x = libx11
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


# --- the guest's kernel ------------------------------------------------------------
def outq(device):
    """Bytes in the kernel's output queue of `device`, read on an fd of our own
    (root passes the program's exclusive flag; we take no lock)."""
    fd = os.open(device, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCOUTQ, b"\0" * 4))[0]
    finally:
        os.close(fd)


def uart_tx(line=1):
    with open("/proc/tty/driver/serial") as f:
        for row in f:
            if row.startswith(f"{line}:"):
                m = re.search(r"tx:(\d+)", row)
                return int(m.group(1)) if m else 0
    return 0


# --- the byte streams -----------------------------------------------------------
def byte_phases(win, port, reference):
    """Start-up, Mute, Unmute, Reset, sweep: each phase's bytes, compared with the
    pseudo-terminal's when there is a reference."""
    phases = {}
    start = len(recording(port))
    win.answer_dialog()

    def take(name, expect):
        nonlocal start
        n = settle(port, at_least=start + expect)
        phases[name] = recording(port)[start:n]
        start = n

    take("startup", len(reference.get("startup", b"")) if reference else 1)
    win.click("Mute")
    take("mute", len(reference.get("mute", b"")) if reference else 1)
    win.click("Unmute")
    take("unmute", len(reference.get("unmute", b"")) if reference else 1)
    win.click("Reset")
    take("reset", len(reference.get("reset", b"")) if reference else 1)
    win.click("Move It !")
    # Reference: about 3 s of sweep; the guest stops sooner and compares a prefix.
    want = 300 if reference is None else 120
    wait_for(lambda: len(recording(port)) - start >= want * SWEEP_UPDATE, 60)
    win.click("Stop")
    take("sweep", 0)
    return phases


def compare_phases(label, got, ref):
    for name in ("startup", "mute", "unmute", "reset"):
        a, b = got.get(name, b""), ref[name]
        same = a == b
        at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        check(f"{label}: {name} bytes as on a pty", same and len(a) > 0,
              f"{len(a)} bytes" + ("" if same else f" vs {len(b)} on the pty, first difference "
                                   f"at byte {at}"))
    a, b = got.get("sweep", b""), ref["sweep"]
    n = min(len(a), len(b))
    check(f"{label}: sweep bytes as on a pty", n >= 50 * SWEEP_UPDATE and a[:n] == b[:n],
          f"{len(a)} bytes ({len(a) // SWEEP_UPDATE} updates), the pty's first {n} bytes equal"
          if a[:n] == b[:n] else "differs from the pty's sweep")


# --- the scenarios ------------------------------------------------------------------
def ports_dir(name, links):
    # The guest's /tmp is its own; on the host the rig's folder is removed after.
    d = os.path.join("/tmp" if mode == "guest" else rig, "ports-" + name)
    os.makedirs(d, exist_ok=True)
    for com, dev in links.items():
        p = os.path.join(d, f"com{com}")
        if os.path.lexists(p):
            os.unlink(p)
        os.symlink(dev, p)
    return d


def reference_run():
    d = ports_dir("ref", {1: os.path.join(rig, "host-com1")})
    win = Window(d, "reference")
    try:
        phases = byte_phases(win, 1, None)
    finally:
        win.kill()
    for name, data in phases.items():
        with open(os.path.join(rig, f"ref-{name}.bin"), "wb") as f:
            f.write(data)
    ok = all(len(v) > 0 for v in phases.values())
    check("reference: the pty's streams recorded", ok,
          ", ".join(f"{k} {len(v)}" for k, v in phases.items()))


def load_reference():
    ref = {}
    for name in ("startup", "mute", "unmute", "reset", "sweep"):
        with open(os.path.join(rig, f"ref-{name}.bin"), "rb") as f:
            ref[name] = f.read()
    return ref


def usb_run(ref):
    d = ports_dir("usb", {5: "/dev/ttyUSB0"})
    win = Window(d, "usb")
    try:
        compare_phases("USB adapter (ftdi_sio)", byte_phases(win, 5, ref), ref)
        idle = win.cpu_share()
        figure("usb_idle_cpu_share", round(idle, 4))

        # Pull the adapter mid-sweep.
        win.click("Move It !")
        wait_for(lambda: (board_state(5) or {}).get("delay1", 0) > 130, WAIT)
        ask_host("unplug")
        t_gone = wait_for(lambda: now() if not os.path.exists("/dev/ttyUSB0") else None, WAIT,
                          0.01)
        lost = win.wait_status(r"^COM5 was lost", 5)
        t_lost = now()
        dt = t_lost - t_gone if t_gone else None
        check("USB unplug: the status says the port was lost within 1 s",
              lost and dt is not None and dt <= 1.0,
              f"'{lost}' {dt:.3f} s after /dev/ttyUSB0 went away" if dt else f"'{win.status()}'")
        figure("usb_unplug_to_status_s", round(dt, 3) if dt else None)
        lost_cpu = win.cpu_share()
        figure("usb_lost_cpu_share", round(lost_cpu, 4))
        check("USB unplug: the program goes quiet", lost_cpu <= max(2 * idle, idle + 0.05),
              f"{lost_cpu * 100:.1f} % of a core while lost, {idle * 100:.1f} % idle connected")
        t0 = now()
        win.click("Mute")
        muted = wait_for(lambda: win.button("Unmute"), 5, 0.02)
        check("USB unplug: the window stays responsive", muted,
              f"Mute -> 'Unmute' in {now() - t0:.3f} s")
        win.click("Stop")
        before = board_state(5) or {}

        # Plug it back in; Reset reconnects and sets the board up.
        ask_host("plug")
        wait_for(lambda: os.path.exists("/dev/ttyUSB0"), WAIT, 0.05)
        win.click("Reset")
        win.answer_dialog()
        st = win.wait_status(r"^(COM5 \u00b7|board: )", 10)
        m = re.search(r"board: ([\d.]+) ms / ([\d.]+) ms", win.status() or "")
        n = settle(5, quiet=1.0)
        s = board_state(5) or {}
        # The unplug may cut the frame in flight; the board sees that once the
        # next one begins. Any fault must lie in what came before the replug.
        cut = [e for e in s.get("errors", []) if e.get("offset", 0) < before.get("bytes", 0)]
        ok = (s.get("mute") is True and s.get("wet") == 4194304 and
              s.get("codec_runs", 0) == before.get("codec_runs", 0) + 2 and
              len(s.get("program", [])) == 21 and len(cut) == s.get("error_count") and
              s.get("delay1", 0) + s.get("delay2", 0) == 255)
        if m:
            # One decimal shown: off by half a tenth at most (60 samples,
            # 1.25 ms, reads 1.2), and a hair more in floats.
            ok = ok and abs(s["delay1"] / 48 - float(m.group(1))) <= SHOWN_MS_TOLERANCE and \
                abs(s["delay2"] / 48 - float(m.group(2))) <= SHOWN_MS_TOLERANCE
        check("USB replug: Reset reconnects, the board holds the window's state",
              st and ok,
              f"status '{win.status()}', board delay {s.get('delay1')}/{s.get('delay2')} "
              f"wet {s.get('wet')} mute {s.get('mute')} codec runs {s.get('codec_runs')} "
              f"faults {s.get('error_count')} ({len(cut)} in the frame the unplug cut), {n} bytes")
        win.click("Unmute")
        settle(5)
        wid = win.window_id()
        t0 = now()
        win.close(wid)
        if win.gone(10):
            figure("usb_close_on_moving_line_s", round(now() - t0, 3))
    finally:
        win.kill()


def uart_run(ref):
    dev = "/dev/ttyS1"
    d = ports_dir("uart", {1: dev})
    win = Window(d, "uart")
    try:
        compare_phases("UART (8250)", byte_phases(win, 1, ref), ref)

        # The stuck line: the simulator stops reading for 10 s mid-sweep.
        win.click("Move It !")
        wait_for(lambda: (board_state(1) or {}).get("delay1", 0) > 130, WAIT)
        ask_host("stop-com1")
        t_stop = now()
        worst, samples, t_nr = 0, 0, None
        while now() - t_stop < 10.0:
            q = outq(dev)
            worst, samples = max(worst, q), samples + 1
            if t_nr is None and "Board not responding" in (win.status() or ""):
                t_nr = now() - t_stop
            time.sleep(0.02)
        figure("uart_stuck_outq_max_bytes", worst)
        figure("uart_stuck_outq_samples", samples)
        check(f"UART stuck: the kernel queue stays within {QUEUE_BOUND} bytes", worst <= QUEUE_BOUND,
              f"TIOCOUTQ at most {worst} bytes over {samples} reads in 10 s")
        check("UART stuck: the status says 'Board not responding'", t_nr is not None,
              f"after {t_nr:.2f} s" if t_nr is not None else f"'{win.status()}'")
        win.click("Stop")
        time.sleep(0.5)
        tx = uart_tx(1)
        cont = ask_host("cont-com1").split()
        figure("uart_tx_at_cont", tx)
        figure("host_received_at_cont", int(cont[1]))
        n = settle(1, quiet=1.5, timeout=60)
        s = board_state(1) or {}
        m = re.search(r"board: ([\d.]+) ms / ([\d.]+) ms", win.status() or "")
        ok = s.get("error_count") == 0 and s.get("delay1", 0) + s.get("delay2", 0) == 255
        if m:
            ok = ok and abs(s["delay1"] / 48 - float(m.group(1))) <= SHOWN_MS_TOLERANCE
        check("UART stuck: reads again -> no cut frame, the board holds the window's state", ok,
              f"status '{win.status()}', board {s.get('delay1')}/{s.get('delay2')}, "
              f"{s.get('error_count')} stream faults, {n} bytes")

        # Closing the window on a stuck line.
        win.click("Move It !")
        time.sleep(1.0)
        ask_host("stop-com1")
        win.wait_status("Board not responding", 10)
        wid = win.window_id()
        # What the close has to drop: the kernel's queue (the UART's FIFO is
        # not counted in it).
        figure("uart_stuck_close_outq_bytes", outq(dev))
        t0 = now()
        win.close(wid)
        ended = win.gone(10)
        dt = now() - t0
        figure("uart_close_on_stuck_line_s", round(dt, 3))
        check("UART stuck: closing the window ends the process within 1 s", ended and dt <= 1.0,
              f"{dt:.3f} s")
        t0 = now()
        nxt = Window(d, "uart-after-close")
        try:
            nxt.answer_dialog()
            st = nxt.wait_status(r"^(COM1 \u00b7|Board not responding)", 10)
            check("UART: a program started right after it opens the port",
                  st is not None and st.startswith("COM1 \u00b7"), f"'{nxt.status()}'")
            ask_host("cont-com1")
            settle(1, quiet=1.0)
            # Whether the stuck close left the board a cut frame, which the
            # next program's start-up then shows as a fault.
            s = board_state(1) or {}
            figure("uart_stuck_close_faults", s.get("error_count"))
            figure("uart_stuck_close_fault_messages",
                   [e.get("message") for e in s.get("errors", [])][-3:])

            # A second program is refused; SIGKILL frees the port.
            second = Window(d, "uart-second")
            try:
                second.answer_dialog()
                st = second.wait_status(r"^COM1 ", 10)
                check("UART: a second program is refused the open port", st and "in use" in st,
                      f"'{st}'")
                nxt.proc.send_signal(signal.SIGKILL)
                t0 = now()
                nxt.gone(10)
                figure("uart_sigkill_exit_s", round(now() - t0, 3))
                second.click("Reset")
                second.answer_dialog()
                st = second.wait_status(r"^COM1 \u00b7", 10)
                check("UART: after SIGKILL of the holder, Reset opens the port", st,
                      f"'{second.status()}'")
            finally:
                second.kill()
        finally:
            nxt.kill()
    finally:
        win.kill()


# --- MIDI: the ALSA sequencer in the guest ---------------------------------------
MIDI_CARD = "hw:0,0"  # snd-virmidi's first device; its client is "Virtual Raw MIDI 0-0"
MIDI_CLIENT = "Virtual Raw MIDI 0-0"


def amidi(hex_bytes):
    """A controller plays: bytes into the card, out of its sequencer client."""
    subprocess.run(["amidi", "-p", MIDI_CARD, "-S", hex_bytes], check=True, timeout=WAIT,
                   capture_output=True)


def remote(*words, env=None):
    r = subprocess.run([program, "--remote", *map(str, words)], capture_output=True, text=True,
                       timeout=WAIT, env=env)
    return r.returncode, r.stdout.strip()


def midi_connected():
    """Whether the program's client is connected to the card both ways (aconnect -l)."""
    out = subprocess.run(["aconnect", "-l"], capture_output=True, text=True, timeout=10).stdout
    blocks = re.split(r"^client ", out, flags=re.M)
    card = next((b for b in blocks if f"'{MIDI_CLIENT}'" in b), "")
    ours = next((b for b in blocks if "'Zarn Delay Demo'" in b), "")
    num = re.match(r"(\d+):", card)
    return bool(num and ours.count(f"{num.group(1)}:0") >= 2)


class SeqDump:
    """aseqdump on the program's output port: what a controller's LEDs and
    motorised faders are told. Its subscription is one more controller
    connecting, so every bound value comes first."""

    def __init__(self):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "aseqdump", "-p", "Zarn Delay Demo:1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.text = ""

    def ccs(self):
        """(channel 1-16, controller, value) of every control change so far."""
        try:
            self.text += self.proc.stdout.read() or ""
        except (BlockingIOError, TypeError):
            pass
        return [(int(c) + 1, int(n), int(v)) for c, n, v in
                re.findall(r"Control change\s+(\d+), controller (\d+), value (\d+)", self.text)]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def midi_tests():
    """The ALSA port's own tests, which need a sequencer: here is one."""
    binary = os.path.join(os.environ.get("ZARN_BUILD", os.path.dirname(os.path.dirname(program))),
                          "tests/midi/zarn_midi_alsa_tests")
    t0 = now()
    r = subprocess.run([binary, "--gtest_filter=MidiPortAlsaVirmidi.*"], capture_output=True,
                       text=True, timeout=120, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    with open(os.path.join(rig, "midi-alsa-tests.log"), "w") as f:
        f.write(r.stdout + r.stderr)
    passed = re.search(r"\[  PASSED  \] (\d+) test", r.stdout)
    check("ALSA port tests on the guest's sequencer",
          r.returncode == 0 and passed and "[  SKIPPED ]" not in r.stdout,
          f"{passed.group(1) if passed else 0} passed in {now() - t0:.1f} s, none skipped "
          "(midi-alsa-tests.log)")


def midi_run(ref):
    """The program on the UART with a controller on the ALSA sequencer: CCs
    sent with amidi move the board as the window's own moves do; the feedback
    read with aseqdump."""
    cfg = "/tmp/midi-config"
    os.makedirs(os.path.join(cfg, "zarn-delay-demo"), exist_ok=True)
    # Pickup off: every value runs, as with a motorised fader (pickup has its tests).
    with open(os.path.join(cfg, "zarn-delay-demo", "settings.json"), "w") as f:
        json.dump({"midi": {"pickup": False}}, f)
    env = {"XDG_CONFIG_HOME": cfg}
    r = subprocess.run([program, "--midi", "list"], capture_output=True, text=True, timeout=WAIT)
    check("MIDI: --midi list names the card's four clients", r.returncode == 0 and
          all(f"Virtual Raw MIDI 0-{i}" in r.stdout for i in range(4)) and
          "Zarn Delay Demo" not in r.stdout,
          f"exit {r.returncode}: {r.stdout.strip().splitlines()[:1]}, {len(r.stdout.splitlines())} lines")
    d = ports_dir("midi", {1: "/dev/ttyS1"})
    win = Window(d, "midi", ["--midi", f"{MIDI_CLIENT}:0"], env)
    dump = None
    try:
        start = len(recording(1))
        win.answer_dialog()
        n = settle(1, at_least=start + len(ref["startup"]))
        got = recording(1)[start:n]
        check("MIDI: start-up bytes with --midi as on a pty", got == ref["startup"],
              f"{len(got)} bytes vs {len(ref['startup'])}")
        t0 = now()
        ok = wait_for(midi_connected, WAIT, 0.2)
        check("MIDI: --midi connects the card both ways", ok,
              f"after {now() - t0:.2f} s" if ok else "aconnect -l shows no connection")

        rx = re.compile(r"MIDI: ready as \d+:0 \(Zarn Delay Demo\); connected to "
                        r"Virtual Raw MIDI 0-0 \(\d+:0\)\.$")
        note = wait_for(lambda: rx.search(win.status_detail() or ""), WAIT, 0.1)
        check("MIDI: the status line's tooltip names the connection", note,
              repr((win.status_detail() or "").splitlines()[-1:]))

        dump = SeqDump()
        rx = re.compile(r"; connected to Virtual Raw MIDI 0-0 \(\d+:0\), aseqdump \(\d+:0, "
                        r"feedback only\)\.$")
        note = wait_for(lambda: rx.search(win.status_detail() or ""), WAIT, 0.1)
        check("MIDI: the tooltip follows a reader that connects by itself", note,
              repr((win.status_detail() or "").splitlines()[-1:]))
        everything = wait_for(lambda: {16, 48, 17, 49, 18, 20, 21} <=
                              {n for c, n, v in dump.ccs() if c == 1}, WAIT, 0.1)
        check("MIDI: a reader that connects gets every bound value", everything,
              f"{len(dump.ccs())} CCs: " + " ".join(f"{n}={v}" for c, n, v in dump.ccs()))
        seen = len(dump.ccs())

        # Delay 1 from the knob (CC 16/48: 64*128+5 of 16383 = 500 ms), then the
        # same move from the channel, from the same start.
        _, before = remote("get", "delay1")
        was = re.search(r"delay1 (\d+)", before)
        start = len(recording(1))
        amidi("B0 10 40 B0 30 05")
        moved = wait_for(lambda: re.search(r"delay1 500 ms", remote("get", "delay1")[1]), WAIT, 0.1)
        n = settle(1, at_least=start + 1)
        by_midi = recording(1)[start:n]
        # The half second of quiet settle waited for is many 40 ms feedback intervals.
        echoed = [x for x in dump.ccs()[seen:] if x[1] in (16, 48)]
        check("MIDI: the knob's own move is not echoed to it", moved and not echoed,
              f"CC 16/48 sent back: {echoed}")
        remote("set", "delay1", was.group(1) if was else 0)
        start = settle(1)
        remote("set", "delay1", 500)
        n = settle(1, at_least=start + 1)
        by_channel = recording(1)[start:n]
        check("MIDI: CC 16/48 moves Delay 1 to 500 ms with the bytes of the same move",
              moved and by_midi == by_channel and by_midi,
              f"{len(by_midi)} bytes from MIDI, {len(by_channel)} from --remote set delay1 500"
              f" (from {was.group(1) if was else '?'} ms)")
        seen = len(dump.ccs())

        # Mute and unmute from CC 20: the mute frames of the window's button.
        for value, name, caption in (("7F", "mute", "Unmute"), ("00", "unmute", "Mute")):
            start = len(recording(1))
            amidi(f"B0 14 {value}")
            shown = wait_for(lambda: win.button(caption), WAIT, 0.05)
            n = settle(1, at_least=start + len(ref[name]))
            got = recording(1)[start:n]
            check(f"MIDI: CC 20 {int(value, 16)} -> {name}, bytes as the button's",
                  shown and got == ref[name], f"{len(got)} bytes vs {len(ref[name])}, "
                  f"the button reads '{caption if shown else '?'}'")

        # Feedback of a change from elsewhere: wet 40 % -> CC 18 round(40*127/100).
        t0 = now()
        remote("set", "wet", 40)
        fb = wait_for(lambda: [x for x in dump.ccs()[seen:] if x[1] == 18], WAIT, 0.02)
        figure("midi_feedback_s", round(now() - t0, 3))
        check("MIDI feedback: --remote set wet 40 comes out as CC 18 value 51, channel 1",
              fb and fb[-1] == (1, 18, 51), f"{fb}")

        # A burst of 1,000 CCs at once: the board ends on the last one.
        values = [(i * 37) % 128 for i in range(999)] + [0x20]  # last: 32*128 -> 250 ms
        burst = " ".join(f"B0 10 {v:02X}" for v in values)
        start = len(recording(1))
        t0 = now()
        amidi(burst)
        ended = wait_for(lambda: re.search(r"delay1 250 ms", remote("get", "delay1")[1]), WAIT,
                         0.1)
        n = settle(1, quiet=1.0)
        figure("midi_burst_1000_board_bytes", n - start)
        s_burst = board_state(1) or {}
        remote("set", "delay1", 0)
        settle(1)
        remote("set", "delay1", 250)
        settle(1)
        s_ref = board_state(1) or {}
        check("MIDI: a burst of 1,000 CCs ends on the last value at the board",
              ended and s_burst.get("delay1") == s_ref.get("delay1") and
              s_burst.get("delay1") is not None,
              f"board delay1 {s_burst.get('delay1')} after the burst, {s_ref.get('delay1')} "
              f"after --remote set delay1 250; {n - start} bytes, {now() - t0:.2f} s")
        t0 = now()
        win.click("Mute")
        check("MIDI: the window answers after the burst",
              wait_for(lambda: win.button("Unmute"), 5, 0.02), f"Mute -> 'Unmute' in "
              f"{now() - t0:.3f} s")
    finally:
        if dump:
            dump.stop()
        win.kill()


def usb_stuck_run():
    """The USB adapter's host end stops reading while a plain writer sends mute
    frames as fast as ftdi_sio takes them, for 3 s of the guest's time. The
    guest keeps a heartbeat in the shared folder; the host watches it and
    QEMU's monitor (usb-stuck-host.txt)."""
    frame = bytes.fromhex("1B00F10200001B01") * 512
    fd = os.open("/dev/ttyUSB0", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        ask_host("stop-com5")
        accepted, t0, last, gap = 0, now(), now(), 0.0
        while now() - t0 < 3.0:
            try:
                accepted += os.write(fd, frame)
            except BlockingIOError:
                pass
            with open(os.path.join(rig, "heartbeat"), "w") as f:
                f.write(f"{now():.3f} {accepted}\n")
            gap, last = max(gap, now() - last), now()
            time.sleep(0.05)
        figure("usb_writer_accepted_bytes", accepted)
        figure("usb_writer_outq_bytes", outq("/dev/ttyUSB0"))
        figure("usb_writer_guest_longest_pause_s", round(gap, 3))
        termios.tcflush(fd, termios.TCOFLUSH)
        ask_host("cont-com5", timeout=120)
    finally:
        os.close(fd)


def report():
    """On the host, after the guest: the stuck line's catch-up, from the times
    the simulator recorded and the moment the host let it read again."""
    with open(os.path.join(rig, "results-guest.json")) as f:
        guest = json.load(f)
    fig = guest["figures"]
    with open(os.path.join(rig, "cont-com1.times")) as f:
        t_cont, rx_at_cont = (float(v) for v in f.readline().split())
    with open(os.path.join(rig, "com1.zrec"), "rb") as f:
        data = f.read()
    wall0 = struct.unpack_from("<q", data, 12)[0] / 1e6
    chunks, i = [], 20
    while i + 12 <= len(data):
        us, n = struct.unpack_from("<QI", data, i)
        chunks.append((wall0 + us / 1e6, n))
        i += 12 + n
    after = [c for c in chunks if c[0] >= t_cont]
    end, total = after[0][0], 0
    for (t, n), nxt in zip(after, after[1:] + [(float("inf"), 0)]):
        end, total = t, total + n
        if nxt[0] - t >= 1.0:  # the board holds the window's state; the rig waits
            break
    buffered = fig["uart_tx_at_cont"] - int(rx_at_cont)
    out = {
        "uart_catch_up_s": round(end - t_cont, 3),
        "uart_catch_up_bytes": total,
        "uart_vm_buffered_bytes": buffered,
        "uart_vm_buffered_s": round(buffered / LINE_BYTES_PER_S, 3),
        "uart_catch_up_without_vm_s": round(end - t_cont - buffered / LINE_BYTES_PER_S, 3),
    }
    for k, v in out.items():
        print(f"figure {k} = {v}")
    fig.update(out)
    with open(os.path.join(rig, "results-guest.json"), "w") as f:
        json.dump(guest, f, indent=1)


def main():
    if mode == "report":
        try:
            report()
        except (OSError, ValueError, KeyError, IndexError) as e:
            sys.exit(f"scenario.py: no catch-up figure: the stuck-line run left no data ({e})")
        return
    os.makedirs(os.path.join(rig, "req"), exist_ok=True)
    os.makedirs(os.path.join(rig, "ack"), exist_ok=True)
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    time.sleep(0.5)
    try:
        if mode == "reference":
            reference_run()
        else:
            ref = load_reference()
            for part in (uart_run, midi_run, usb_run):
                try:
                    part(ref)
                except Exception as e:  # one broken part must not hide the others
                    check(f"{part.__name__} ran to its end", False, repr(e))
                save()
            try:
                midi_tests()
            except Exception as e:
                check("midi_tests ran to its end", False, repr(e))
            try:
                usb_stuck_run()
            except Exception as e:
                check("usb_stuck_run ran to its end", False, repr(e))
    finally:
        bus.terminate()
        save()
    sys.exit(0 if all(c["ok"] for c in results["checks"]) else 1)


if __name__ == "__main__":
    main()
