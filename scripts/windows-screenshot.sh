#!/usr/bin/env bash
# Makes docs/windows.png: the Windows build's main window as Wine draws it
# (a Windows frame in a Wine desktop on a virtual X display), after a finished
# twelve-pixel run on the simulated instrument, with the currents on the
# "Log |I|" scale.
# Touches none of your profiles, settings or files: a Wine prefix and a home
# of its own, removed at the end.
#
#   scripts/windows-screenshot.sh [OUTPUT.png]     (default docs/windows.png)
#
# Needs the Windows build (scripts/windows-build.sh, in build/windows or
# WINDOWS_BUILD_DIR), the Linux build's smu-sim (build or BUILD_DIR), Wine,
# Xvfb and ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
output=${1:-docs/windows.png}
build=${WINDOWS_BUILD_DIR:-build/windows}
bin=$(cd "$build/bin" && pwd)
for tool in wine Xvfb import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[ -f "$bin/mireth-screenshot.exe" ] || { echo "no $bin/mireth-screenshot.exe: scripts/windows-build.sh" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mireth-windows-shot.XXXXXX")
export MIRETH_WINE_PREFIX=$work/prefix MIRETH_WINDOWS_BIN_DIR=$bin
export MIRETH_WINDOWS_KIT_DIR=${MIRETH_WINDOWS_KIT_DIR:-$(./scripts/windows-build.sh --find-kit)}
export MIRETH_SERIAL_PORTS= MIRETH_UPDATE_URL=http://127.0.0.1:9/none
wine_sh=$root/scripts/windows-wine.sh
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  "$wine_sh" stop
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: the first free number from 90.
display=90
while [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1700x1100x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:$display
"$wine_sh" prefix >/dev/null

# The Linux build's simulator: under Wine the Windows one's discovery reply
# names the wrong address (docs/windows.md).
address=127.0.7.90
linux_bin=${BUILD_DIR:-build}/bin
"$linux_bin/smu-sim" --address "$address" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
  grep -q '^ready' "$work/sim.out" && break
  sleep 0.2
done
grep -q '^ready' "$work/sim.out" || { cat "$work/sim.out" >&2; exit 1; }

# The window in a Wine desktop, which draws Windows' frame around it.
mkdir -p "$work/Measurements"
MIRETH_BROADCAST_ADDRESS=$address MIRETH_WINE_DISPLAY=1 MIRETH_TEST_HOME=$work/home \
  "$wine_sh" run explorer "/desktop=Mireth,1680x1080" "$(printf 'Z:%s' "$bin/mireth-screenshot.exe" | tr / '\\')" \
  "Z:$(printf '%s' "$work/shot.png" | tr / '\\')" "Z:$(printf '%s' "$work/Measurements" | tr / '\\')" \
  "Z:$(printf '%s' "$work/shot-log.png" | tr / '\\')" >"$work/app.out" 2>&1 &
pids+=($!)
# The program saves its own picture when the run is drawn, switches to the
# log scale and saves another 1.5 s later: the screen is taken in between.
# Twelve pixels take minutes under Wine on a busy machine.
for _ in $(seq 1 9000); do
  [ -s "$work/shot.png" ] && break
  sleep 0.1
done
[ -s "$work/shot.png" ] || { cat "$work/app.out" >&2; echo "the window never finished its run" >&2; exit 1; }
sleep 0.8
import -display ":$display" -window root -crop 1680x1080+0+0 "$work/screen.png"
mkdir -p "$(dirname "$output")"
convert "$work/screen.png" -dither None -colors 128 -strip "PNG8:$output" 2>/dev/null || cp "$work/screen.png" "$output"
echo "Wrote $output ($(du -k "$output" | cut -f1) KiB)"
