#!/usr/bin/env bash
# Builds the Debian package with CPack, lists it, unpacks it into a scratch
# root and checks what a user gets: the application beside its licence (with
# the link in bin), the three tools, the desktop entry and its icon, the
# copyright file and the simulator's README; then runs the installed tools'
# help from the scratch root.
#
#   scripts/package-check.sh [BUILD_DIR]     (default: build, configured)
#
# Exit status 0 when the package is complete, 1 otherwise, 77 without
# Debian's packaging tools.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$root_dir/build}" && pwd)

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (not a Debian system?)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mireth-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# What the package holds; the tests need not be built.
cmake --build "$build_dir" -j"$(nproc)" --target mireth mireth_license mireth-cli vantrel-cli smu-sim \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; echo "build failed"; exit 1; }
(cd "$build_dir" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  echo "cpack failed"
  exit 1
}
package=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n1)
[ -n "$package" ] || { echo "cpack made no .deb"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "== $(basename "$package")"
dpkg-deb --field "$package" Package Version Architecture Depends
echo "== contents"
dpkg-deb --contents "$package" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }'

scratch=$work/root
dpkg-deb -x "$package" "$scratch"

expected=(
  usr/libexec/kestova-mireth/mireth
  usr/libexec/kestova-mireth/LICENSE.txt
  usr/bin/mireth
  usr/bin/mireth-cli
  usr/bin/vantrel-cli
  usr/bin/smu-sim
  usr/share/applications/kestova-mireth.desktop
  usr/share/icons/hicolor/scalable/apps/kestova-mireth.svg
  usr/share/doc/kestova-mireth/copyright
  usr/share/doc/kestova-mireth/smu-sim/README.md
)
for path in "${expected[@]}"; do
  [ -e "$scratch/$path" ] || fail "missing /$path"
done

# The link leads to the program, which finds its licence beside itself.
if [ -L "$scratch/usr/bin/mireth" ]; then
  target=$(cd "$scratch/usr/bin" && realpath -m "$(readlink mireth)")
  [ "$target" = "$(realpath -m "$scratch/usr/libexec/kestova-mireth/mireth")" ] ||
    fail "/usr/bin/mireth points at $(readlink "$scratch/usr/bin/mireth")"
else
  fail "/usr/bin/mireth is not a link"
fi
cmp -s "$scratch/usr/libexec/kestova-mireth/LICENSE.txt" "$scratch/usr/share/doc/kestova-mireth/copyright" ||
  fail "the copyright file differs from LICENSE.txt"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$scratch/usr/libexec/kestova-mireth/LICENSE.txt" ||
  fail "LICENSE.txt holds no GPL text"

# The desktop entry starts the linked program and names the installed icon.
desktop=$scratch/usr/share/applications/kestova-mireth.desktop
grep -qx 'Exec=mireth' "$desktop" || fail "the desktop entry does not start mireth"
grep -qx 'Icon=kestova-mireth' "$desktop" || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

# Stripped programs that run from where the package put them.
for program in usr/libexec/kestova-mireth/mireth usr/bin/mireth-cli usr/bin/vantrel-cli usr/bin/smu-sim; do
  if file "$scratch/$program" 2>/dev/null | grep -q 'not stripped'; then
    fail "/$program is not stripped"
  fi
done
export MIRETH_BROADCAST_ADDRESS=127.0.0.1 MIRETH_SERIAL_PORTS= MIRETH_UPDATE_URL=http://127.0.0.1:9/none
for tool in mireth-cli vantrel-cli smu-sim; do
  "$scratch/usr/bin/$tool" --help >"$work/$tool.help" 2>&1 || fail "$tool --help from the package"
  grep -q "Usage: $tool" "$work/$tool.help" || fail "$tool --help prints no usage"
done

depends=$(dpkg-deb --field "$package" Depends)
for library in libqt5widgets5 libqt5serialport5 libqt5svg5 libqcustomplot; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library"
done

if [ $failures -gt 0 ]; then
  echo "Package check: $failures findings."
  exit 1
fi
echo "Package check: $(basename "$package") is complete ($(du -h "$package" | cut -f1))."
