"""Small WAV fixtures for the end-to-end tests, written with the standard library."""
import array
import math
import random
import struct
import wave


def noise(frames, seed=1, level=0.3):
    """Deterministic band-limited noise: unambiguous to align, rich in every band."""
    rng = random.Random(seed)
    out = []
    prev = 0.0
    for _ in range(frames):
        v = rng.uniform(-level, level)
        prev = 0.6 * v + 0.4 * prev
        out.append(prev)
    return out


def tones(frames, rate, parts=((440.0, 0.2), (1000.0, 0.25), (5000.0, 0.1)), phase=0.0):
    return [sum(a * math.sin(2 * math.pi * f * i / rate + phase) for f, a in parts) for i in range(frames)]


def write_pcm(path, channels, rate=48000, bits=16):
    """channels: list of equal-length lists of floats in [-1, 1]."""
    full = (1 << (bits - 1)) - 1
    width = bits // 8
    n = len(channels[0])
    if bits == 16:
        buf = array.array('h', [0]) * (n * len(channels))
        for c, ch in enumerate(channels):
            for i, v in enumerate(ch):
                buf[i * len(channels) + c] = max(-full - 1, min(full, int(round(v * full))))
        data = buf.tobytes()
    else:
        parts = []
        for i in range(n):
            for ch in channels:
                code = max(-full - 1, min(full, int(round(ch[i] * full))))
                parts.append(struct.pack('<i', code)[:width])
        data = b''.join(parts)
    with wave.open(path, 'wb') as w:
        w.setnchannels(len(channels))
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def delayed(signal, frames):
    """The signal delayed by frames (zeros in front), same length."""
    if frames >= 0:
        return [0.0] * frames + signal[: len(signal) - frames]
    return signal[-frames:] + [0.0] * (-frames)


def scaled(signal, db):
    g = 10 ** (db / 20)
    return [g * v for v in signal]


def write_float(path, channels, rate=48000, bits=64):
    """IEEE float WAV (format tag 3); channels: equal-length lists of floats, written unscaled."""
    import struct as _struct
    n = len(channels[0])
    nch = len(channels)
    fmt = '<d' if bits == 64 else '<f'
    data = b''.join(_struct.pack(fmt, ch[i]) for i in range(n) for ch in channels)
    width = bits // 8
    fmt_chunk = _struct.pack('<HHIIHH', 3, nch, rate, rate * nch * width, nch * width, bits)
    body = (b'WAVE' + b'fmt ' + _struct.pack('<I', len(fmt_chunk)) + fmt_chunk +
            b'data' + _struct.pack('<I', len(data)) + data)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + _struct.pack('<I', len(body)) + body)
