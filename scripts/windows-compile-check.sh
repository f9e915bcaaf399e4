#!/usr/bin/env bash
# Checks that every source of the application and its tools compiles for
# Windows: each .cpp under src/, tools/ and bench/ goes through the MinGW-w64
# compiler (-fsyntax-only) against this machine's Qt 5 headers, which take
# their Windows branches under that compiler. An error, or a warning that
# points at one of our files, fails the check; Qt's and the system's headers
# are system headers, so their own noise does not count.
#
#   scripts/windows-compile-check.sh [OPTIONS] [FILE...]
#
#   --build-dir DIR   build folder: the check works in DIR/windows-check and
#                     finds generated headers in DIR (default: build)
#   --jobs N          parallel compiler runs (default: the number of cores)
#   --qt-include DIR  Qt 5's include folder (default: from pkg-config)
#   --expose PATH     a header or header folder of a library outside Qt (e.g.
#                     /usr/include/qcustomplot.h), offered without the rest of
#                     its folder, whose Linux headers must stay out of sight;
#                     repeatable (default: QCustomPlot's header and Boost)
#   FILE...           check only these sources
#
# The Qt headers are compiled once into two precompiled headers (a core one,
# and one with the widgets and the plot library for the sources that use
# them), rebuilt when the compiler, the Qt headers or the flags change.
# Exit status: 0 clean, 1 findings, 2 usage, 77 compiler not installed
# (scripts/install-deps.sh installs it).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$source_dir/build
jobs=$(nproc 2>/dev/null || echo 2)
qt_include=""
exposed=()
files=()

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --qt-include) qt_include=$2; shift 2 ;;
    --expose) exposed+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "Unknown option $1 (see --help)" >&2; exit 2 ;;
    *) files+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"); shift ;;
  esac
done

compiler=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$compiler" >/dev/null; then
  echo "SKIP: the MinGW-w64 compiler $compiler is not installed (scripts/install-deps.sh installs it)."
  exit 77
fi
if [ -z "$qt_include" ]; then
  qt_include=$(pkg-config --variable=includedir Qt5Core 2>/dev/null || true)
fi
if [ ! -f "$qt_include/QtCore/qglobal.h" ]; then
  echo "Qt 5's headers not found (give --qt-include)." >&2
  exit 2
fi
if [ ${#exposed[@]} -eq 0 ]; then
  for candidate in /usr/include/qcustomplot.h /usr/include/boost; do
    [ -e "$candidate" ] && exposed+=("$candidate")
  done
fi

work=$build_dir/windows-check
mkdir -p "$work/logs" "$work/expose"
rm -f "$work"/logs/*

# Libraries from the Linux include folder, seen one by one.
for path in "${exposed[@]}"; do
  ln -sfn "$path" "$work/expose/$(basename "$path")"
done

flags=(-std=c++17 -DUNICODE -D_UNICODE -Wall -Wextra -fdiagnostics-color=never)
for dir in "$qt_include" "$qt_include"/Qt*/; do
  flags+=(-isystem "${dir%/}")
done
flags+=(-isystem "$work/expose" -I "$source_dir/src")
# A tool's folder is the include folder of its library (the simulator's core
# for the benchmarks, for instance).
for dir in "$source_dir"/tools/*/; do
  flags+=(-iquote "${dir%/}")
done
# Headers made by moc or uic, for a source that includes one.
if [ -d "$build_dir/src" ] || [ -d "$build_dir/tools" ]; then
  while IFS= read -r dir; do
    flags+=(-iquote "$dir")
  done < <(find "$build_dir/src" "$build_dir/tools" "$build_dir/bench" -type d -path '*_autogen/include' 2>/dev/null | sort)
fi

# ---- Precompiled Qt headers ---------------------------------------------------

cat >"$work/core.h.new" <<'EOF'
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextCodec>
#include <QtCore/QVariant>
#include <QtCore/QVector>
EOF
cat >"$work/gui.h.new" <<'EOF'
#include "core.h"
#include <QtWidgets/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <qcustomplot.h>
EOF

stamp=$({
  "$compiler" --version
  printf '%s\n' "${flags[@]}"
  cat "$work/core.h.new" "$work/gui.h.new" "$qt_include/QtCore/qconfig.h" "$qt_include/QtCore/qtcore-config.h" 2>/dev/null
  for path in "${exposed[@]}"; do ls -lL "$path"; done
} | sha1sum | cut -d' ' -f1)

# Only the header lines name the headers: an unchanged header keeps its PCH.
for name in core gui; do
  cmp -s "$work/$name.h.new" "$work/$name.h" 2>/dev/null || mv "$work/$name.h.new" "$work/$name.h"
  rm -f "$work/$name.h.new"
done
if [ "$(cat "$work/pch.stamp" 2>/dev/null)" != "$stamp" ] || [ ! -f "$work/core.h.gch" ] || [ ! -f "$work/gui.h.gch" ]; then
  rm -f "$work/pch.stamp" "$work/core.h.gch" "$work/gui.h.gch"
  "$compiler" "${flags[@]}" -x c++-header "$work/core.h" -o "$work/core.h.gch.tmp" &
  core_pid=$!
  "$compiler" "${flags[@]}" -x c++-header "$work/gui.h" -o "$work/gui.h.gch.tmp"
  wait "$core_pid"
  mv "$work/core.h.gch.tmp" "$work/core.h.gch"
  mv "$work/gui.h.gch.tmp" "$work/gui.h.gch"
  echo "$stamp" >"$work/pch.stamp"
fi

# ---- Sources -------------------------------------------------------------------

if [ ${#files[@]} -eq 0 ]; then
  while IFS= read -r file; do
    files+=("$file")
  done < <(find "$source_dir/src" "$source_dir/tools" "$source_dir/bench" -name '*.cpp' 2>/dev/null | sort)
fi

# The larger PCH pays off only for sources that use widgets or the plot.
pch_for() {
  local source=$1 header=${1%.cpp}.h include
  while IFS= read -r include; do
    case "$include" in
      qcustomplot.h|views/*|presenters/*|gui/*|util/KestovaWidgets.h|util/FileDialogs.h) echo gui; return ;;
      Q*) if [ -e "$qt_include/QtWidgets/$include" ] || [ -e "$qt_include/QtGui/$include" ]; then echo gui; return; fi ;;
    esac
  done < <(grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+' "$source" "$header" 2>/dev/null |
           sed -E 's/.*[<"]//')
  echo core
}

list=$work/sources.txt
: >"$list"
for file in "${files[@]}"; do
  printf '%s\0%s\0' "$(pch_for "$file")" "$file" >>"$list"
done

log_for() {
  echo "$work/logs/$(echo "${1#"$source_dir"/}" | tr '/' '_').log"
}

compile_one() {
  local pch=$1 source=$2 log
  log=$(log_for "$source")
  if "$compiler" "${flags[@]}" -fsyntax-only -include "$work/$pch.h" "$source" >"$log" 2>&1; then
    echo 0 >"$log.rc"
  else
    echo 1 >"$log.rc"
  fi
}

started=$(date +%s)
export -f compile_one log_for
export compiler work source_dir
export flags_text
flags_text=$(printf '%s\n' "${flags[@]}")
xargs -0 -n 2 -P "$jobs" bash -c 'mapfile -t flags <<<"$flags_text"; compile_one "$1" "$2"' _ <"$list"

# ---- Findings ------------------------------------------------------------------

failed=0
count=0
while IFS= read -r -d '' _ && IFS= read -r -d '' source; do
  count=$((count + 1))
  log=$(log_for "$source")
  # Warnings count where they point at our files; generated files are not ours.
  ours=$(awk -v src="$source_dir/" -v gen="$build_dir/" \
    'index($0, src) == 1 && index($0, gen) != 1 && $0 ~ /:[0-9]+:[0-9]+: warning:/' "$log")
  if [ "$(cat "$log.rc")" != 0 ] || [ -n "$ours" ]; then
    failed=$((failed + 1))
    echo "== ${source#"$source_dir"/}"
    cat "$log"
  fi
done <"$list"

seconds=$(( $(date +%s) - started ))
if [ $failed -gt 0 ]; then
  echo "Windows compile check: $failed of $count sources fail."
  exit 1
fi
echo "Windows compile check: $count sources compile for Windows (${seconds} s, $jobs jobs)."
