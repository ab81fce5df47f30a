#!/usr/bin/env python3
"""Mends the LV2 description that JUCE 7.0.5 writes into <bundle>/dsp.ttl, in place.

- Scale points: JUCE writes each choice's values normalised (0, 0.5, 1) while the parameter's range is in
  its own units (0 to 2), so hosts show and pick the wrong choice. Every scale-point value becomes
  minimum + value x (maximum - minimum); the labels, written for the same step, stay.
- The plug-in's "bypass" is the host's bypass, driven by the lv2:enabled port on every run; as a
  parameter of its own it would be a second, dead bypass control, so it leaves the description.

Run after every link of the LV2 target; a description already mended is left as it is.
Usage: Lv2Description.py <bundle folder>
"""

import re
import sys
from pathlib import Path

MENDED_MARK = "# scale points in the parameters' own units\n"
HOST_BYPASS = "bypass"

BLOCK = re.compile(r"^plug:(?P<id>[A-Za-z0-9_]+)\n\ta lv2:Parameter ;\n(?P<body>.*?) \.\n\n", re.M | re.S)


def number(text):
    return float(text.strip())


def formatted(value):
    if abs(value - round(value)) < 1e-9:
        return str(int(round(value)))
    return repr(value)


def mend_block(match):
    pid, body = match.group("id"), match.group("body")
    if pid == HOST_BYPASS:
        return ""
    if "lv2:scalePoint" not in body:
        return match.group(0)
    low = number(re.search(r"lv2:minimum ([^;\s]+)", body).group(1))
    high = number(re.search(r"lv2:maximum ([^;\s]+)", body).group(1))
    body = re.sub(r"rdf:value ([^;\s]+) ;",
                  lambda v: "rdf:value %s ;" % formatted(low + number(v.group(1)) * (high - low)), body)
    return "plug:%s\n\ta lv2:Parameter ;\n%s .\n\n" % (pid, body)


def drop_from_lists(text, pid):
    # entries of patch:writable / patch:readable, one per line, separated by " ," and ended by " ;"
    text = re.sub(r"\n\t\tplug:%s ,(?=\n)" % pid, "", text)
    text = re.sub(r" ,\n\t\tplug:%s ;" % pid, " ;", text)
    return text


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: Lv2Description.py <bundle folder>")
    ttl = Path(sys.argv[1]) / "dsp.ttl"
    try:
        text = ttl.read_text(encoding="utf-8")
    except OSError as error:
        sys.exit("Lv2Description.py: cannot read %s: %s" % (ttl, error.strerror))
    if text.startswith(MENDED_MARK):
        return
    mended = drop_from_lists(BLOCK.sub(mend_block, text), HOST_BYPASS)
    if re.search(r"plug:%s\b" % HOST_BYPASS, mended):
        sys.exit("Lv2Description.py: %s still names plug:%s; the generator's layout changed" % (ttl, HOST_BYPASS))
    ttl.write_text(MENDED_MARK + mended, encoding="utf-8")


if __name__ == "__main__":
    main()
