#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   BUILD_TYPE=Release ./scripts/test.sh   the same with that CMake build type
#   ./scripts/test.sh --sanitize           builds into build-asan with the address and
#                                          undefined-behaviour sanitizers and runs the
#                                          core's tests (no desktop program, no end-to-end runs)
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZE=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) SANITIZE=1 ;;
    *) echo "test.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done
./scripts/install-deps.sh run build test
./scripts/check-layers.sh
./scripts/format.sh --check
export QT_QPA_PLATFORM=offscreen

if [ "$SANITIZE" = 1 ]; then
  # The core's programs; the end-to-end runs, the desktop program and the GPU
  # emulation stay with the plain build, which keeps this run within CI's time.
  SANITIZED_TESTS="base_tests app_tests utils_tests platform_tests descriptor_tests codecs_tests net_tests net_http_tests net_ftp_tests net_service_tests transfer_tests cli_unit_tests fuzz_randomized_tests"
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  BUILD_TARGETS="$SANITIZED_TESTS" ./scripts/build.sh -DBREVANT_SANITIZE=ON -DBREVANT_BUILD_UI=OFF -DBREVANT_BUILD_BENCH=OFF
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
