#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# Pass CTest arguments to run a part, e.g. ./test.sh -L engine
# MIRETH_TEST_JOBS sets how many tests run at once (default: eight per core).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
# The Windows programs, for the windows tests that run them under Wine; the
# one reason to go without them is a missing Windows kit.
kit_status=0
kit=$(./scripts/windows-build.sh --find-kit) || kit_status=$?
if [ $kit_status -eq 0 ]; then
  ./scripts/windows-build.sh --build-dir "$BUILD_DIR/windows"
elif [ $kit_status -eq 77 ]; then
  echo "Windows tests skipped: $kit"
else
  echo "$kit" >&2
  exit 1
fi
cd "$BUILD_DIR"
# Most tests spend their time waiting on the simulator's pauses and time
# limits, not computing, so many run side by side; the few that compute
# run at a lower priority (tests/portability).
ctest --output-on-failure -j"${MIRETH_TEST_JOBS:-$(( $(nproc) * 8 ))}" "$@"
