#!/usr/bin/env bash
# Makes docs/screenshot.png for the user guide: the application after a
# finished twelve-pixel run on the simulated instrument, in a virtual display
# (Xvfb). Touches none of your profiles, settings or files.
#   ./scripts/screenshot.sh [OUTPUT.png [LOG_OUTPUT.png]]
#   ./scripts/screenshot.sh --campaign [OUTPUT.png [MAIN_OUTPUT.png]]
# With a second name, also a picture with the currents on the "Log |I|" scale.
# With --campaign, docs/campaign.png: the campaign window after five rounds
# of a stability campaign of twelve pixels that age within the hour (about
# eight minutes); with a second name, also the main window meanwhile.
# BUILD_DIR chooses the build folder (default: build); SCREEN_SIZE the
# virtual screen (default: 1456x1000, room for the window's 1440 x 960 and
# the frame it allows for; 1280x720 shows a laptop's screen).
set -euo pipefail
cd "$(dirname "$0")/.."
campaign=0
if [ "${1:-}" = "--campaign" ]; then
  campaign=1
  shift
fi
if [ $campaign -eq 1 ]; then
  output=${1:-docs/campaign.png}
  log_output=""
  main_output=${2:-}
  sim_options=(--ageing 20m)
else
  output=${1:-docs/screenshot.png}
  log_output=${2:-}
  main_output=""
  sim_options=()
fi

./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target mireth-screenshot smu-sim
bin="$(pwd)/$BUILD_DIR/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/mireth-screenshot.XXXXXX")
sim_pid=""
cleanup() {
  set +e
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator on the first loopback address whose ports are free.
address=""
for n in $(seq 230 250); do
  "$bin/smu-sim" --address "127.0.0.$n" --pty-link "$work/smu-usb" ${sim_options[@]+"${sim_options[@]}"} \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready' "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^ready' "$work/sim.out"; then
    address="127.0.0.$n"
    break
  fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
done
if [ -z "$address" ]; then
  echo "Could not start the simulated instrument:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

# A home of its own: first-start settings, and nothing of yours read or written.
mkdir -p "$work/home/Measurements" "$work/runtime"
chmod 700 "$work/runtime"
if [ $campaign -eq 1 ]; then
  shot_args=(--campaign "$work/shot.png" "$work/home/Measurements" 5 ${main_output:+"$work/shot-main.png"})
else
  shot_args=("$work/shot.png" "$work/home/Measurements" ${log_output:+"$work/shot-log.png"})
fi
# The window's default size, or the screen's where that is smaller: without
# a window manager it is not maximised.
screen_size=${SCREEN_SIZE:-1456x1000}
HOME="$work/home" LOCALAPPDATA="$work/home/localappdata" XDG_CONFIG_HOME="$work/home/config" \
XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work" \
MIRETH_BROADCAST_ADDRESS="$address" MIRETH_SERIAL_PORTS="$work/smu-usb" \
MIRETH_UPDATE_URL="http://127.0.0.1:9/latest.txt" \
  xvfb-run -a -s "-screen 0 ${screen_size}x24" "$bin/mireth-screenshot" "${shot_args[@]}"

mkdir -p "$(dirname "$output")"
# Fewer colours keep the picture small; the curves and text stay sharp.
# Where convert is missing or cannot do it, the picture is kept as it is.
if ! { command -v convert >/dev/null &&
       convert "$work/shot.png" -dither None -colors 96 -strip "PNG8:$output" 2>/dev/null; }; then
  cp "$work/shot.png" "$output"
fi
echo "Wrote $output ($(du -k "$output" | cut -f1) KiB)"
if [ -n "$main_output" ]; then
  mkdir -p "$(dirname "$main_output")"
  if ! { command -v convert >/dev/null &&
         convert "$work/shot-main.png" -dither None -colors 96 -strip "PNG8:$main_output" 2>/dev/null; }; then
    cp "$work/shot-main.png" "$main_output"
  fi
  echo "Wrote $main_output"
fi
if [ -n "$log_output" ]; then
  mkdir -p "$(dirname "$log_output")"
  cp "$work/shot-log.png" "$log_output"
  echo "Wrote $log_output"
fi
