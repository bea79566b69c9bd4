#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   BUILD_TYPE=Release ./scripts/test.sh   the same with that CMake build type
#   ./scripts/test.sh --sanitize           builds into build-asan with the address and
#                                          undefined-behaviour sanitizers and runs the
#                                          core's tests (no desktop program, no end-to-end runs)
#   ./scripts/test.sh --tsan               builds into build-tsan with the thread sanitizer
#                                          and runs the transfer engine's and the network
#                                          layer's tests
#   ./scripts/test.sh --unprivileged       runs the cases that need a user without root's
#                                          privileges (as nobody when run as root) on the
#                                          plain build's programs
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZE=0
TSAN=0
UNPRIVILEGED=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) SANITIZE=1 ;;
    --tsan) TSAN=1 ;;
    --unprivileged) UNPRIVILEGED=1 ;;
    *) echo "test.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done
./scripts/install-deps.sh run build test

if [ "$UNPRIVILEGED" = 1 ]; then
  # Root may read and write any file, so these cases skip as root; here they
  # run as a user who may not. Each program takes only its own cases.
  BUILD_DIR=${BUILD_DIR:-build}
  BUILD_TARGETS="app_tests utils_tests ui_sendfile_tests" ./scripts/build.sh
  AS_USER=()
  if [ "$(id -u)" = 0 ]; then AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
  TMP=$(mktemp -d)
  chmod 0777 "$TMP"
  trap 'rm -rf "$TMP"' EXIT
  for run in "tests/app/app_tests HandoverTest.UnreadableOldFileStopsTheHandover" \
             "tests/utils/utils_tests IniTest.ReadOnlyFileIsNotReplaced" \
             "tests/ui/ui_sendfile_tests aFileThatCannotBeSentSaysSo:unreadable"; do
    set -- $run
    # GoogleTest programs take a filter, QtTest programs the case itself.
    case "$1" in
      tests/ui/*) ARGS=("$2"); RAN="^PASS   : .*::${2%%:*}(${2#*:})\$" ;;
      *) ARGS=(--gtest_filter="$2"); RAN='^\[  PASSED  \] 1 test' ;;
    esac
    out=$(env HOME="$TMP" TMPDIR="$TMP" XDG_RUNTIME_DIR="$TMP" QT_QPA_PLATFORM=offscreen "${AS_USER[@]}" \
      "$BUILD_DIR/$1" "${ARGS[@]}" 2>&1) || { echo "$out"; exit 1; }
    # A case that skipped, or is gone, did not run: that fails here.
    if ! grep -q "$RAN" <<<"$out" || grep -q '^\[  SKIPPED \]\|^SKIP   :' <<<"$out"; then
      echo "$out"
      echo "test.sh: $2 did not run as an unprivileged user" >&2
      exit 1
    fi
    echo "$2: passed as $(env "${AS_USER[@]}" id -un)"
  done
  exit 0
fi

./scripts/check-layers.sh
./scripts/format.sh --check
export QT_QPA_PLATFORM=offscreen

# The sanitizers' usual level: their checks stay, and the build takes half
# the time of -O2 with full debug information (line tables serve the reports).
SANITIZER_FLAGS=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

if [ "$TSAN" = 1 ]; then
  # The engine's threads and the network layer's callbacks; nothing else, to
  # keep the run short.
  TSAN_TESTS="transfer_tests net_tests net_http_tests net_ftp_tests"
  export BUILD_DIR=${BUILD_DIR:-build-tsan}
  BUILD_TARGETS="$TSAN_TESTS" ./scripts/build.sh -DBREVANT_TSAN=ON -DBREVANT_BUILD_UI=OFF -DBREVANT_BUILD_BENCH=OFF \
    "${SANITIZER_FLAGS[@]}"
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  cd "$BUILD_DIR"
  ctest --output-on-failure --parallel "$(nproc)" -R "^($(echo "$TSAN_TESTS" | tr ' ' '|'))\$"
  exit 0
fi

if [ "$SANITIZE" = 1 ]; then
  # The core's programs (the tar unpacker among them: it reads what strangers
  # send); the end-to-end runs, the desktop program and the GPU
  # emulation stay with the plain build, which keeps this run within CI's time.
  SANITIZED_TESTS="base_tests app_tests utils_tests platform_tests descriptor_tests codecs_tests net_tests net_http_tests net_ftp_tests net_service_tests transfer_tests tar_tests cli_unit_tests fuzz_randomized_tests"
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  BUILD_TARGETS="$SANITIZED_TESTS" ./scripts/build.sh -DBREVANT_SANITIZE=ON -DBREVANT_BUILD_UI=OFF -DBREVANT_BUILD_BENCH=OFF \
    "${SANITIZER_FLAGS[@]}"
  # Any finding fails its test program.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  cd "$BUILD_DIR"
  ctest --output-on-failure --parallel "$(nproc)" -R "^($(echo "$SANITIZED_TESTS" | tr ' ' '|'))\$"
  exit 0
fi

BUILD_ARGS=()
if [ -n "${BUILD_TYPE:-}" ]; then BUILD_ARGS+=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE"); fi
# BUILD_UI=OFF leaves the desktop program and its tests out.
if [ -n "${BUILD_UI:-}" ]; then BUILD_ARGS+=(-DBREVANT_BUILD_UI="$BUILD_UI"); fi
./scripts/build.sh "${BUILD_ARGS[@]}"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)"
