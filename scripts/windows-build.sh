#!/usr/bin/env bash
# Builds the Windows programs with the MinGW-w64 cross compiler and the
# Windows kit (Qt 5 and QCustomPlot built for Windows), for the tests that run
# them under Wine and for the installer.
#
#   scripts/windows-build.sh [--build-dir DIR] [--jobs N] [TARGET...]
#   scripts/windows-build.sh --find-kit
#
#   --build-dir DIR  the Windows build folder (default: build/windows)
#   --jobs N         compiles at once (default: the number of cores)
#   --find-kit       print the kit's folder, unpacking it first, and stop
#   TARGET...        what to build (default: the programs and everything the
#                    `windows` tests run)
#
# The kit is MIRETH_WINDOWS_KIT (an archive, or a folder holding the archive or
# the unpacked kit), else ../shared/windows-kit beside the project. An archive
# unpacks to /opt/mireth-windows-kit, again only when it changed.
# Exit status: 0 built, 1 failed, 2 usage, 77 no kit (nothing to build).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$source_dir/build/windows
jobs=$(nproc 2>/dev/null || echo 2)
find_only=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --find-kit) find_only=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "Unknown option $1 (see --help)" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

kit_prefix=/opt/mireth-windows-kit
kit_archive_name=mireth-windows-kit.tar.xz

# Sets kit_dir to the unpacked kit, or returns 1 when there is none.
find_kit() {
  local given=${MIRETH_WINDOWS_KIT:-$source_dir/../shared/windows-kit} archive=""
  if [ -f "$given" ]; then
    archive=$given
  elif [ -f "$given/$kit_archive_name" ]; then
    archive=$given/$kit_archive_name
  elif [ -f "$given/bin/Qt5Core.dll" ]; then
    kit_dir=$(cd "$given" && pwd)
    return 0
  else
    return 1
  fi
  # The stamp names the archive it came from, so a new kit replaces the old.
  local stamp
  stamp=$(stat -c '%s %Y' "$archive")
  if [ "$(cat "$kit_prefix/.unpacked-from" 2>/dev/null)" != "$stamp" ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo rm -rf "$kit_prefix"
    $sudo tar -C / -xJf "$archive" "${kit_prefix#/}"
    echo "$stamp" | $sudo tee "$kit_prefix/.unpacked-from" >/dev/null
  fi
  kit_dir=$kit_prefix
}

if ! find_kit; then
  echo "no Windows kit (MIRETH_WINDOWS_KIT, or ../shared/windows-kit beside the project)"
  exit 77
fi
if [ $find_only -eq 1 ]; then
  echo "$kit_dir"
  exit 0
fi

# Boost's stack trace is headers only and the same for every system: Linux's
# copy, seen alone, so that no other Linux header reaches the Windows compiles.
host_headers=$build_dir/host-headers
mkdir -p "$host_headers"
if [ -d /usr/include/boost ]; then
  ln -sfn /usr/include/boost "$host_headers/boost"
fi

cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/MingwToolchain.cmake" \
  -DMIRETH_WINDOWS_KIT_DIR="$kit_dir" \
  -DMIRETH_BOOST_INCLUDE_DIR="$host_headers" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build_dir/configure.log" 2>&1 || {
  cat "$build_dir/configure.log"
  exit 1
}
if [ ${#targets[@]} -eq 0 ]; then
  targets=(windows_programs)
fi
cmake --build "$build_dir" -j"$jobs" --target "${targets[@]}"
