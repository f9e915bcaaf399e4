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
cd "$BUILD_DIR"
# Most tests spend their time waiting on the simulator's pauses and time
# limits, not computing, so many run side by side; the few that compute
# run at a lower priority (tests/portability).
ctest --output-on-failure -j"${MIRETH_TEST_JOBS:-$(( $(nproc) * 8 ))}" "$@"
