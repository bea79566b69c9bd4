#!/usr/bin/env bash
# Saves a PNG of every window of the desktop program into the folder given
# (default: screenshots/), as a screen with a compositing manager shows them:
# a private Xvfb, xcompmgr and a plain desktop colour.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" --target ui_screenshots TrelvixTwoDevices ui_support_tests ui_journey_tests >/dev/null
TOOL=$BUILD_DIR/tests/ui/ui_screenshots

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; wait "${PIDS[i]}" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
xsetroot -mod 16 16 -fg '#5b6b8c' -bg '#5b6b8c'
xcompmgr >/dev/null 2>&1 &
PIDS+=($!)
sleep 0.5

# The main window, the dialogs, the settings, wizard, proxy and debug console
# windows (the console with a two-device GPU).
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK" DBUS_SESSION_BUS_ADDRESS= "$TOOL" "$OUT" \
  "$(find "$BUILD_DIR/tests/ui" -name 'libTrelvixTwoDevices.so' | head -1)"
# --- update, feedback and report windows
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK" DBUS_SESSION_BUS_ADDRESS= BREVANT_SCREENSHOT_DIR="$OUT" \
  "$BUILD_DIR/tests/ui/ui_support_tests" updateDialogStartsIdle "updateCheckShowsTheResult:newer" \
  "updateCheckShowsTheResult:unreachable" aSignedInstallerIsStartedAndTheProgramEnds feedbackWithoutAnErrorStartsEmpty \
  viewItShowsTheReport >/dev/null
# ---
# --- the journeys as a person's desktop shows them: openbox, a tray, dunst
tests/ui/journey-test.sh openbox "$BUILD_DIR/tests/ui/ui_journey_tests" "$OUT" >/dev/null || true
# ---
echo "Screenshots in $OUT"
