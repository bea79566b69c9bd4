#!/usr/bin/env bash
# Runs the journey tests on a private X server as a person's desktop has it: a
# compositing manager, a tray (trayer), a notification daemon (dunst) on a
# private session bus, and the window manager named (openbox, none, or late:
# openbox started by the test after the program's window is up).
# usage: journey-test.sh MODE JOURNEY_TEST_PROGRAM [SCREENSHOT_DIR]
# Exit 77 (skipped) when a tool is missing.
set -uo pipefail
MODE=${1:?mode: openbox, none or late}
PROGRAM=${2:?journey test program}
SHOTS=${3:-}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xcompmgr xsetroot openbox trayer dunst dunstctl dbus-run-session xdotool xprop; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null; wait "${PIDS[i]}" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
xsetroot -solid '#5b6b8c'
xcompmgr >/dev/null 2>&1 &
PIDS+=($!)
if [ "$MODE" = openbox ]; then
  openbox >"$WORK/openbox.log" 2>&1 &
  PIDS+=($!)
fi
mkdir -p "$WORK/runtime" && chmod 700 "$WORK/runtime"
# dunst's context menu picks the action the test names (dunst-menu.sh).
printf '[global]\n    dmenu = %s\n' "$HERE/dunst-menu.sh" >"$WORK/dunstrc"

# Everything that talks over the session bus runs inside the private session.
BREVANT_JOURNEY_WM="$MODE" BREVANT_SCREENSHOT_DIR="$SHOTS" XDG_RUNTIME_DIR="$WORK/runtime" \
  QT_QPA_PLATFORM=xcb HOME="$WORK" \
  dbus-run-session --config-file="$HERE/private-session-bus.conf" -- bash -c '
    dunst -config "'"$WORK"'/dunstrc" >"'"$WORK"'/dunst.log" 2>&1 &
    DUNST=$!
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
      --transparent true --alpha 0 --tint 0x222222 >/dev/null 2>&1 &
    TRAYER=$!
    for _ in $(seq 1 50); do dunstctl is-paused >/dev/null 2>&1 && break; sleep 0.1; done
    for _ in $(seq 1 50); do xprop -root | grep -q "_NET_SYSTEM_TRAY_S0\|_NET_SYSTEM_TRAY" && break; xdotool search --class trayer >/dev/null 2>&1 && break; sleep 0.1; done
    sleep 0.5
    "'"$PROGRAM"'"
    STATUS=$?
    kill $TRAYER $DUNST 2>/dev/null; wait $TRAYER $DUNST 2>/dev/null
    exit $STATUS'
