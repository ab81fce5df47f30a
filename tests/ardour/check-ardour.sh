#!/bin/bash
# Inserts the built LV2 and VST3 into tracks of a headless Ardour 7 session (Debian's ardour7-lua, Dummy
# backend), reads the values Ardour shows at insert, after a change and after the session is reloaded,
# records and exports a region, and compares everything with the plug-in's own values (tests/ardour/compare.py).
# Usage: check-ardour.sh [build folder] [folder for the logs]. Everything else happens in a fresh temporary
# HOME, so the user's own plug-in folders and Ardour settings are never touched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-out/check-ardour}" && cd "${2:-out/check-ardour}" && pwd)
artefacts="$build/source/AmberBow_artefacts/Release"
for bundle in "$artefacts/LV2/AmberBow.lv2" "$artefacts/VST3/AmberBow.vst3"; do
    [ -d "$bundle" ] || { echo "check-ardour: $bundle is missing; build the plug-ins first" >&2; exit 1; }
done
command -v ardour7-lua >/dev/null || { echo "check-ardour: ardour7-lua is missing (Debian package ardour)" >&2; exit 1; }

work=$(mktemp -d)
# AMBERBOW_KEEP=1 keeps the temporary home and session for a look afterwards
[ "${AMBERBOW_KEEP:-0}" = 1 ] && echo "check-ardour: working in $work" || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.lv2" "$HOME/.vst3" "$TMPDIR"
cp -r "$artefacts/LV2/AmberBow.lv2" "$HOME/.lv2/"
cp -r "$artefacts/VST3/AmberBow.vst3" "$HOME/.vst3/"
export LV2_PATH="$HOME/.lv2"
# the headless session reads Ardour's plug-in cache only; the VST3 scanner indexes the bundle into it
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/AmberBow.vst3" \
    > "$out/ardour-vst3-scan.log" 2>&1 || { echo "check-ardour: Ardour's VST3 scanner failed" >&2; cat "$out/ardour-vst3-scan.log" >&2; exit 1; }
session="$work/session"

run_phase() {
    { echo "PHASE = '$1'"; echo "SESSION_DIR = '$session'"; echo "NAME = 'QM Amber Bow'"; cat "$here/session.lua"; } \
        > "$work/$1.lua"
    timeout 300 ardour7-lua "$work/$1.lua" > "$out/ardour-$1.log" 2>&1 || true
}

run_phase create
run_phase reload
# Ardour 7.3's exporter has aborted while shutting down after writing the file ("double free or corruption"),
# with the LV2's mends and without them; whose teardown it is is not known yet. Its status is reported, the file
# is what the check judges.
status=0
timeout 300 ardour7-export -b float -o "$work/export.wav" "$session" check > "$out/ardour-export.log" 2>&1 || status=$?
echo "ardour7-export: exit status $status" | tee "$out/export-status.txt"
cat "$out/ardour-create.log" "$out/ardour-reload.log" "$out/ardour-export.log" > "$out/ardour.log"
version=$(ardour7-lua --version 2>/dev/null | sed -n 's/^.*version \([0-9][0-9.]*\).*$/\1/p' | head -1)
python3 "$here/compare.py" "$out/ardour.log" "$session" "$artefacts/LV2/AmberBow.lv2" "$work/export.wav" \
    "${version:-0}" | tee "$out/result.txt"
exit "${PIPESTATUS[0]}"
