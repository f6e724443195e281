#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Latency of zarn-board-sim --play: from a command written to the simulator's
pseudo-terminal to the output sample that carries it.

SDL's disk driver stands for the device. Two figures:
- inside: the simulator's own count at exit, from the arrival of each command
  to the moment its sample is handed to the device (block handed over, plus
  the sample's place in the block);
- outside: a thread watches the file grow, so every sample gets the time its
  bytes showed up in the file; a sample k frames into a write is taken as
  heard k / 48,000 s after the write. The disk driver writes through a stdio
  buffer of two blocks, so this figure carries that buffer as a card carries
  its own.
The commands are mute on and off (the source is noise, so muted stretches are
exact zeros), sent every 97 ms, off the block grid.

With --pulse the device is a sound server instead: a private PulseAudio with a
null sink (started here, in a temporary folder, and stopped at the end), whose
monitor parec records with a 1 ms latency; a sample counts as heard when the
monitor hands it over, that is when the server mixed it for the sink. The
outside figure then is the write to the pseudo-terminal to the sound leaving
the server. Runs of silence in the noise (the server running dry) are counted.
PULSE_LATENCY_MSEC, if set, goes to the simulator (empty: SDL's own buffer).

Usage: bench/live-latency.py [--sim PATH] [--count N] [--pulse]
"""
import argparse
import array
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVER_START_S = 15

RATE = 48000
FRAME_BYTES = 8  # stereo 32-bit float
MUTE_ON = bytes.fromhex("1B 00 F1 02 00 01 1B 01")
MUTE_OFF = bytes.fromhex("1B 00 F1 02 00 00 1B 01")
INTERVAL_S = 0.097  # off the block grid, so arrivals fall all over the block


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", default=os.path.join(here, "..", "build", "sim", "zarn-board-sim"))
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--pulse", action="store_true",
                        help="play through a private PulseAudio server with a null sink")
    args = parser.parse_args()
    if args.pulse:
        pulse_main(args)
        return

    with tempfile.TemporaryDirectory(prefix="zarn-latency-") as tmp:
        raw = os.path.join(tmp, "played.raw")
        link = os.path.join(tmp, "com1")
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
        sim = subprocess.Popen([args.sim, "--pty", "--link", link, "--play", "noise"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            for _ in range(200):
                if os.path.exists(link) and os.path.exists(raw):
                    break
                time.sleep(0.01)
            else:
                sys.exit("live-latency: the simulator did not start: " + sim.stderr.read())

            growth = []  # (time, size) whenever the file has grown
            done = threading.Event()

            def watch():
                last = -1
                while not done.is_set():
                    size = os.stat(raw).st_size
                    if size != last:
                        growth.append((time.monotonic(), size))
                        last = size
                    time.sleep(0.0002)

            watcher = threading.Thread(target=watch)
            watcher.start()
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            time.sleep(0.3)
            sent = []
            for k in range(args.count):
                sent.append(time.monotonic())
                os.write(fd, MUTE_ON if k % 2 == 0 else MUTE_OFF)
                time.sleep(INTERVAL_S)
            time.sleep(0.2)
            os.close(fd)
            done.set()
            watcher.join()
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.wait(10)
        inside = [line for line in sim.stderr.read().splitlines() if "live sound" in line]

        samples = array.array("f")
        with open(raw, "rb") as f:
            samples.frombytes(f.read())
        frames = len(samples) // 2
        muted = [samples[2 * n] == 0.0 and samples[2 * n + 1] == 0.0 for n in range(frames)]
        switches = [n for n in range(1, frames) if muted[n] != muted[n - 1]]

    if len(switches) != len(sent):
        sys.exit(f"live-latency: {len(sent)} commands, {len(switches)} switches in the output")

    latencies = []
    for t_sent, n in zip(sent, switches):
        byte = (n + 1) * FRAME_BYTES
        # The first write that brought the sample in, and where its block began.
        i = next(i for i, (_, size) in enumerate(growth) if size >= byte)
        block_start = growth[i - 1][1] // FRAME_BYTES if i > 0 else 0
        heard = growth[i][0] + (n - block_start) / RATE
        latencies.append((heard - t_sent) * 1e3)
    latencies.sort()
    print("inside: " + (inside[0].split(": ", 1)[1] if inside else "no summary line"))
    print("outside: " + (f"{len(latencies)} commands: latency from the write to the device, ms: "
          f"min {latencies[0]:.1f}, median {statistics.median(latencies):.1f}, "
          f"90th percentile {latencies[int(0.9 * len(latencies))]:.1f}, max {latencies[-1]:.1f}"))


def start_pulse(tmp):
    """A private server with a null sink; returns (process, environment)."""
    run = os.path.join(tmp, "run")
    os.mkdir(run, 0o700)
    socket = os.path.join(run, "native")
    env = dict(os.environ, HOME=tmp, XDG_RUNTIME_DIR=run, PULSE_SERVER="unix:" + socket,
               SDL_AUDIODRIVER="pulseaudio")
    server = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
         "--use-pid-file=no", "-L",
         "module-null-sink sink_name=zarn_null rate=48000 channels=2 format=float32le",
         "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + SERVER_START_S
    while time.monotonic() < deadline and server.poll() is None:
        if os.path.exists(socket) and subprocess.run(
                ["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, timeout=5).returncode == 0:
            return server, env
        time.sleep(0.05)
    server.kill()
    sys.exit("live-latency: PulseAudio did not start")


def pulse_main(args):
    with tempfile.TemporaryDirectory(prefix="zarn-latency-") as tmp:
        server, env = start_pulse(tmp)
        link = os.path.join(tmp, "com1")
        chunks = []  # (time, bytes) as the monitor hands them over
        recorder = subprocess.Popen(
            ["parec", "-d", "zarn_null.monitor", "--format=float32le", "--rate=48000",
             "--channels=2", "--raw", "--latency-msec=1"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

        def record():
            while True:
                data = recorder.stdout.read1(65536)
                if not data:
                    return
                chunks.append((time.monotonic(), data))

        reader = threading.Thread(target=record)
        reader.start()
        sim = subprocess.Popen([args.sim, "--pty", "--link", link, "--play", "noise"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        sent = []
        buffers = []
        try:
            for _ in range(200):
                if os.path.exists(link):
                    break
                time.sleep(0.01)
            else:
                sys.exit("live-latency: the simulator did not start: " + sim.stderr.read())
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            time.sleep(2.0)  # the server starts the stream
            for k in range(args.count):
                sent.append(time.monotonic())
                os.write(fd, MUTE_ON if k % 2 == 0 else MUTE_OFF)
                if k % 20 == 10:
                    info = subprocess.run(["pactl", "list", "sink-inputs"], env=env,
                                          capture_output=True, text=True, timeout=5).stdout
                    buffers += [line.strip() for line in info.splitlines() if "Latency" in line]
                time.sleep(INTERVAL_S)
            time.sleep(0.2)
            os.close(fd)
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.wait(10)
            time.sleep(0.1)
            recorder.terminate()
            reader.join()
            recorder.wait(10)
            server.terminate()
            server.wait(10)
        inside = [line for line in sim.stderr.read().splitlines() if "live sound" in line]

    samples = array.array("f")
    ends = []  # (time, frames so far) per chunk
    for t, data in chunks:
        samples.frombytes(data[: len(data) // 4 * 4])
        ends.append((t, len(samples) // 2))
    frames = len(samples) // 2
    silent = [samples[2 * n] == 0.0 and samples[2 * n + 1] == 0.0 for n in range(frames)]
    first = silent.index(False)
    switches = [n for n in range(first + 1, frames) if silent[n] != silent[n - 1]]

    def heard(n):
        i = next(i for i, (_, count) in enumerate(ends) if count > n)
        return ends[i][0] - (ends[i][1] - 1 - n) / RATE

    # Each command is the first switch its way after it was sent; any other
    # run of silence is the server running dry.
    latencies = []
    matched = set()
    j = 0
    for k, t_sent in enumerate(sent):
        to_silence = k % 2 == 0
        while j < len(switches) and (silent[switches[j]] != to_silence
                                     or heard(switches[j]) < t_sent):
            j += 1
        if j == len(switches):
            sys.exit(f"live-latency: command {k} has no switch in the output")
        matched.add(switches[j])
        latencies.append((heard(switches[j]) - t_sent) * 1e3)
    # (The silence after the simulator stopped is no gap.)
    gaps = sum(1 for n in switches[:-1] if silent[n] and n not in matched)
    latencies.sort()
    print("inside: " + (inside[0].split(": ", 1)[1] if inside else "no summary line"))
    print("server: " + ("; ".join(sorted(set(buffers))) if buffers else "no latency reported"))
    print(f"outside: {len(latencies)} commands, {gaps} gaps: latency from "
          f"the write to the sound leaving the server, ms: min {latencies[0]:.1f}, median "
          f"{statistics.median(latencies):.1f}, 90th percentile "
          f"{latencies[int(0.9 * len(latencies))]:.1f}, max {latencies[-1]:.1f}")


if __name__ == "__main__":
    main()
