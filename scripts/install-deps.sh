#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, and nothing that is
# already there. Safe to run again and again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  qtbase5-dev libqt5svg5-dev libqt5serialport5-dev libqcustomplot-dev
  libboost-stacktrace-dev
  libqt5sql5-sqlite libqt5sql5-psql postgresql
  g++-mingw-w64-x86-64-posix
  xvfb xauth
  ccache poppler-utils fonts-dejavu-core
  base-files
)

# With the Windows kit: Wine to run the Windows build's programs and NSIS to
# make its installer (scripts/windows-build.sh finds the kit).
if ./scripts/windows-build.sh --find-kit >/dev/null 2>&1; then
  packages+=(wine wine64 fonts-wine fonts-dejavu-core nsis)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
