#!/usr/bin/env python3
"""Copies one of the framework's files into the build tree and applies a patch kept in cmake/patches.

The framework's files (Debian's, under /usr/share/juce) stay untouched; the targets that need a mended file
compile the copy. The framework writes CRLF line ends, the patches are kept with LF ones: the copy is made
LF first. The copy is written under a temporary name and moved into place only when the patch applied
cleanly, so a failed step leaves nothing that looks finished.

Usage: PatchJuceFile.py <framework file> <patch> <copy>
"""

import os
import subprocess
import sys
from pathlib import Path


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: PatchJuceFile.py <framework file> <patch> <copy>")
    original, patch, copy = (Path(a) for a in sys.argv[1:])
    try:
        text = original.read_bytes().replace(b"\r\n", b"\n")
    except OSError as error:
        sys.exit("PatchJuceFile.py: cannot read %s: %s" % (original, error.strerror))
    copy.parent.mkdir(parents=True, exist_ok=True)
    temporary = copy.with_name(copy.name + ".patching")
    temporary.write_bytes(text)
    result = subprocess.run(["patch", "--batch", "--forward", "--silent", "--no-backup-if-mismatch",
                             "--reject-file=-", str(temporary), str(patch)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        temporary.unlink(missing_ok=True)
        sys.exit("PatchJuceFile.py: %s does not apply to %s (a different framework version?)\n%s"
                 % (patch.name, original, result.stdout))
    os.replace(temporary, copy)


if __name__ == "__main__":
    main()
