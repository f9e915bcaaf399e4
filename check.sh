#!/usr/bin/env bash
# Reliability checks beyond the normal test run.
#
#   ./check.sh asan [CTEST ARGS...]    AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   ./check.sh tsan [CTEST ARGS...]    ThreadSanitizer build, every test
#   ./check.sh fuzz [SECONDS] [NAME...] every fuzz target (or the named ones) for SECONDS each (600)
#
# CTest arguments pick a part, e.g. ./check.sh asan -L files. CHECK_TARGETS
# (space-separated) builds only those targets instead of everything. Build
# folders: build-asan, build-tsan, build-fuzz (BUILD_DIR overrides).
# Installs what it needs; exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

usage() {
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

mode=${1:-}
[ -n "$mode" ] || usage
shift

JOBS=${JOBS:-$(nproc)}

install_packages() {
  ./scripts/install-deps.sh
  # clang with libFuzzer and the sanitizer runtimes.
  local packages=(clang libclang-rt-14-dev) missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

build() {  # build <dir> [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  if [ -n "${CHECK_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j"$JOBS" --target $CHECK_TARGETS
  else
    cmake --build "$dir" -j"$JOBS"
  fi
}

# Leak suppressions: each names code outside this project and says why in one line.
write_leak_suppressions() {
  local dir=$1
  cat >"$dir/lsan.supp" <<'EOF'
# Qt's offscreen platform plugin (the tests' display) never frees its screen at exit.
leak:libqoffscreen.so
# QPointer's count block: a handler's exception unwinding through Qt Widgets (no cleanups) skips the guard's release; a leaked holder of ours is reported at its own allocation.
leak:QtSharedPointer::ExternalRefCountData::getAndRef
EOF
}

run_ctest() {  # run_ctest <dir> [ctest args...]
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" "$@")
}

case "$mode" in
asan)
  install_packages
  dir=${BUILD_DIR:-build-asan}
  build "$dir" -DMIRETH_SANITIZE=address
  write_leak_suppressions "$dir"
  export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1:abort_on_error=0:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$ROOT/$dir/lsan.supp:print_suppressions=0"
  run_ctest "$dir" "$@"
  ;;

tsan)
  install_packages
  dir=${BUILD_DIR:-build-tsan}
  build "$dir" -DMIRETH_SANITIZE=thread
  # Qt's libraries are not instrumented: their own locks and atomics are
  # invisible to ThreadSanitizer, so only accesses made from our code count.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
  run_ctest "$dir" "$@"
  ;;

fuzz)
  seconds=600
  if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
  fi
  install_packages
  dir=${BUILD_DIR:-build-fuzz}
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIRETH_FUZZ=ON -DMIRETH_SANITIZE=address -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$dir" -j"$JOBS" --target mireth_fuzz

  names=("$@")
  if [ ${#names[@]} -eq 0 ]; then
    for source in fuzz/*.cpp; do
      names+=("$(basename "$source" .cpp)")
    done
  fi

  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  failed=()
  for name in "${names[@]}"; do
    name=${name#fuzz_}
    [ -d "fuzz/corpus/$name" ] || { echo "No fuzz target \"$name\""; exit 2; }
    # New inputs go to the build folder; the seeds in the repo stay as they are.
    work="$dir/corpus/$name"
    artifacts="$dir/artifacts/$name"
    mkdir -p "$work" "$artifacts"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
          -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
    echo "== fuzz_$name for ${seconds} s"
    if "$dir/bin/fuzz_$name" "${args[@]}" "$work" "fuzz/corpus/$name" >"$dir/fuzz_$name.log" 2>&1; then
      grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done)" "$dir/fuzz_$name.log" || true
    else
      failed+=("$name")
      tail -n 40 "$dir/fuzz_$name.log"
      echo "fuzz_$name FAILED; reproducer in $artifacts/"
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz findings: ${failed[*]}"
    exit 1
  fi
  echo "All ${#names[@]} fuzz targets ran ${seconds} s each without a finding."
  ;;

*)
  usage
  ;;
esac
