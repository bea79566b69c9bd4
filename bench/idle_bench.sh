#!/usr/bin/env bash
# Idle benchmark of the desktop program: how much processor time and how many
# wake-ups Brevant costs while it waits for the user, on a private Xvfb:
#   shown        the window on the screen, no compositing manager
#   composited   the same under xcompmgr
#   hidden       hidden to the tray ("Hide" from the menu; needs trayer)
# Each is measured over SECONDS_IDLE seconds (30) after SETTLE seconds (3):
#   cpu %        processor time of every thread of Brevant (schedstat) / wall time
#   wake/s       voluntary context switches of every thread / wall time: each is
#                a thread going to sleep and being woken again
#   X cpu %      the same processor share for the X server and the compositing
#                manager, which every frame pushed to the screen also costs
# Goals: at most 0.2 % of a core and 15 wake-ups a second while shown, and
# at most 1 wake-up a second while hidden. The last line counts them: "N passed,
# M failed" (exit status 1 when any failed). Not part of the test suite.
# Settings by environment: BUILD_DIR (build), SECONDS_IDLE (30), SETTLE (3).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
BUILD_DIR=${BUILD_DIR:-build}
SECONDS_IDLE=${SECONDS_IDLE:-30}
SETTLE=${SETTLE:-3}
BREVANT=$BUILD_DIR/bin/Brevant
[ -x "$BREVANT" ] || { echo "idle_bench: $BREVANT is missing; build the Brevant target" >&2; exit 1; }
for tool in Xvfb xcompmgr xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "idle_bench: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-idle.XXXXXX")
PIDS=()
stop_all() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    kill "${PIDS[i]}" 2>/dev/null
    wait "${PIDS[i]}" 2>/dev/null
  done
  PIDS=()
}
trap 'stop_all; rm -rf "$WORK"' EXIT
trap 'exit 130' INT

# ns_on_cpu PID...: nanoseconds on the processor of every thread of the processes
ns_on_cpu() {
  local pid total=0 task
  for pid in "$@"; do
    for task in /proc/"$pid"/task/*/schedstat; do
      read -r ns _ <"$task" 2>/dev/null && total=$((total + ns))
    done
  done
  echo "$total"
}
# switches PID: voluntary context switches of every thread of the process
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

PASSED=0
FAILED=0
goal() {  # TEXT VALUE LIMIT (value <= limit)
  local ok
  ok=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l) ? 1 : 0 }')
  if [ "$ok" = 1 ]; then PASSED=$((PASSED + 1)); else FAILED=$((FAILED + 1)); fi
  printf '  %-6s %-48s %8s   goal <= %s\n' "$([ "$ok" = 1 ] && echo ok || echo FAILED)" "$1" "$2" "$3"
}

declare -A R
# scenario NAME: starts Xvfb (with what NAME needs) and Brevant, measures, stops all
scenario() {
  local name=$1 display window
  rm -f "$WORK/display"
  exec 3>"$WORK/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  local xpid=$!
  for _ in $(seq 1 300); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  exec 3>&-
  [ -s "$WORK/display" ] || { echo "idle_bench: Xvfb did not start" >&2; stop_all; return 1; }
  display=":$(head -n1 "$WORK/display")"
  export DISPLAY=$display
  local helpers=("$xpid")
  if [ "$name" = composited ]; then
    xcompmgr >/dev/null 2>&1 &
    PIDS+=($!)
    helpers+=($!)
  fi
  if [ "$name" = hidden ]; then
    command -v trayer >/dev/null || { echo "idle_bench: trayer is missing: no tray to hide to" >&2; stop_all; return 1; }
    trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
    PIDS+=($!)
    helpers+=($!)
  fi
  sleep 0.5

  rm -rf "${WORK:?}/home" "${WORK:?}/runtime"
  mkdir -p "$WORK/home" "$WORK/runtime"
  chmod 700 "$WORK/runtime"
  printf '[Brevant]\nUserName=someone\nNoSound=1\n' >"$WORK/home/Settings.ini"
  BREVANT_HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS='' "$BREVANT" >"$WORK/brevant-$name.log" 2>&1 &
  PIDS+=($!)
  local pid=$!
  window=
  for _ in $(seq 1 200); do
    window=$(xdotool search --onlyvisible --name '^Brevant$' 2>/dev/null | head -n1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "idle_bench: the main window did not appear" >&2; cat "$WORK/brevant-$name.log" >&2; stop_all; return 1; }
  if [ "$name" = hidden ]; then
    # The menu by a right-click on the window, then "Hide", the second item
    # from the bottom.
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # shellcheck disable=SC2153 # set by the eval
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    sleep 0.7
    xdotool key Up Up Return
    sleep 0.5
    if xwininfo -id "$window" | grep -q IsViewable; then
      echo "idle_bench: the window did not hide" >&2
      stop_all
      return 1
    fi
  fi
  sleep "$SETTLE"

  local ns0 sw0 xns0 ns1 sw1 xns1 start end
  start=$(date +%s%N)
  ns0=$(ns_on_cpu "$pid"); sw0=$(switches "$pid"); xns0=$(ns_on_cpu "${helpers[@]}")
  sleep "$SECONDS_IDLE"
  ns1=$(ns_on_cpu "$pid"); sw1=$(switches "$pid"); xns1=$(ns_on_cpu "${helpers[@]}")
  end=$(date +%s%N)
  R[$name.cpu]=$(awk -v a="$ns0" -v b="$ns1" -v w=$((end - start)) 'BEGIN { printf "%.3f", 100 * (b - a) / w }')
  R[$name.wake]=$(awk -v a="$sw0" -v b="$sw1" -v w=$((end - start)) 'BEGIN { printf "%.1f", (b - a) / (w / 1e9) }')
  R[$name.xcpu]=$(awk -v a="$xns0" -v b="$xns1" -v w=$((end - start)) 'BEGIN { printf "%.3f", 100 * (b - a) / w }')
  R[$name.threads]=$(find /proc/"$pid"/task -mindepth 1 -maxdepth 1 | wc -l)
  stop_all
}

echo "Idle benchmark: $(nproc) cores, ${SECONDS_IDLE} s each, load average $(cut -d' ' -f1-3 /proc/loadavg)"
SCENARIOS=(shown composited hidden)
for s in "${SCENARIOS[@]}"; do
  echo "[$s]..."
  scenario "$s" || R[$s.cpu]=
done
echo
printf '%-12s %8s %8s %8s %8s\n' state "cpu %" wake/s "X cpu %" threads
for s in "${SCENARIOS[@]}"; do
  [ -n "${R[$s.cpu]:-}" ] || { printf '%-12s %s\n' "$s" "not measured"; continue; }
  printf '%-12s %8s %8s %8s %8s\n' "$s" "${R[$s.cpu]}" "${R[$s.wake]}" "${R[$s.xcpu]}" "${R[$s.threads]}"
done
echo "  (cpu %: of one core, every thread of Brevant; wake/s: voluntary context switches a second;"
echo "   X cpu %: the X server, the compositing manager and the tray together)"
echo
echo "Goals:"
for s in shown composited; do
  [ -n "${R[$s.cpu]:-}" ] || continue
  goal "$s: processor time, % of a core" "${R[$s.cpu]}" 0.2
  goal "$s: wake-ups a second" "${R[$s.wake]}" 15
done
if [ -n "${R[hidden.cpu]:-}" ]; then
  goal "hidden: processor time, % of a core" "${R[hidden.cpu]}" 0.2
  goal "hidden: wake-ups a second" "${R[hidden.wake]}" 1
else
  FAILED=$((FAILED + 1))
  echo "  FAILED hidden: not measured"
fi
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
