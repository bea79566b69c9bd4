#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git clang libclang-rt-14-dev clang-format
  # core libraries
  zlib1g-dev libdeflate-dev libssl-dev openssl ca-certificates libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev pigz time wget
  # desktop program
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-multimedia-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
  librsvg2-bin imagemagick sox xcompmgr x11-utils x11-xserver-utils
  xvfb xauth
  # artwork rendering; display adapter names for the system report
  librsvg2-bin pci.ids
  # reference storage service
  python3 python3-pyftpdlib python3-openssl python3-cryptography curl
  # proxy for the network tests
  tinyproxy
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
