#!/usr/bin/env bash
# Saves a PNG of every window into the folder given as argument, on a private
# X server with a compositing manager. Build first (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:?usage: scripts/screenshots.sh FOLDER}
BIN=${BUILD_DIR:-build}/bin
mkdir -p "$OUT"

DISPLAY_NUMBER=${SCREENSHOT_DISPLAY:-77}
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill "$COMP_PID" "$XVFB_PID" 2>/dev/null || true' EXIT
export DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#3b6e8f' 2>/dev/null || true
xcompmgr >/dev/null 2>&1 &
COMP_PID=$!
sleep 0.5

# --- Dialogs: send file, pickup, password prompt, address book, crash dialog ---
for window in sendfile sendfile-password pickup password addressbook addressbook-editor exception; do
  "$BIN/DialogShots" "$window" "$OUT/dialog-$window.png"
  echo "saved $OUT/dialog-$window.png"
done
# --- end of dialogs ---
