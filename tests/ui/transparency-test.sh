#!/usr/bin/env bash
# The shaped window on a real X server with a compositing manager over a
# solid root: the screen shows the root's colour through the shape's empty
# pixels and not through its opaque ones. Exit 77 (skipped) when the tools are missing.
set -uo pipefail
BREVANT=${1:?usage: transparency-test.sh PATH_TO_BREVANT}
for tool in Xvfb xcompmgr xsetroot xwininfo import convert; do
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
xsetroot -solid '#00ff00'
xcompmgr >/dev/null 2>&1 &
PIDS+=($!)
sleep 0.5

mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf '[Brevant]\nUserName=someone\nNoSound=1\n' >"$WORK/home/Settings.ini"
BREVANT_HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb \
  DBUS_SESSION_BUS_ADDRESS= "$BREVANT" >"$WORK/brevant.log" 2>&1 &
PIDS+=($!)

geometry=""
for _ in $(seq 1 200); do
  geometry=$(xwininfo -root -tree 2>/dev/null | grep '"Brevant"' | grep -o ' 173x170+[0-9-]*+[0-9-]*' | head -n1)
  [ -n "$geometry" ] && break
  sleep 0.1
done
if [ -z "$geometry" ]; then
  echo "FAIL: the main window did not appear"; cat "$WORK/brevant.log"; exit 1
fi
X=$(echo "$geometry" | sed 's/.*+\([0-9-]*\)+\([0-9-]*\)$/\1/')
Y=$(echo "$geometry" | sed 's/.*+\([0-9-]*\)+\([0-9-]*\)$/\2/')
sleep 1.5  # a few frames
import -window root "$WORK/shot.png"

pixel() { convert "$WORK/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
# The root as the compositing manager paints it (xcompmgr paints its own
# plain colour where no root picture is published): far from the window.
ROOT=$(pixel 5 5)
fail=0
[ "$(pixel 1270 790)" = "$ROOT" ] || { echo "FAIL: the root is not one solid colour"; fail=1; }
echo "root colour: $ROOT"
check() {  # name x y expect(green|not-root)
  local value
  value=$(pixel "$2" "$3")
  if [ "$4" = root ] && [ "$value" != "$ROOT" ]; then echo "FAIL: $1 at $2,$3 is $value, not the root's colour"; fail=1; fi
  if [ "$4" = opaque ] && [ "$value" = "$ROOT" ]; then echo "FAIL: $1 at $2,$3 shows the root through"; fail=1; fi
  echo "$1 ($2,$3): $value"
}
check "top-left corner" $((X + 2)) $((Y + 2)) root
check "bottom-left corner" $((X + 2)) $((Y + 167)) root
check "bottom-right corner" $((X + 167)) $((Y + 167)) root
check "right of the frame" $((X + 171)) $((Y + 120)) root
check "centre" $((X + 85)) $((Y + 85)) opaque
check "inside the rim" $((X + 20)) $((Y + 85)) opaque
# The translucent halo mixes both.
halo=$(pixel $((X + 85)) $((Y + 3)))
echo "halo ($((X + 85)),$((Y + 3))): $halo"
# Translucent, not cut out: the halo's colour mixes into the root's.
[ "$halo" != "$ROOT" ] || { echo "FAIL: the translucent halo is missing"; fail=1; }
if [ "$fail" -ne 0 ]; then cp "$WORK/shot.png" "${TMPDIR:-/tmp}/brevant-transparency-fail.png"; exit 1; fi
echo "PASS"
