#!/usr/bin/env bash
# Builds the Debian package of Brevant: the desktop program, the command-line
# client and, where CUDA was found, the GPU library, in one .deb.
#   scripts/package.sh [--lintian] [extra cmake arguments]
# The package lands in the build folder (build/, or $BUILD_DIR) as
# brevant_VERSION_ARCH.deb; install it with
#   sudo apt install ./build/brevant_*.deb
# With --lintian it is checked with lintian afterwards (errors fail).
set -euo pipefail
cd "$(dirname "$0")/.."

LINTIAN=0
CMAKE_ARGS=()
for arg in "$@"; do
  case "$arg" in
    --lintian) LINTIAN=1 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) CMAKE_ARGS+=("$arg") ;;
  esac
done

# The packaging tools belong to the test group of install-deps.sh.
for tool in dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "package.sh: $tool is missing; scripts/install-deps.sh test installs it" >&2
    exit 1
  fi
done
if (( LINTIAN )) && ! command -v lintian >/dev/null 2>&1; then
  echo "package.sh: lintian is missing; scripts/install-deps.sh test installs it" >&2
  exit 1
fi

BUILD_DIR=${BUILD_DIR:-build}
# The same build folder as the tests: only what the package holds is built
# (the install then does not build everything first).
BUILD_TARGETS=brevant_install_contents ./scripts/build.sh -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${CMAKE_ARGS[@]}"

rm -f "$BUILD_DIR"/brevant_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
DEB=$(ls "$BUILD_DIR"/brevant_*.deb)
echo "package.sh: $DEB"
dpkg-deb --field "$DEB" Package Version Architecture Depends Recommends

if (( LINTIAN )); then
  # Errors fail; the warnings that remain are listed in packaging/README.md.
  lintian --fail-on error --tag-display-limit 0 "$DEB"
fi
