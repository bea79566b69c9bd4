#!/usr/bin/env bash
# Saves a PNG of every window into the folder given as argument, under a
# private X server with a compositing manager when one is available.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:?usage: scripts/screenshots.sh <folder>}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" --target ui_screenshots TrelvixTwoDevices >/dev/null

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUM=$n; break; }; done
  Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
  export DISPLAY=":$DISPLAY_NUM"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
  if command -v xcompmgr >/dev/null 2>&1; then xcompmgr >/dev/null 2>&1 & pids+=($!); fi
  export QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi

# Settings dialog, first-run wizard, proxy dialog, debug console (with a two-device GPU).
"$BUILD_DIR/tests/ui/ui_screenshots" "$OUT" "$(find "$BUILD_DIR/tests/ui" -name 'libTrelvixTwoDevices.so' | head -1)"
