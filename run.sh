#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestova Mireth.
#   ./run.sh             with the simulated instrument on loopback (a network
#                        instrument and a USB one on a pseudo-terminal)
#   ./run.sh --hardware  with real instruments: probes serial ports and
#                        broadcasts on the local network
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

hardware=0
for arg in "$@"; do
  case "$arg" in
    --hardware) hardware=1 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "Unknown option: $arg (see ./run.sh --help)" >&2; exit 2 ;;
  esac
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start ./run.sh from a desktop session, or under a virtual one with: xvfb-run -a ./run.sh" >&2
  exit 1
fi

./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target mireth smu-sim
bin="$root/$BUILD_DIR/bin"

if [ $hardware -eq 1 ]; then
  echo "Starting with real instruments: the application will probe this machine's serial ports and broadcast a discovery probe on the local network."
  unset MIRETH_BROADCAST_ADDRESS MIRETH_SERIAL_PORTS MIRETH_UPDATE_URL
  exec "$bin/mireth"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mireth-demo.XXXXXX")
sim_pid=""
http_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$http_pid" ] && kill "$http_pid" 2>/dev/null && wait "$http_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The simulator on the first loopback address whose ports are free.
address=""
for n in $(seq 200 250); do
  candidate="127.0.0.$n"
  : >"$work/sim.out"
  "$bin/smu-sim" --address "$candidate" --pty-link "$work/smu-usb" --log "$work/sim-log.jsonl" \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 50); do
    grep -q '^ready' "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^ready' "$work/sim.out"; then
    address=$candidate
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
echo "Simulated instrument: network $address, USB $work/smu-usb (command log: $work/sim-log.jsonl)"

# A loopback update server that reports this version, if python3 is at hand.
update_url="http://127.0.0.1:9/latest.txt"
if command -v python3 >/dev/null; then
  mkdir -p "$work/www"
  printf '4.0.4' >"$work/www/latest.txt"
  port=$((20000 + RANDOM % 20000))
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
  http_pid=$!
  update_url="http://127.0.0.1:$port/latest.txt"
fi

export MIRETH_BROADCAST_ADDRESS="$address"
export MIRETH_SERIAL_PORTS="$work/smu-usb"
export MIRETH_UPDATE_URL="$update_url"
"$bin/mireth"
