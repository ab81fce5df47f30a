#!/usr/bin/env python3
"""Renders the material the factory presets are measured on: short phrases of sampled violin, viola, cello
and string section (General MIDI programs 41, 42, 43 and 49 of the FluidR3 sound font, MIT-licensed, Debian's
fluid-soundfont-gm) through fluidsynth at 48 kHz, stereo, without reverb and chorus, each scaled to a peak
of -6 dBFS. Beside each NAME.wav goes NAME.notes: one line per note, "MIDI-NOTE START-S END-S".

Usage: preset_material.py FOLDER"""
import array, os, struct, subprocess, sys, tempfile, wave

FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 48000


def sequence(notes, length, overlap=0.0, start=0.25):
    out, t = [], start
    for n in notes:
        out.append((n, t, t + length + overlap))
        t += length
    return out


def chords(chord_list, length, gap, start=0.25):
    out, t = [], start
    for chord in chord_list:
        out += [(n, t, t + length) for n in chord]
        t += length + gap
    return out


# name, program, notes (midi, start s, end s)
MATERIAL = [
    ("violin", 41, sequence([55, 62, 69, 76, 72, 69, 66, 62, 67, 71, 74, 79], 0.45, 0.02)),
    ("viola", 42, sequence([48, 55, 62, 69, 65, 62, 57, 52, 55, 60], 0.5, 0.02)),
    ("cello", 43, sequence([36, 43, 50, 57, 52, 48, 43, 36, 40, 45], 0.55, 0.02)),
    ("strings", 49, chords([[48, 55, 64, 72], [41, 57, 65, 69], [43, 55, 62, 71], [36, 52, 60, 67]], 1.1, 0.1)),
]


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, program, notes):
    # 480 ticks a beat at 120 bpm: 960 ticks a second
    tick = lambda s: int(round(s * 960))
    events = [(0, 0, bytes([0xC0, program - 1]))]
    for n, start, end in notes:
        events += [(tick(start), 1, bytes([0x90, n, 100])), (tick(end), 0, bytes([0x80, n, 0]))]
    events.sort(key=lambda e: (e[0], e[1]))
    track, now = b"\x00\xff\x51\x03" + (500000).to_bytes(3, "big"), 0
    for time, _, event in events:
        track += vlq(time - now) + event
        now = time
    track += vlq(960) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)


def render(folder, name, program, notes):
    with tempfile.TemporaryDirectory() as tmp:
        mid, raw = os.path.join(tmp, "phrase.mid"), os.path.join(tmp, "raw.wav")
        write_midi(mid, program, notes)
        subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-F", raw, "-r", str(RATE), FONT, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(raw) as w:
            assert w.getsampwidth() == 2 and w.getframerate() == RATE and w.getnchannels() == 2
            data = array.array("h", w.readframes(w.getnframes()))
    # the sound font's release ends long before fluidsynth stops: keep half a second after the last note
    last_end = max(end for _, _, end in notes)
    data = data[:2 * int((last_end + 0.5) * RATE)]
    peak = max(abs(v) for v in data) or 1
    gain = 0.5 / (peak / 32768.0)  # -6 dBFS
    scaled = array.array("h", (max(-32768, min(32767, int(round(v * gain)))) for v in data))
    with wave.open(os.path.join(folder, name + ".wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(scaled.tobytes())
    with open(os.path.join(folder, name + ".notes"), "w") as f:
        for n, start, end in notes:
            f.write("%d %.3f %.3f\n" % (n, start, end))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: preset_material.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, program, notes in MATERIAL:
        render(folder, name, program, notes)


if __name__ == "__main__":
    main()
