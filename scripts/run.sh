#!/usr/bin/env bash
# Installs what is missing, builds, and runs Brevant.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BIN="${BUILD_DIR:-build}/src/cli/brevant-cli"
if [ -x "$BIN" ]; then
  exec "$BIN" --help
fi
echo "Built. The command-line client is not there yet; the tests show the core at work:"
cd "${BUILD_DIR:-build}" && ctest --output-on-failure
