#!/usr/bin/env python3
"""Makes the application's three sounds from plain tones, so they are ours to ship.

Usage: make_sounds.py OUT_DIR   (needs the `lame` encoder; writes friend-message.mp3, group-message.mp3
and call.mp3). The generated files are committed; run this again only to change a sound.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 22050


def tone(freq, ms, volume=0.5, fade_ms=12):
    """One sine tone with short fades so it starts and ends without a click."""
    count = int(RATE * ms / 1000)
    fade = max(1, int(RATE * fade_ms / 1000))
    out = []
    for i in range(count):
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        out.append(volume * envelope * math.sin(2 * math.pi * freq * i / RATE))
    return out


def silence(ms):
    return [0.0] * int(RATE * ms / 1000)


def chord(freqs, ms, volume=0.45):
    parts = [tone(f, ms, volume / len(freqs)) for f in freqs]
    return [sum(samples) for samples in zip(*parts)]


SOUNDS = {
    # Two rising notes: a direct message.
    "friend-message.mp3": tone(880, 90) + silence(30) + tone(1318.5, 140),
    # Three quick notes: a group message.
    "group-message.mp3": tone(784, 70) + silence(20) + tone(988, 70) + silence(20) + tone(1175, 120),
    # One ring cycle (two bursts, then a pause); the player loops it.
    "call.mp3": chord([440, 480], 400) + silence(200) + chord([440, 480], 400) + silence(1000),
}


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, samples in SOUNDS.items():
            wav = os.path.join(tmp, name + ".wav")
            write_wav(wav, samples)
            # Mono, 48 kbit/s, no ID3 tag: a few kilobytes each.
            subprocess.run(["lame", "--quiet", "-m", "m", "-b", "48", "--noreplaygain", "-t", wav,
                            os.path.join(out_dir, name)], check=True)


if __name__ == "__main__":
    main()
