#!/usr/bin/env python3
"""Synthesises the app's sound effects and background tune.

Writes 16-bit PCM mono WAV files at 22050 Hz into assets/Audio/ (or the
folder given as the first argument). Everything is generated from tones,
chords and noise with envelopes, so the output is the same on every run and
there is no recorded material to license.

    python3 scripts/make-sounds.py [output-folder]
"""

import math
import os
import random
import struct
import sys
import wave

RATE = 22050
PEAK = 0.8  # headroom so mixing a few sounds does not clip


def note(name):
    """Frequency of a note such as "C5" or "F#4" (A4 = 440 Hz)."""
    steps = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semis = steps[name[0]]
    rest = name[1:]
    if rest.startswith("#"):
        semis += 1
        rest = rest[1:]
    elif rest.startswith("b"):
        semis -= 1
        rest = rest[1:]
    octave = int(rest)
    return 440.0 * 2 ** ((semis + 12 * (octave - 4)) / 12)


def silence(seconds):
    return [0.0] * int(round(seconds * RATE))


def mix_into(buffer, samples, at_seconds, gain=1.0):
    start = int(round(at_seconds * RATE))
    end = min(len(buffer), start + len(samples))
    for i in range(start, end):
        buffer[i] += samples[i - start] * gain


def tone(freq, seconds, attack=0.005, release=0.05, harmonics=(1.0,), sweep_to=None,
         decay=None):
    """A sine-based tone with optional harmonics, a linear pitch sweep and an
    exponential decay (time constant in seconds)."""
    count = int(round(seconds * RATE))
    out = []
    phase = 0.0
    for i in range(count):
        t = i / RATE
        f = freq if sweep_to is None else freq + (sweep_to - freq) * (i / max(1, count - 1))
        phase += 2 * math.pi * f / RATE
        value = sum(amp * math.sin(phase * (k + 1)) for k, amp in enumerate(harmonics))
        env = 1.0
        if t < attack:
            env = t / attack
        remaining = seconds - t
        if remaining < release:
            env *= max(0.0, remaining / release)
        if decay:
            env *= math.exp(-t / decay)
        out.append(value * env)
    return out


def noise(seconds, rng, attack=0.002, decay=None, smooth=0.0):
    """White noise, optionally low-passed (smooth in 0..1) and decaying."""
    count = int(round(seconds * RATE))
    out = []
    last = 0.0
    for i in range(count):
        t = i / RATE
        raw = rng.uniform(-1.0, 1.0)
        last = last * smooth + raw * (1 - smooth)
        env = min(1.0, t / attack) if attack > 0 else 1.0
        if decay:
            env *= math.exp(-t / decay)
        remaining = seconds - t
        if remaining < 0.01:
            env *= remaining / 0.01
        out.append(last * env)
    return out


def normalise(samples, peak=PEAK):
    top = max((abs(s) for s in samples), default=0.0)
    if top == 0:
        return samples
    return [s * peak / top for s in samples]


def write(folder, name, samples):
    path = os.path.join(folder, name + ".wav")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    frames = bytearray()
    for s in samples:
        frames += struct.pack("<h", int(round(max(-1.0, min(1.0, s)) * 32767)))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))
    print(f"{path}: {len(samples) / RATE:.2f} s, {os.path.getsize(path)} bytes")


def click(rng):
    buf = silence(0.04)
    mix_into(buf, tone(2200, 0.03, attack=0.001, release=0.01, decay=0.006), 0)
    mix_into(buf, noise(0.015, rng, attack=0.0005, decay=0.003), 0, 0.5)
    return normalise(buf, 0.6)


def pop(rng):
    del rng
    buf = silence(0.14)
    mix_into(buf, tone(950, 0.13, attack=0.002, release=0.03, sweep_to=260, decay=0.05,
                       harmonics=(1.0, 0.25)), 0)
    return normalise(buf, 0.7)


def levelup(rng):
    del rng
    buf = silence(0.95)
    for i, name in enumerate(["C5", "E5", "G5"]):
        mix_into(buf, tone(note(name), 0.16, release=0.06, harmonics=(1.0, 0.3, 0.1)),
                 i * 0.11)
    for name in ["C5", "E5", "G5", "C6"]:
        mix_into(buf, tone(note(name), 0.6, attack=0.01, release=0.3,
                           harmonics=(1.0, 0.35, 0.12), decay=0.45), 0.33, 0.5)
    return normalise(buf)


def gift_open(rng):
    buf = silence(0.8)
    mix_into(buf, noise(0.25, rng, attack=0.01, decay=0.1, smooth=0.6), 0, 0.5)
    mix_into(buf, tone(300, 0.3, attack=0.02, release=0.08, sweep_to=900,
                       harmonics=(1.0, 0.2)), 0.02, 0.6)
    sparkle = ["E6", "G6", "B6", "E7", "G6", "B6"]
    for i, name in enumerate(sparkle):
        mix_into(buf, tone(note(name), 0.2, attack=0.002, release=0.1, decay=0.07),
                 0.28 + i * 0.07 + rng.uniform(0, 0.01), 0.5)
    return normalise(buf)


def coin(rng):
    del rng
    buf = silence(0.4)
    square_ish = (1.0, 0.0, 0.33, 0.0, 0.2)
    mix_into(buf, tone(note("B5"), 0.08, attack=0.002, release=0.01, harmonics=square_ish), 0)
    mix_into(buf, tone(note("E6"), 0.3, attack=0.002, release=0.15, harmonics=square_ish,
                       decay=0.12), 0.075)
    return normalise(buf, 0.6)


def shake(rng):
    buf = silence(0.5)
    rattle = noise(0.5, rng, attack=0.01, smooth=0.3)
    for i in range(len(rattle)):
        t = i / RATE
        # Beads hitting the sides, about eighteen times a second, fading out.
        beat = 0.5 + 0.5 * math.sin(2 * math.pi * 18 * t)
        rattle[i] *= beat ** 3 * math.exp(-t / 0.25)
    mix_into(buf, rattle, 0)
    return normalise(buf, 0.6)


def alarm(rng):
    del rng
    buf = silence(0.9)
    for i in range(4):
        freq = 880 if i % 2 == 0 else 660
        mix_into(buf, tone(freq, 0.18, attack=0.005, release=0.03,
                           harmonics=(1.0, 0.5, 0.25)), i * 0.22)
    return normalise(buf, 0.7)


def ring(rng):
    # A phone's double trill, twice.
    del rng
    buf = silence(2.2)
    for burst in range(2):
        for i in range(10):
            freq = 1320 if i % 2 == 0 else 1100
            mix_into(buf, tone(freq, 0.05, attack=0.003, release=0.01,
                               harmonics=(1.0, 0.4)), burst * 1.1 + i * 0.05)
    return normalise(buf, 0.6)


def chat_item(rng):
    # A soft, rising blip for picking an answer.
    del rng
    return normalise(tone(740, 0.09, attack=0.004, release=0.05,
                          harmonics=(1.0, 0.3), sweep_to=990), 0.5)


def human_shake(rng):
    """Oru shaken about: a wobbling, falling "whoa" over a short rattle."""
    buf = silence(0.6)
    count = int(round(0.55 * RATE))
    voice = []
    phase = 0.0
    for i in range(count):
        t = i / RATE
        # Falls from 700 to 420 Hz with a 9 Hz wobble, like a dizzy voice.
        f = 700 - 280 * (t / 0.55) + 60 * math.sin(2 * math.pi * 9 * t)
        phase += 2 * math.pi * f / RATE
        env = min(1.0, t / 0.02) * max(0.0, 1 - t / 0.55) ** 1.5
        voice.append((math.sin(phase) + 0.3 * math.sin(2 * phase)) * env)
    mix_into(buf, voice, 0, 0.7)
    mix_into(buf, noise(0.2, rng, attack=0.005, decay=0.06, smooth=0.4), 0, 0.3)
    return normalise(buf, 0.6)


def number_select(rng):
    """The tick of a number wheel: a short woody knock."""
    buf = silence(0.05)
    mix_into(buf, tone(1400, 0.04, attack=0.0005, release=0.01, harmonics=(1.0, 0.5),
                       decay=0.008), 0)
    mix_into(buf, noise(0.01, rng, attack=0.0005, decay=0.002, smooth=0.3), 0, 0.3)
    return normalise(buf, 0.5)


def bgm_main(rng):
    """Eight seconds at 120 beats a minute: four bars of C, Am, F, G with a
    soft pad, a bass line and a small melody. Every note ends inside the loop
    so the last sample joins the first without a click."""
    del rng
    beat = 0.5
    total = 16 * beat
    buf = silence(total)
    chords = [["C4", "E4", "G4"], ["A3", "C4", "E4"], ["F3", "A3", "C4"], ["G3", "B3", "D4"]]
    bass = ["C3", "A2", "F2", "G2"]
    melody = [
        ("E5", 0, 1), ("G5", 1, 1), ("C6", 2, 1.5), ("B5", 3.5, 0.5),
        ("A5", 4, 1), ("E5", 5, 1), ("C5", 6, 2),
        ("F5", 8, 1), ("A5", 9, 1), ("C6", 10, 1), ("A5", 11, 1),
        ("G5", 12, 1), ("D5", 13, 1), ("B4", 14, 1.5), ("G4", 15.5, 0.4),
    ]
    for bar, chord in enumerate(chords):
        start = bar * 4 * beat
        for name in chord:
            mix_into(buf, tone(note(name), 4 * beat - 0.02, attack=0.15, release=0.4,
                               harmonics=(1.0, 0.2)), start, 0.18)
        for b in range(4):
            mix_into(buf, tone(note(bass[bar]), beat * 0.9, attack=0.005, release=0.1,
                               harmonics=(1.0, 0.4), decay=0.3), start + b * beat, 0.35)
    for name, at, length in melody:
        mix_into(buf, tone(note(name), length * beat - 0.02, attack=0.01, release=0.08,
                           harmonics=(1.0, 0.15, 0.05), decay=0.6), at * beat, 0.3)
    return normalise(buf, 0.6)


def raining(rng):
    """Three seconds of soft rain that loops: low-passed noise with scattered drops."""
    total = 3.0
    buf = noise(total, rng, attack=0.0, smooth=0.85)
    buf = [x * 0.35 for x in buf]
    for _ in range(60):
        at = rng.uniform(0, total - 0.05)
        mix_into(buf, tone(rng.uniform(1800, 3200), 0.03, attack=0.001, release=0.02,
                           decay=0.008), at, 0.15)
    return normalise(buf, 0.5)


def open_door(rng):
    buf = silence(0.9)
    mix_into(buf, tone(180, 0.55, attack=0.05, release=0.1, sweep_to=320,
                       harmonics=(1.0, 0.6, 0.4, 0.3)), 0, 0.4)
    mix_into(buf, noise(0.2, rng, attack=0.001, decay=0.06, smooth=0.8), 0.6, 0.8)
    return normalise(buf, 0.6)


def box_shasha(rng):
    buf = silence(0.8)
    for i in range(5):
        mix_into(buf, noise(0.12, rng, attack=0.01, decay=0.05, smooth=0.2), i * 0.14, 0.6)
    return normalise(buf, 0.5)


def slide(rng):
    buf = silence(0.3)
    swish = noise(0.3, rng, attack=0.05, smooth=0.5)
    for i in range(len(swish)):
        swish[i] *= math.sin(math.pi * i / len(swish))
    mix_into(buf, swish, 0)
    return normalise(buf, 0.4)


def beep(rng):
    del rng
    buf = silence(0.25)
    mix_into(buf, tone(note("A5"), 0.09, release=0.03, harmonics=(1.0, 0.3)), 0)
    mix_into(buf, tone(note("E6"), 0.12, release=0.05, harmonics=(1.0, 0.3)), 0.1)
    return normalise(buf, 0.6)


def whoosh(rng):
    buf = silence(0.7)
    mix_into(buf, tone(200, 0.6, attack=0.1, release=0.2, sweep_to=1200,
                       harmonics=(1.0, 0.2)), 0, 0.4)
    mix_into(buf, noise(0.6, rng, attack=0.2, decay=0.3, smooth=0.6), 0, 0.3)
    return normalise(buf, 0.5)


def bgm_second(rng):
    """The calmer tune of the side screens: the main tune's chords, slower and without melody."""
    del rng
    beat = 0.75
    buf = silence(16 * beat)
    for bar, chord in enumerate([["A3", "C4", "E4"], ["F3", "A3", "C4"], ["C4", "E4", "G4"], ["G3", "B3", "D4"]]):
        for name in chord:
            mix_into(buf, tone(note(name), 4 * beat - 0.02, attack=0.3, release=0.6,
                               harmonics=(1.0, 0.15)), bar * 4 * beat, 0.2)
    return normalise(buf, 0.5)


SOUNDS = {
    "SoundEffect/default_click_ui": click,
    "SoundEffect/click_splash_start": pop,
    "SoundEffect/raining": raining,
    "SoundEffect/open_door": open_door,
    "SoundEffect/box_shasha_effect": box_shasha,
    "SoundEffect/slide": slide,
    "SoundEffect/click_human": pop,
    "SoundEffect/pim_click": beep,
    "SoundEffect/transition_scene": whoosh,
    "SoundEffect/caller_show_ring": ring,
    "SoundEffect/click_chat_item": chat_item,
    "SoundEffect/human_shake": human_shake,
    "SoundEffect/number_select": number_select,
    "Bgm/default_bgm": bgm_main,
    "Bgm/second_bgm": bgm_second,
    "click": click,
    "pop": pop,
    "levelup": levelup,
    "gift_open": gift_open,
    "coin": coin,
    "shake": shake,
    "alarm": alarm,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "Audio")
    folder = os.path.normpath(folder)
    os.makedirs(folder, exist_ok=True)
    for name, make in SOUNDS.items():
        # One seed per sound keeps each file stable when others change.
        write(folder, name, make(random.Random(name)))


if __name__ == "__main__":
    main()
