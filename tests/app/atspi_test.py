# SPDX-License-Identifier: MIT
"""The running program read as a screen reader reads it, through AT-SPI.

Started by tests/app/atspi-test.sh inside a private D-Bus session and Xvfb;
ZARN_ATSPI_PROGRAM is the program. Exit 0 passed, 1 failed, 77 skipped."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

import waiting  # noqa: E402
from drained_pty import DrainedPty  # noqa: E402

# Each wait is bounded; none is a fixed sleep.
WAIT_S = 60.0
POLL_S = 0.02
BUS_TIMEOUT_S = 10
# During the sweep the status line is redrawn four times a second: this many
# different texts are seen before the announcements are counted.
SWEEP_TEXTS = 5


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe, timeout=WAIT_S):
    """Polls probe() until it returns something true; returns that. The tree
    changes under us while it is built, so a probe that raises is "not yet"."""
    return waiting.wait_for(what, probe, timeout, POLL_S, before=pump, tolerate=Exception)


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find(root, role, name=None):
    for node in walk(root):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    return None


def action(node, name):
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == name:
            return actions, i
    raise AssertionError("%s %r has no action %r" % (node.getRoleName(), node.name, name))


def do(node, name):
    actions, i = action(node, name)
    assert actions.doAction(i), "%s on %r failed" % (name, node.name)


def labels(node):
    """The names of what labels node."""
    names = []
    for r in node.getRelationSet():
        if r.getRelationType() == Atspi.RelationType.LABELLED_BY:
            names += [r.getTarget(i).name for i in range(r.getNTargets())]
    return names


class Program:
    """zarn-delay-demo with the ports in `ports` (a folder of com<n> links)."""

    def __init__(self, ports):
        # The MIDI settings in a folder of the test's own: the default map.
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   ZARN_PORT_DIR=ports, XDG_CONFIG_HOME=os.path.join(ports, "config"))
        self.process = subprocess.Popen([os.environ["ZARN_ATSPI_PROGRAM"]], env=env)
        self.app = wait_for("the program on the accessibility bus", self._find_app)

    def _find_app(self):
        if self.process.poll() is not None:
            raise AssertionError("the program ended, exit code %s" % self.process.returncode)
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "zarn-delay-demo" and app.get_process_id() == self.process.pid:
                return app
        return None

    def window(self, role, name):
        return wait_for("%s %r" % (role, name), lambda: find(self.app, role, name))

    def close(self):
        self.process.kill()
        self.process.wait(timeout=WAIT_S)


class Board:
    """A pseudo-terminal linked as COM1 whose far end drops what it reads."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-atspi-")
        self.port = DrainedPty(os.path.join(self.dir, "com1"))

    def close(self):
        self.port.close()
        shutil.rmtree(self.dir)


class ConnectedWindow(unittest.TestCase):
    """The dialog answered with OK on COM1, then the main window."""

    @classmethod
    def setUpClass(cls):
        cls.board = Board()
        cls.program = Program(cls.board.dir)
        cls.dialog = cls.program.window("dialog", "Select COM Port")
        cls.port_list = wait_for("the port list", lambda: find(cls.dialog, "combo box", "COM1"))
        cls.port_labels = labels(cls.port_list)
        cls.baud_labels = labels(find(cls.dialog, "combo box", "115200"))
        do(find(cls.dialog, "push button", "OK"), "Press")
        cls.frame = cls.program.window("frame", "Zarn Delay Demo")

    @classmethod
    def tearDownClass(cls):
        cls.program.close()
        cls.board.close()

    def slider(self, name):
        return wait_for("slider %r" % name, lambda: find(self.frame, "slider", name))

    def status(self):
        return wait_for("the status line", lambda: find(self.frame, "status bar"))

    def test_dialog_lists_are_named_by_their_labels(self):
        self.assertEqual(self.port_labels, ["COM Port"])
        self.assertEqual(self.baud_labels, ["Baudrate"])

    def test_sliders_read_in_ms_and_percent(self):
        for name, value, maximum, text in (("Delay 1", 375, 1000, "375 ms"),
                                           ("Delay 2", 500, 1000, "500 ms"),
                                           ("Wet", 25, 100, "25 %")):
            with self.subTest(slider=name):
                slider = self.slider(name)
                v = slider.queryValue()
                self.assertEqual((v.currentValue, v.minimumValue, v.maximumValue),
                                 (value, 0, maximum))
                self.assertIn(text, slider.description)
                # Read where the bridge offers the value's text (newer Qt than 6.4).
                shown = Atspi.Value.get_text(slider)
                self.assertIn(shown, ("", None, text))
                self.assertEqual(action(slider, "Increase")[0].getKeyBinding(action(slider, "Increase")[1]), "Up")

    def test_increase_makes_the_delay_longer(self):
        slider = self.slider("Delay 2")
        do(slider, "Increase")
        wait_for("Delay 2 at 501", lambda: slider.queryValue().currentValue == 501)
        wait_for("the label reading 501 ms", lambda: find(self.frame, "label", "501 ms"))
        do(slider, "Decrease")
        wait_for("Delay 2 back at 500", lambda: slider.queryValue().currentValue == 500)

    def test_controls_tell_their_midi_binding(self):
        for role, name, note in (("slider", "Delay 1", "MIDI: CC 16/48, channel 1."),
                                 ("slider", "Wet", "MIDI: CC 18/50, channel 1."),
                                 ("push button", "Mute", "MIDI: CC 20, channel 1.")):
            with self.subTest(control=name):
                control = wait_for(name, lambda: find(self.frame, role, name))
                self.assertTrue(control.description.endswith(note), control.description)

    def test_buttons_tell_their_keys(self):
        for name, key in (("Reset", "Alt+R"), ("Mute", "Alt+M"), ("Move It !", "Alt+I")):
            with self.subTest(button=name):
                actions, i = action(find(self.frame, "push button", name), "Press")
                self.assertEqual(actions.getKeyBinding(i), key)

    def test_status_line_is_whole_focusable_and_quiet_during_the_sweep(self):
        status = self.status()
        self.assertTrue(status.name.startswith("COM1 \u00b7 "), status.name)
        self.assertIn("115200 baud", status.description)
        self.assertTrue(status.getState().contains(pyatspi.STATE_FOCUSABLE))

        announced = []

        def on_name(event):
            if event.source.getRoleName() == "status bar":
                announced.append(event.source.name)

        listener = Atspi.EventListener.new(on_name)
        listener.register("object:property-change:accessible-name")
        try:
            pump()
            announced.clear()
            move = find(self.frame, "push button", "Move It !")
            do(move, "Press")
            seen = set()

            def sweeping():
                if status.name.startswith("board: "):
                    seen.add(status.name)
                return len(seen) >= SWEEP_TEXTS

            wait_for("%d sweep redraws of the status line" % SWEEP_TEXTS, sweeping)
            pump()
            # The sweep's start is news; its moving figures are not.
            self.assertEqual(len(announced), 1, announced)
            do(wait_for("the Stop button", lambda: find(self.frame, "push button", "Stop")), "Press")
        finally:
            listener.deregister("object:property-change:accessible-name")


class NoPortDialog(unittest.TestCase):
    """With no port to list, the list is heard as it is seen."""

    def test_empty_list_is_no_port_and_says_why(self):
        empty = tempfile.mkdtemp(prefix="zarn-atspi-empty-")
        program = Program(empty)
        try:
            dialog = program.window("dialog", "Select COM Port")
            port_list = wait_for("the empty port list",
                                 lambda: find(dialog, "combo box", "no port"))
            self.assertEqual(labels(port_list), ["COM Port"])
            self.assertEqual(port_list.description, "No serial device found.")
            do(find(dialog, "push button", "Cancel"), "Press")
            frame = program.window("frame", "Zarn Delay Demo")
            status = wait_for("the status line", lambda: find(frame, "status bar"))
            self.assertEqual(status.name, "No port open: press Reset to choose one")
        finally:
            program.close()
            shutil.rmtree(empty)


def main():
    # The accessibility bus comes up on demand; without it there is nothing to read.
    try:
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=BUS_TIMEOUT_S)
    except (OSError, subprocess.SubprocessError) as e:
        print("atspi_test.py: skipped: the accessibility bus did not start (%s)" % e)
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
