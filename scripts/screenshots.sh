#!/usr/bin/env bash
# Saves a PNG of every window of the desktop program into the folder given as
# argument, under Xvfb when no display is there. Build first (scripts/build.sh).
set -euo pipefail
OUT=${1:?usage: screenshots.sh FOLDER}
cd "$(dirname "$0")/.."
mkdir -p "$OUT"
OUT=$(realpath "$OUT")
BUILD_DIR=${BUILD_DIR:-build}

run_shots() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x800x24" "$@"; fi
}

# --- update, feedback and report windows
BREVANT_SCREENSHOT_DIR="$OUT" run_shots "$BUILD_DIR/tests/ui/ui_support_tests" \
  updateDialogStartsIdle "updateCheckShowsTheResult:newer" aSignedInstallerIsStartedAndTheProgramEnds \
  feedbackWithoutAnErrorStartsEmpty viewItShowsTheReport >/dev/null
# ---

ls "$OUT"/*.png
