#!/usr/bin/env bash
# Runs the Windows build's programs under Wine, as the `windows` tests do.
#
#   scripts/windows-wine.sh prefix        make a fresh Wine prefix (about 10 s)
#   scripts/windows-wine.sh stop          end the prefix's Wine server
#   scripts/windows-wine.sh run PROGRAM [ARGUMENTS...]
#   scripts/windows-wine.sh suite TEST.exe [ARGUMENTS...]
#                                         a Qt Test program, its log printed
#
# The environment names the places (the tests' CMake sets them):
#   MIRETH_WINE_PREFIX      the Wine prefix (required)
#   MIRETH_WINDOWS_KIT_DIR  the unpacked Windows kit, whose DLLs and plugins
#                           the programs load (default /opt/mireth-windows-kit)
#   MIRETH_WINDOWS_BIN_DIR  the Windows build's programs, for test-home.exe
#   MIRETH_TEST_HOME        a folder: `run` gives the program LOCALAPPDATA and
#                           TEMP in it (through test-home.exe)
#   MIRETH_WINE_DISPLAY=1   draw on the X display instead of offscreen
#
# Wine hands the Unix environment to the programs, all but a few names: Qt's
# own variables go as WINEQT_..., and LOCALAPPDATA and TEMP come from the
# prefix, whatever is set.
set -euo pipefail
command=${1:-}
[ -n "$command" ] || { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
shift
: "${MIRETH_WINE_PREFIX:?MIRETH_WINE_PREFIX names the Wine prefix}"
kit=${MIRETH_WINDOWS_KIT_DIR:-/opt/mireth-windows-kit}

export WINEPREFIX=$MIRETH_WINE_PREFIX
# Wine links the user's Documents and Desktop to folders of HOME: a home
# beside the prefix keeps the programs out of yours.
export HOME=$MIRETH_WINE_PREFIX-home
mkdir -p "$HOME"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No menu entries or file associations on the Linux desktop.
export WINEDLLOVERRIDES="winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
command -v wine >/dev/null || { echo "wine is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }

# Z: is Wine's drive for the Unix root.
windows_path() {
  case "$1" in
    /*) printf 'Z:%s' "$1" | tr / '\\' ;;
    *) printf '%s' "$1" ;;
  esac
}

case "$command" in
  prefix)
    # Stop a server that still serves an old prefix of this name.
    [ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; }
    rm -rf "$WINEPREFIX" "$HOME"
    mkdir -p "$HOME"
    mkdir -p "$(dirname "$WINEPREFIX")"
    mkdir -p "$WINEPREFIX"
    # One server for the whole run, not one per program started; it holds no
    # stream of ours, or CTest would wait for it.
    wineserver -p </dev/null >/dev/null 2>&1
    # No .NET or HTML engine: they would ask to be downloaded.
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree,mshtml=" DISPLAY= wineboot --init >/dev/null 2>&1
    echo "Wine prefix $WINEPREFIX ($(wine --version))"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  suite)
    # Qt Test's log to standard output does not reach a pipe under Wine (it
    # goes to the debugger's channel): the log goes through a file.
    suite=${1:?a test program to run}
    shift
    log=$(mktemp "${TMPDIR:-/tmp}/mireth-wine-suite.XXXXXX")
    status=0
    "$0" run "$suite" -o "$(windows_path "$log"),txt" "$@" || status=$?
    cat "$log"
    rm -f "$log"
    exit $status
    ;;
  run)
    program=${1:?a program to run}
    shift
    export WINEPATH="$kit/bin"
    export WINEQT_PLUGIN_PATH="$kit/plugins"
    if [ "${MIRETH_WINE_DISPLAY:-}" != 1 ]; then
      export WINEQT_QPA_PLATFORM=offscreen
      unset DISPLAY WAYLAND_DISPLAY
      # Qt's offscreen platform on Windows reads its fonts from one folder.
      if [ -d /usr/share/fonts/truetype/dejavu ]; then
        WINEQT_QPA_FONTDIR=$(windows_path /usr/share/fonts/truetype/dejavu)
        export WINEQT_QPA_FONTDIR
      fi
    fi
    if [ -n "${MIRETH_TEST_HOME:-}" ]; then
      mkdir -p "$MIRETH_TEST_HOME"
      export MIRETH_TEST_HOME
      MIRETH_TEST_HOME=$(windows_path "$MIRETH_TEST_HOME")
      exec wine "${MIRETH_WINDOWS_BIN_DIR:?MIRETH_WINDOWS_BIN_DIR names the Windows programs}/test-home.exe" \
        "$(windows_path "$program")" "$@"
    fi
    exec wine "$program" "$@"
    ;;
  *)
    echo "Unknown command $command" >&2
    exit 2
    ;;
esac
