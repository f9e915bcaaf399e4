#!/usr/bin/env bash
# Makes the Windows installer with CPack and NSIS (makensis) from the Windows
# build, installs it silently into a fresh Wine prefix, starts the installed
# mireth-cli.exe --version and the installed application (offscreen), and
# uninstalls it; checks that the programs find every library and plugin they
# need beside them (no kit on the path), and that the uninstaller removes the
# programs but leaves the user's profiles, run history and data as they were.
#
#   scripts/windows-installer-check.sh [WINDOWS_BUILD_DIR]   (default build/windows)
#
# MIRETH_WINDOWS_KIT_DIR is not used: the installed programs must do without.
# Exit status 0 when all is well, 1 otherwise, 77 without a Windows build.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root_dir/build/windows}
[ -f "$build_dir/CMakeCache.txt" ] || { echo "SKIP: no Windows build in $build_dir (scripts/windows-build.sh)"; exit 77; }
build_dir=$(cd "$build_dir" && pwd)
for tool in makensis wine cpack; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mireth-installer.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
# Wine links the user's Documents and Desktop to folders of HOME: a home of
# its own keeps the check out of yours.
export HOME=$work/home
# No menu entries or file associations on the Linux desktop.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Bounded: a program that waits for a click would otherwise hang the check.
run() {  # run SECONDS PROGRAM [ARGUMENTS...]
  local seconds=$1
  shift
  timeout --kill-after=10 "$seconds" wine "$@"
}

# ---- The installer ----------------------------------------------------------

# What the installer holds; the tests need not be built.
cmake --build "$build_dir" -j"$(nproc)" --target mireth mireth_license mireth-cli vantrel-cli smu-sim \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; echo "build failed"; exit 1; }
(cd "$build_dir" && cpack -G NSIS -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  echo "cpack failed"
  exit 1
}
installer=$(find "$work/out" -maxdepth 1 -name '*.exe' | head -n1)
[ -n "$installer" ] || { cat "$work/cpack.log"; echo "cpack made no installer"; exit 1; }
echo "== $(basename "$installer") ($(du -h "$installer" | cut -f1))"

# ---- Install into a fresh prefix ---------------------------------------------

mkdir -p "$WINEPREFIX"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree,mshtml=" wineboot --init >/dev/null 2>&1
drive_c=$WINEPREFIX/drive_c
install_dir="$drive_c/Program Files/Kestova Mireth"
run 300 "$installer" /S
wineserver -w
bin="$install_dir/bin"
expected=(
  "Kestova Mireth.exe" mireth-cli.exe vantrel-cli.exe smu-sim.exe LICENSE.txt
  Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll Qt5Network.dll Qt5Sql.dll Qt5PrintSupport.dll Qt5Svg.dll Qt5SerialPort.dll
  qcustomplot.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
  platforms/qwindows.dll platforms/qoffscreen.dll sqldrivers/qsqlite.dll imageformats/qsvg.dll
  styles/qwindowsvistastyle.dll
)
for file in "${expected[@]}"; do
  [ -f "$bin/$file" ] || fail "not installed: bin/$file"
done
[ -f "$install_dir/Uninstall.exe" ] || fail "no Uninstall.exe"
# Nothing of the tests or the kit's host tools.
if find "$install_dir" -iname 'tst_*' -o -iname 'Qt5Test.dll' | grep -q .; then
  fail "test programs or Qt Test installed"
fi
echo "== installed"
(cd "$install_dir" && find . -type f | sort | sed 's|^\./|  |')

# ---- The installed programs, with nothing but what the installer laid down ---

version=$(run 120 "$bin/mireth-cli.exe" --version 2>&1 | tr -d '\r') || fail "mireth-cli.exe --version: $version"
project_version=$(sed -n 's/^project(KestovaMireth VERSION \([0-9.]*\).*/\1/p' "$root_dir/CMakeLists.txt")
[[ $version == *"$project_version"* ]] || fail "mireth-cli.exe --version says '$version', not $project_version"
echo "== mireth-cli.exe --version: $version"

# The user's own files, made before the application starts for the first time.
# Wine names the user's folder after the Unix user.
user_dir=$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
[ -n "$user_dir" ] || { echo "no user folder in the prefix"; exit 1; }
profile_dir="$user_dir/AppData/Local/Kestova/Mireth"
documents=$user_dir/Documents
mkdir -p "$profile_dir" "$documents/Measurements"
printf '[SYSTEM]\r\naddress = 127.0.7.99\r\n' >"$profile_dir/Lab.kmp"
printf 'not a database, but the user'"'"'s\r\n' >"$profile_dir/Runs.sqlite"
printf 'Voltage (V),Current (A)\r\n0,0\r\n' >"$documents/Measurements/Cell Pixel 1.csv"

# The application, offscreen: it must start, stay up and write its log.
MIRETH_BROADCAST_ADDRESS=127.0.7.99 MIRETH_SERIAL_PORTS= MIRETH_UPDATE_URL=http://127.0.0.1:9/none \
  WINEQT_QPA_PLATFORM=offscreen wine "$bin/Kestova Mireth.exe" >"$work/app.out" 2>&1 &
app=$!
sleep 15
if kill -0 "$app" 2>/dev/null; then
  echo "== Kestova Mireth.exe is running"
  wine taskkill /f /im "Kestova Mireth.exe" >/dev/null 2>&1 || true
  wait "$app" 2>/dev/null || true
else
  wait "$app" && status=0 || status=$?
  fail "Kestova Mireth.exe ended within 15 s (exit $status): $(cat "$work/app.out")"
fi
wineserver -w

# The user's files as they are before the uninstaller runs, the application's
# own (its log, its settings) included.
user_files() {
  find -L "$drive_c/users" -type f \( -path '*Kestova*' -o -path '*Measurements*' \) -print0 | sort -z | xargs -0 -r sha1sum
}
before=$(user_files)
[ -n "$before" ] || fail "no user files to keep"

# ---- Uninstall -----------------------------------------------------------------

run 300 "$install_dir/Uninstall.exe" /S
wineserver -w
for file in "Kestova Mireth.exe" mireth-cli.exe Qt5Core.dll platforms/qwindows.dll; do
  [ ! -e "$bin/$file" ] || fail "left after uninstalling: bin/$file"
done
after=$(user_files)
if [ "$before" != "$after" ]; then
  fail "the uninstaller changed the user's files"
  diff <(echo "$before") <(echo "$after") || true
fi
echo "== uninstalled; the user's files as they were:"
echo "$after" | sed "s|$drive_c/||; s|^[0-9a-f]*  |  |"

if [ $failures -gt 0 ]; then
  echo "Windows installer check: $failures findings."
  exit 1
fi
echo "Windows installer check: $(basename "$installer") installs, runs and uninstalls cleanly."
