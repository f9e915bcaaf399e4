#!/usr/bin/env bash
# Checks that every source of the application and its tools compiles for
# Windows: each .cpp under src/, tools/ and bench/ goes through the MinGW-w64
# compiler (-fsyntax-only) against this machine's Qt 5 headers, which take
# their Windows branches under that compiler, and each Windows resource
# script (.rc) through its resource compiler. An error, or a warning that
# points at one of our files, fails the check; Qt's and the system's headers
# are system headers, so their own noise does not count.
#
#   scripts/windows-compile-check.sh [OPTIONS] [FILE...]
#
#   --build-dir DIR   build folder: the check works in DIR/windows-check and
#                     finds generated headers in DIR (default: build)
#   --jobs N          parallel compiler runs (default: the number of cores)
#   --qt-include DIR  Qt 5's include folder (default: from pkg-config)
#   --full            check every source again, also those that passed before
#                     and have not changed since
#   --expose PATH     a header or header folder of a library outside Qt (e.g.
#                     /usr/include/qcustomplot.h), offered without the rest of
#                     its folder, whose Linux headers must stay out of sight;
#                     repeatable (default: QCustomPlot's header and Boost)
#   FILE...           check only these sources
#
# The Qt headers are compiled once into three precompiled headers (the core,
# the widgets too, the plot library too, each for the sources that reach
# them), rebuilt when the compiler, the Qt headers or the flags change. A
# source that passed is checked again only when it or one of our headers it
# includes has changed since, or when the precompiled headers were rebuilt.
# Exit status: 0 clean, 1 findings, 2 usage, 77 compiler not installed
# (scripts/install-deps.sh installs it).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$source_dir/build
jobs=$(nproc 2>/dev/null || echo 2)
qt_include=""
exposed=()
files=()
full=0

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --qt-include) qt_include=$2; shift 2 ;;
    --full) full=1; shift ;;
    --expose) exposed+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "Unknown option $1 (see --help)" >&2; exit 2 ;;
    *) files+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"); shift ;;
  esac
done

compiler=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
resource_compiler=${MINGW_WINDRES:-x86_64-w64-mingw32-windres}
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
# A passed source keeps its dependency list (.d) and a mark (.ok) for the
# next run; everything else of the last run goes.
find "$work/logs" -type f ! -name '*.ok' ! -name '*.d' -delete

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
for dir in "$source_dir"/tools/*/ "$source_dir/bench/support"; do
  flags+=(-iquote "${dir%/}")
done
# What the benchmarks' targets define for them.
flags+=(-DMIRETH_BIN_DIR=\"bin\")
# What the build defines for the one file that holds the version.
flags+=(-DMIRETH_VERSION=\"0\")
# Headers made by moc or uic, for a source that includes one. Include folders
# play no part in a PCH: these come and go with targets without rebuilding it.
generated=()
while IFS= read -r dir; do
  generated+=(-iquote "$dir")
done < <(find "$build_dir/src" "$build_dir/tools" "$build_dir/bench" -type d -path '*_autogen/include' 2>/dev/null | sort)

# ---- Precompiled Qt headers ---------------------------------------------------

pchs=(core gui plot)
printf '%s\n' '#include <algorithm>' '#include <atomic>' '#include <chrono>' '#include <cmath>' \
  '#include <functional>' '#include <map>' '#include <memory>' '#include <mutex>' '#include <optional>' \
  '#include <string>' '#include <thread>' '#include <vector>' \
  '#include <QtCore/QByteArray>' '#include <QtCore/QCoreApplication>' '#include <QtCore/QDir>' \
  '#include <QtCore/QElapsedTimer>' '#include <QtCore/QFile>' '#include <QtCore/QFileInfo>' \
  '#include <QtCore/QHash>' '#include <QtCore/QMap>' '#include <QtCore/QObject>' \
  '#include <QtCore/QRegularExpression>' '#include <QtCore/QString>' '#include <QtCore/QStringList>' \
  '#include <QtCore/QTextCodec>' '#include <QtCore/QVariant>' '#include <QtCore/QVector>' \
  >"$work/core.h.new"
printf '%s\n' '#include "core.h"' '#include <QtWidgets/QAction>' '#include <QtWidgets/QComboBox>' \
  '#include <QtWidgets/QGridLayout>' '#include <QtWidgets/QGroupBox>' '#include <QtWidgets/QLabel>' \
  '#include <QtWidgets/QMessageBox>' '#include <QtWidgets/QPushButton>' '#include <QtWidgets/QWidget>' \
  >"$work/gui.h.new"
# The plot library's header alone triples the size of a PCH, whose loading is
# the bulk of a check: only the sources that reach it get it.
printf '%s\n' '#include "gui.h"' '#include <qcustomplot.h>' >"$work/plot.h.new"

stamp=$({
  "$compiler" --version
  printf '%s\n' "${flags[@]}"
  for name in "${pchs[@]}"; do cat "$work/$name.h.new"; done
  cat "$qt_include/QtCore/qconfig.h" "$qt_include/QtCore/qtcore-config.h" 2>/dev/null || true
  for path in "${exposed[@]}"; do ls -lL "$path"; done
} | sha1sum | cut -d' ' -f1)

fresh=1
[ "$(cat "$work/pch.stamp" 2>/dev/null)" = "$stamp" ] || fresh=0
for name in "${pchs[@]}"; do
  # Rewritten only when changed: every source's dependency list names it.
  if cmp -s "$work/$name.h.new" "$work/$name.h"; then
    rm "$work/$name.h.new"
  else
    mv "$work/$name.h.new" "$work/$name.h"
  fi
  [ -f "$work/$name.h.gch" ] || fresh=0
done
if [ $fresh -eq 0 ] || [ $full -eq 1 ]; then
  rm -f "$work"/logs/*.ok
fi
if [ $fresh -eq 0 ]; then
  # No PCH may be in sight while the others are built from the same headers.
  rm -f "$work/pch.stamp" "$work"/*.gch "$work"/*.gch.tmp
  pids=()
  for name in "${pchs[@]}"; do
    "$compiler" "${flags[@]}" -x c++-header "$work/$name.h" -o "$work/$name.h.gch.tmp" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid"
  done
  for name in "${pchs[@]}"; do
    mv "$work/$name.h.gch.tmp" "$work/$name.h.gch"
  done
  echo "$stamp" >"$work/pch.stamp"
fi

# ---- Sources -------------------------------------------------------------------

all=0
if [ ${#files[@]} -eq 0 ]; then
  all=1
  while IFS= read -r file; do
    files+=("$file")
  done < <(find "$source_dir/src" "$source_dir/tools" "$source_dir/bench" -name '*.cpp' 2>/dev/null | sort)
fi

# What every file of ours includes, as written, from one pass of grep.
declare -A includes
while IFS= read -r line; do
  includes[${line%%:*}]+=" ${line#*:} "
done < <(find "$source_dir/src" "$source_dir/tools" "$source_dir/bench" \( -name '*.h' -o -name '*.cpp' \) -print0 |
           xargs -0 grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+' |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/:/')

# Our headers that reach the plot library's header, directly or through others.
declare -A plot=([qcustomplot.h]=1)
changed=1
while [ $changed -eq 1 ]; do
  changed=0
  for file in "${!includes[@]}"; do
    name=${file##*/}
    [[ $file == *.h ]] && [ -z "${plot[$name]:-}" ] || continue
    for include in ${includes[$file]}; do
      if [ -n "${plot[${include##*/}]:-}" ]; then
        plot[$name]=1
        changed=1
        break
      fi
    done
  done
done

# The larger PCHs pay off only for the sources that use widgets or the plot.
pch_for() {  # sets pch
  local include
  pch=core
  for include in ${includes[$1]:-} ${includes[${1%.cpp}.h]:-}; do
    if [ -n "${plot[${include##*/}]:-}" ]; then
      pch=plot
      return
    fi
    case "$include" in
      views/*|presenters/*|gui/*|util/KestovaWidgets.h|util/FileDialogs.h) pch=gui ;;
      Q*) if [ -e "$qt_include/QtWidgets/$include" ] || [ -e "$qt_include/QtGui/$include" ]; then pch=gui; fi ;;
    esac
  done
}

# The heaviest first, so that no long compile is left to run alone at the end.
list=$work/sources.txt
: >"$list"
for kind in plot gui core; do
  for file in "${files[@]}"; do
    pch_for "$file"
    [ "$pch" = "$kind" ] && printf '%s\0%s\0' "$pch" "$file" >>"$list"
  done
done

log_for() {  # sets log
  local relative=${1#"$source_dir"/}
  log=$work/logs/${relative//\//_}.log
}

# True when the source passed before and nothing it includes of ours (its
# dependency list) is newer than that pass.
unchanged_since_pass() {  # unchanged_since_pass <log>
  local log=$1 dep
  [ -f "$log.ok" ] && [ -f "$log.d" ] || return 1
  while read -r dep; do
    [ -e "$dep" ] && [ ! "$dep" -nt "$log.ok" ] || return 1
  done < <(sed -e 's/\\$//' -e 's/^[^:]*://' "$log.d" | tr ' ' '\n' | sed '/^$/d')
}

compile_one() {
  local pch=$1 source=$2 log
  log_for "$source"
  if unchanged_since_pass "$log"; then
    : >"$log"
    echo 0 >"$log.rc"
    return
  fi
  rm -f "$log.ok"
  if "$compiler" "${flags[@]}" -fsyntax-only -MMD -MF "$log.d" -include "$work/$pch.h" "$source" >"$log" 2>&1; then
    echo 0 >"$log.rc"
    touch "$log.ok"
  else
    echo 1 >"$log.rc"
  fi
}

started=$(date +%s)
export -f compile_one log_for unchanged_since_pass
export compiler work source_dir
export flags_text
flags_text=$(printf '%s\n' "${flags[@]}" "${generated[@]}")
# Each worker shell takes a few sources at a time, in the order given.
xargs -0 -n 8 -P "$jobs" bash -c '
  mapfile -t flags <<<"$flags_text"
  while [ $# -gt 0 ]; do
    compile_one "$1" "$2"
    shift 2
  done' _ <"$list"

# ---- Findings ------------------------------------------------------------------

failed=0
count=0
while IFS= read -r -d '' _ && IFS= read -r -d '' source; do
  count=$((count + 1))
  log_for "$source"
  # Warnings count where they point at our files; generated files are not ours.
  ours=$(awk -v src="$source_dir/" -v gen="$build_dir/" \
    'index($0, src) == 1 && index($0, gen) != 1 && $0 ~ /:[0-9]+:[0-9]+: warning:/' "$log")
  if [ "$(<"$log.rc")" != 0 ] || [ -n "$ours" ]; then
    failed=$((failed + 1))
    echo "== ${source#"$source_dir"/}"
    cat "$log"
  fi
done <"$list"

# Resource scripts: the version block and the icon of the executable.
if [ $all -eq 1 ] && command -v "$resource_compiler" >/dev/null; then
  while IFS= read -r script; do
    count=$((count + 1))
    if ! "$resource_compiler" -O coff -o "$work/resource.o" "$script" >"$work/logs/resource.log" 2>&1; then
      failed=$((failed + 1))
      echo "== ${script#"$source_dir"/}"
      cat "$work/logs/resource.log"
    fi
  done < <(find "$source_dir/resources" "$source_dir/src" "$source_dir/tools" "$build_dir/generated" -name '*.rc' 2>/dev/null | sort)
fi

seconds=$(( $(date +%s) - started ))
if [ $failed -gt 0 ]; then
  echo "Windows compile check: $failed of $count files fail."
  exit 1
fi
echo "Windows compile check: $count files compile for Windows (${seconds} s, $jobs jobs)."
