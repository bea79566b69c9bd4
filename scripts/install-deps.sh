#!/usr/bin/env bash
# Installs the Debian packages that Brevant needs, in groups:
#   run    what the programs need at run time, and the reference storage
#          service that scripts/run.sh starts
#   build  what building them needs (compiler, libraries' headers, artwork tools)
#   test   what the tests, the benchmarks and the packaging checks need
#   install-deps.sh run build test     (no group: all three)
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

RUN_PACKAGES=(
  # libraries of the two programs (the build group's -dev packages bring them too)
  libcurl4 libssl3 libdeflate0 zlib1g libfmt9 libarchive13 ca-certificates
  libqt6widgets6 libqt6svg6 libqt6charts6 libqt6multimedia6 libqt6dbus6
  # gdbus shows a received file in the file manager, xdg-open opens folders and links
  libglib2.0-bin xdg-utils
  # display adapter names for the system report
  pci.ids
  # the reference storage service
  python3 python3-pyftpdlib python3-cryptography
)

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libdeflate-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libarchive-dev
  # the desktop program
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-multimedia-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
  # artwork (SVG to PNG, opaque PNGs) and sounds, made at build time
  librsvg2-bin imagemagick sox
)

TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  # house style; libFuzzer targets of tests/fuzz
  clang-format clang libclang-rt-14-dev
  # window tests and screenshots: a private X server with a compositing manager
  xvfb xauth xcompmgr x11-utils x11-xserver-utils
  # journeys of the desktop program: a window manager, a tray, a notification daemon on a private bus
  openbox trayer dunst dbus-daemon xdotool
  # proxy of the network tests; openssl signs the update test's installer
  tinyproxy openssl
  # peers of the benchmarks (bench/)
  pigz time curl wget
  # the package and its checks (scripts/package.sh, tests/install)
  dpkg-dev file lintian appstream desktop-file-utils
)

usage() {
  echo "usage: $0 [run] [build] [test]   (no group: all three)" >&2
  exit 2
}

PACKAGES=()
[ $# -eq 0 ] && set -- run build test
for group in "$@"; do
  case "$group" in
    run) PACKAGES+=("${RUN_PACKAGES[@]}") ;;
    build) PACKAGES+=("${BUILD_PACKAGES[@]}") ;;
    test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "install-deps: unknown group \"$group\"" >&2; usage ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # A package named by two groups is installed once.
    case " ${missing[*]} " in *" $p "*) ;; *) missing+=("$p") ;; esac
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: installing them needs root, and sudo is not installed. As root, run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    echo "or install sudo and give this user the right to use it, then run $0 again." >&2
    exit 1
  fi
  # sudo resets the environment: the variable goes on its command line.
  SUDO=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
