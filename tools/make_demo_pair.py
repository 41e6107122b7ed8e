#!/usr/bin/env python3
"""Writes a demo reference/DUT pair: a 10-second stereo multitone at 48 kHz,
24-bit, and a DUT that is the same signal delayed by 37 frames and 0.1 dB
quieter, as a clean device under test might return it."""
import math
import struct
import sys
import wave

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


def write24(path, channels):
    frames = bytearray()
    for pair in zip(*channels):
        for v in pair:
            code = max(-8388608, min(8388607, int(round(v * 8388607))))
            frames += struct.pack('<i', code)[:3]
    with wave.open(path, 'wb') as w:
        w.setnchannels(len(channels))
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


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
    write24(sys.argv[1], ref)
    write24(sys.argv[2], dut)


if __name__ == '__main__':
    main()
