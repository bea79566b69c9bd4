#!/usr/bin/env bash
# Quick start: installs what is missing, builds, starts the reference storage
# service on loopback and makes a demo account when there is none. With a
# display it sends a sample file to the demo account, prints its pickup code
# and starts the desktop program Brevant signed in to that account; the
# service stops when the program ends. Without a display it sends a sample
# file with a password and picks it up again with brevant-cli.
#
# BREVANT_HOME (default: <build dir>/demo-home) is the client's data folder;
# the service keeps its data in $BREVANT_HOME/service. The service is stopped
# when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

./scripts/install-deps.sh run build

BUILD_DIR=${BUILD_DIR:-build}
GENERATOR=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$BUILD_DIR/Makefile" ]; then GENERATOR=(-G Ninja); fi
cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" >/dev/null
HAVE_DISPLAY=""
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then HAVE_DISPLAY=1; fi
TARGETS=(brevant-cli)
[ -n "$HAVE_DISPLAY" ] && TARGETS+=(Brevant)
cmake --build "$BUILD_DIR" --target "${TARGETS[@]}" --parallel "$(nproc)"
CLI=$(cd "$BUILD_DIR" && pwd)/bin/brevant-cli
BREVANT=$(cd "$BUILD_DIR" && pwd)/bin/Brevant

export BREVANT_HOME=${BREVANT_HOME:-$(cd "$BUILD_DIR" && pwd)/demo-home}
mkdir -p "$BREVANT_HOME"
BREVANT_HOME=$(cd "$BREVANT_HOME" && pwd)
SERVICE_DIR=$BREVANT_HOME/service

. "$ROOT/scripts/reference-service.sh"
stop_service() {
  if [ -n "$SERVICE_PID" ] && kill -0 "$SERVICE_PID" 2>/dev/null; then
    kill -TERM "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
serve_reference "$SERVICE_DIR" run.sh
# The service writes the client's deployment values (address, CA certificate) at each start.
cp "$SERVICE_DIR/Deployment.ini" "$BREVANT_HOME/Deployment.ini"
echo "Storage service running: $(sed -n 's/.*"base_url": "\(.*\)".*/\1/p' "$SERVICE_DIR/service.json")"

# A demo account, made once; its password lives only in a file of this user's.
DEMO_USER=demo
DEMO_EMAIL=demo@brevant.localhost
DEMO_PASSWORD_FILE=$BREVANT_HOME/demo-account-password
if ! "${SERVICE[@]}" show-account --data "$SERVICE_DIR" --user "$DEMO_USER" >/dev/null 2>&1; then
  (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$DEMO_PASSWORD_FILE")
  "${SERVICE[@]}" add-account --data "$SERVICE_DIR" --user "$DEMO_USER" --email "$DEMO_EMAIL" \
    --first-name Demo --last-name User --credits 1000 <"$DEMO_PASSWORD_FILE"
  echo "Demo account \"$DEMO_USER\" created with 1000 credits."
fi
"$CLI" login --user "$DEMO_USER" --email "$DEMO_EMAIL" --password-file "$DEMO_PASSWORD_FILE" </dev/null
"$CLI" account </dev/null

# A sample file: half text, half random bytes.
WORK=$BREVANT_HOME/demo
rm -rf "$WORK"
mkdir -p "$WORK/received"
SAMPLE=$WORK/sample.bin
head -c $((8 << 20)) < <(yes "Brevant sends large files by e-mail address.") >"$SAMPLE"
head -c $((8 << 20)) /dev/urandom >>"$SAMPLE"
(umask 077 && head -c 12 /dev/urandom | base64 >"$WORK/file-password")

if [ -n "$HAVE_DISPLAY" ]; then
  echo
  echo "Sending $SAMPLE to the demo account with a password:"
  CODE=$("$CLI" send "$SAMPLE" --to "$DEMO_EMAIL" --subject "Brevant demo" --encrypt \
    --password-file "$WORK/file-password" </dev/null)
  echo
  echo "Pickup code: $CODE"
  echo "Its password: $(cat "$WORK/file-password")"
  echo "Choose \"Pickup file...\" from Brevant's menu (right-click the window or the tray icon) and enter the code."
  echo "Drop any file on the window to send it. The service stops when Brevant ends."
  "$BREVANT" || true
  exit 0
fi

echo "No display: the command-line round trip instead of the desktop program."
echo
echo "Sending $SAMPLE with a password:"
CODE=$("$CLI" send "$SAMPLE" --to friend@example.org --subject "Brevant demo" --encrypt \
  --password-file "$WORK/file-password" </dev/null)
echo
echo "Picking up $CODE:"
RECEIVED=$("$CLI" pickup "$CODE" --dir "$WORK/received" --password-file "$WORK/file-password" </dev/null)
if cmp -s "$SAMPLE" "$RECEIVED"; then
  echo
  echo "Round trip done: $RECEIVED is identical to the file sent."
else
  echo "run.sh: $RECEIVED differs from $SAMPLE" >&2
  exit 1
fi
echo "The service's notification to the recipient is in $SERVICE_DIR/outbox."
echo "The client is $CLI (data folder $BREVANT_HOME); the service stops now, this script starts it again."
