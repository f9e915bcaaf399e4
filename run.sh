#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestova Mireth.
#   ./run.sh             with the simulated instrument on loopback: one network
#                        instrument and one USB instrument on a pseudo-terminal
#   ./run.sh --hardware  with real instruments: probes this machine's serial
#                        ports and broadcasts on the local network
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

hardware=0
for arg in "$@"; do
  case "$arg" in
    --hardware) hardware=1 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "Unknown option: $arg (see ./run.sh --help)" >&2; exit 2 ;;
  esac
done

# Qt's own display-less platforms (offscreen, vnc, ...) need no display.
case "${QT_QPA_PLATFORM:-xcb}" in xcb*|wayland*) needs_display=1 ;; *) needs_display=0 ;; esac
if [ $needs_display -eq 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start ./run.sh from a desktop session (or over ssh -X), or in a virtual display with: xvfb-run -a ./run.sh" >&2
  exit 1
fi

./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target mireth smu-sim
bin="$root/$BUILD_DIR/bin"

if [ $hardware -eq 1 ]; then
  echo "Starting with real instruments: the application will probe this machine's serial ports and broadcast a discovery probe (UDP port 8889) on the local network."
  unset MIRETH_BROADCAST_ADDRESS MIRETH_SERIAL_PORTS MIRETH_UPDATE_URL
  exec "$bin/mireth"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mireth-demo.XXXXXX")
sim_pid=""
http_pid=""
stop_child() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  set +e
  stop_child "$http_pid"
  stop_child "$sim_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator on the first loopback address whose ports are free.
address=""
for n in $(seq 200 250); do
  candidate="127.0.0.$n"
  "$bin/smu-sim" --address "$candidate" --pty-link "$work/smu-usb" --log "$work/sim-log.jsonl" \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready' "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^ready' "$work/sim.out"; then
    address=$candidate
    break
  fi
  stop_child "$sim_pid"
  sim_pid=""
done
if [ -z "$address" ]; then
  echo "Could not start the simulated instrument:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
echo "Simulated instrument: network $address, USB $work/smu-usb (command log: $work/sim-log.jsonl)"

# A loopback update server that offers the version being built, when python3
# is at hand; without it "Check for updates" reports that it cannot check.
update_url="http://127.0.0.1:9/latest.txt"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
if command -v python3 >/dev/null && [ -n "$version" ]; then
  mkdir -p "$work/www"
  # UTF-16 with a byte-order mark is read the same whatever the text's length.
  printf '%s' "$version" | iconv -f UTF-8 -t UTF-16 >"$work/www/latest.txt"
  python3 -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$work/www" >"$work/http.port" 2>/dev/null &
  http_pid=$!
  for _ in $(seq 1 50); do
    [ -s "$work/http.port" ] && break
    sleep 0.1
  done
  if [ -s "$work/http.port" ]; then
    update_url="http://127.0.0.1:$(head -n1 "$work/http.port")/latest.txt"
  fi
fi

export MIRETH_BROADCAST_ADDRESS="$address"
export MIRETH_SERIAL_PORTS="$work/smu-usb"
export MIRETH_UPDATE_URL="$update_url"
"$bin/mireth"
