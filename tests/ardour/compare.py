#!/usr/bin/env python3
"""Compares what Ardour showed with the plug-in's own values and checks the export.

Usage: compare.py <ardour output> <session folder> <LV2 bundle> <exported float WAV> <Ardour's version>
Prints a table; exits non-zero when a value differs, the log warns about a property, or the export is not
finite or silent.

Ardour before 9.0 never feeds an LV2 property control from the plug-in's patch:Set messages: they update only the
values its editors read (Ardour 9.0 added that, "Catch up with plugin property changes (LV2/JUCE)"). There a
property control shows 0 until Ardour itself sets it, whatever the plug-in says; such a difference is listed as the
host's and does not fail the check. The plug-in's side is checked there by what it saved and by the warnings.
"""

import math
import re
import struct
import sys
from pathlib import Path

WARNINGS = ("patch:Set for unknown property", "patch:Set for unsupported property")


def close(a, b, span):
    """Equal within a thousandth of the range Ardour shows: the plug-in keeps a value on its own steps (whole hertz,
    tenths of a decibel), Ardour shows what it set until it asks again."""
    return abs(a - b) <= 1e-3 * max(span, 1e-6)


def lv2_labels(bundle):
    """rdfs:label -> parameter id, from the bundle's description."""
    text = (Path(bundle) / "dsp.ttl").read_text(encoding="utf-8")
    return {m.group(2): m.group(1)
            for m in re.finditer(r'^plug:(\w+)\n\ta lv2:Parameter ;\n\trdfs:label "([^"]*)"', text, re.M)}


def state_values(block):
    """id -> value from a state block: "VC2!", a 32-bit length, then XML with PARAM id/value children."""
    at = block.find(b"VC2!")
    if at < 0:
        return {}
    size = struct.unpack_from("<I", block, at + 4)[0]
    xml = block[at + 8:at + 8 + size].decode("utf-8", "replace")
    return {m.group(1): float(m.group(2)) for m in re.finditer(r'<PARAM id="([^"]+)" value="([^"]+)"', xml)}


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    """The framework's own text form of a block: "<size>.<six bits a character, least significant first>"."""
    size, _, encoded = text.partition(".")
    out = bytearray(int(size))
    bit = 0
    for ch in encoded:
        value = JUCE_BASE64.index(ch)
        for b in range(6):
            if value >> b & 1 and (bit + b) >> 3 < len(out):
                out[(bit + b) >> 3] |= 1 << ((bit + b) & 7)
        bit += 6
    return bytes(out)


def saved_lv2_state(session):
    """The newest state the LV2 plug-in saved in the session (Ardour keeps numbered states beside the session)."""
    def number(ttl):
        return int(re.sub(r"\D", "", ttl.parent.name) or 0)
    for ttl in sorted(Path(session).glob("plugins/*/state*/state.ttl"), key=number, reverse=True):
        m = re.search(r'StateString>\s+"(\d+\.[^"]*)"', ttl.read_text(encoding="utf-8"))
        if m:
            return state_values(juce_base64(m.group(1)))
    return {}


def float_wav(path):
    data = Path(path).read_bytes()
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[5] != 32:
        raise ValueError("not a 32-bit float WAV")
    return fmt[1], struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4])


def main():
    log_path, session, bundle, export, version = sys.argv[1:6]
    major = int(re.match(r"\s*(\d+)", version).group(1)) if re.match(r"\s*\d", version) else 0
    controls_follow = major >= 9
    host_only = []
    log = Path(log_path).read_text(encoding="utf-8", errors="replace")
    failures = []

    warnings = sum(log.count(w) for w in WARNINGS)
    print("log: %d property warnings" % warnings)
    if warnings:
        failures.append("Ardour warned %d times about a patch:Set" % warnings)

    shown = {}
    for line in log.splitlines():
        if line.startswith("FAIL "):
            failures.append(line[5:])
        if not line.startswith("VALUE|"):
            continue
        _, phase, fmt, label, *numbers = line.split("|")
        shown[(phase, fmt, label)] = [float(v) for v in numbers]

    labels = lv2_labels(bundle)
    restored = saved_lv2_state(session)
    print("%-6s %-10s %12s %12s %12s %12s %12s" % ("format", "parameter", "insert", "default", "changed",
                                                     "reload", "plug-in"))
    keys = sorted({(f, l) for (_, f, l) in shown})
    if not keys:
        failures.append("Ardour showed no values")
    for fmt, label in keys:
        missing = [math.nan] * 4
        insert = shown.get(("insert", fmt, label), missing)
        changed = shown.get(("changed", fmt, label), missing)[0]
        reload = shown.get(("reload", fmt, label), missing)[0]
        span = insert[3] - insert[2]
        # the plug-in's own value after the reload: the state it saved (LV2); a VST3 control reads the plug-in
        own = restored.get(labels.get(label, ""), math.nan) if fmt == "LV2" else reload
        print("%-6s %-10s %12.6g %12.6g %12.6g %12.6g %12.6g" % (fmt, label, insert[0], insert[1], changed, reload, own))
        shown_faults = host_only if fmt == "LV2" and not controls_follow else failures
        if not close(insert[0], insert[1], span):
            shown_faults.append("%s %s: Ardour shows %g at insert, the plug-in holds %g" % (fmt, label, insert[0], insert[1]))
        if not close(reload, changed, span):
            shown_faults.append("%s %s: Ardour shows %g after the reload, %g was set" % (fmt, label, reload, changed))
        if not close(own, changed, span):
            failures.append("%s %s: the plug-in holds %g after the reload, %g was set" % (fmt, label, own, changed))

    try:
        channels, samples = float_wav(export)
        peak = max((abs(s) for s in samples), default=0.0)
        finite = all(math.isfinite(s) for s in samples)
        print("export: %d channels, %.2f s, peak %.3f, finite %s" % (channels, len(samples) / channels / 48000.0,
                                                                    peak, finite))
        if not finite or peak < 1e-4:
            failures.append("the export is not finite or silent")
    except (OSError, ValueError) as error:
        failures.append("no export: %s" % error)

    for h in host_only:
        print("HOST (Ardour %s does not feed property controls from the plug-in): %s" % (version, h))
    for f in failures:
        print("FAIL: " + f)
    print("check-ardour: %s" % ("FAILED" if failures else "passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
