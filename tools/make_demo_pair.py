#!/usr/bin/env python3
"""Writes a demo reference/DUT pair: a 10-second stereo multitone at 48 kHz,
24-bit, and a DUT that is the same signal delayed by 37 frames and 0.1 dB
quieter, as a clean device under test might return it."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
import wavgen  # noqa: E402  (the one WAV writer of the tests and tools)

RATE = 48000
SECONDS = 10
DELAY = 37
TONES = [(220.0, 0.18), (997.0, 0.22), (3150.0, 0.12), (9000.0, 0.06)]


def signal(n_frames, channel):
    out = []
    for i in range(n_frames):
        t = i / RATE
        v = sum(a * math.sin(2 * math.pi * f * t + channel * 0.7) for f, a in TONES)
        # A gentle fade in and out keeps the edges click-free.
        edge = min(1.0, i / 2400, (n_frames - 1 - i) / 2400)
        out.append(v * max(edge, 0.0))
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: make_demo_pair.py REF.wav DUT.wav')
    n = RATE * SECONDS
    ref = [signal(n, c) for c in range(2)]
    gain = 10 ** (-0.1 / 20)
    dut = []
    for ch in ref:
        shaped = [gain * v for v in ch]
        dut.append([0.0] * DELAY + shaped[: n - DELAY])
    wavgen.write_pcm(sys.argv[1], ref, rate=RATE, bits=24)
    wavgen.write_pcm(sys.argv[2], dut, rate=RATE, bits=24)


if __name__ == '__main__':
    main()
