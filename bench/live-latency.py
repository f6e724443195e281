#!/usr/bin/env python3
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

Usage: bench/live-latency.py [--sim PATH] [--count N]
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
    args = parser.parse_args()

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


if __name__ == "__main__":
    main()
