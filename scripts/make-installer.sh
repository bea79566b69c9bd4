#!/usr/bin/env bash
# Builds BV_Start.exe, the self-extracting installer that the update checker
# downloads: a shell script followed by a gzip'd tar of the built program.
#   make-installer.sh [--bin FOLDER] [--out FILE]
# FOLDER (default build/bin) holds Brevant, brevant-cli and libTrelvix.so;
# whichever of them are there go into the installer.
set -euo pipefail
cd "$(dirname "$0")/.."

BIN=build/bin
OUT=build/BV_Start.exe
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) BIN=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) echo "make-installer: unknown argument $1" >&2; exit 2 ;;
  esac
done

FILES=()
for f in Brevant brevant-cli libTrelvix.so; do
  if [ -f "$BIN/$f" ]; then FILES+=("$f"); fi
done
if [ ${#FILES[@]} -eq 0 ] || { [ ! -f "$BIN/Brevant" ] && [ ! -f "$BIN/brevant-cli" ]; }; then
  echo "make-installer: no Brevant or brevant-cli in $BIN" >&2
  exit 1
fi

mkdir -p "$(dirname "$OUT")"
PAYLOAD=$(mktemp)
trap 'rm -f "$PAYLOAD" "$OUT.tmp"' EXIT
# The GPU library is a link to its versioned file in a build folder: the file goes in.
tar -C "$BIN" --dereference --owner=0 --group=0 --numeric-owner -czf "$PAYLOAD" "${FILES[@]}"

cat > "$OUT.tmp" <<'INSTALLER'
#!/bin/sh
# Brevant installer. BV_Start.exe [/SILENT] [/DIR="folder"]
# Replaces the program files in the folder (nothing else there is touched,
# so a data folder beside the program stays as it is) and starts the new
# version with /installed.
set -eu

SILENT=0
DIR=""
for arg in "$@"; do
  case "$arg" in
    /SILENT|/VERYSILENT) SILENT=1 ;;
    /DIR=*)
      DIR=${arg#/DIR=}
      # The folder comes in double quotes on the update's command line.
      case "$DIR" in \"*\") DIR=${DIR#\"}; DIR=${DIR%\"} ;; esac ;;
  esac
done
if [ -z "$DIR" ]; then DIR="${XDG_DATA_HOME:-$HOME/.local/share}/Brevant"; fi

say() { if [ "$SILENT" = 0 ]; then echo "$@"; fi; }
fail() { echo "BV_Start: $*" >&2; exit 1; }

# The payload comes out of this very file first, before anything waits: the
# program starts the file it verified through a descriptor ("$0" names that
# descriptor then), and nothing is read again later from a name that could
# have been swapped meanwhile. The folder is the user's alone (mktemp -d).
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SKIP=__PAYLOAD_LINE__
tail -n +"$SKIP" "$0" | tar -xzf - -C "$WORK" || fail "the installer is damaged"
# The new version started below need not hold the installer open.
exec 3<&-

if [ "$SILENT" = 0 ] && [ -t 0 ]; then
  printf 'Install Brevant into %s? [Y/n] ' "$DIR"
  read -r answer || answer=n
  case "$answer" in ""|y|Y|yes) ;; *) exit 1 ;; esac
fi

mkdir -p "$DIR" || fail "cannot create $DIR"
[ -w "$DIR" ] || fail "$DIR is not writable; updates of a system-wide install come through the package manager"

# The running version hands over to nobody: wait until it has ended.
if [ -n "${BREVANT_UPDATE_WAIT_PID:-}" ]; then
  waited=0
  while kill -0 "$BREVANT_UPDATE_WAIT_PID" 2>/dev/null && [ "$waited" -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
fi

for f in "$WORK"/*; do
  name=$(basename "$f")
  # Copy beside the target, then rename: a running program keeps its old file.
  cp -p "$f" "$DIR/.$name.new" || fail "cannot write $DIR/$name"
  mv -f "$DIR/.$name.new" "$DIR/$name" || fail "cannot replace $DIR/$name"
  say "installed $DIR/$name"
done

if [ -x "$DIR/Brevant" ]; then
  cd "$DIR"
  if command -v setsid >/dev/null 2>&1; then
    setsid "$DIR/Brevant" /installed </dev/null >/dev/null 2>&1 &
  else
    "$DIR/Brevant" /installed </dev/null >/dev/null 2>&1 &
  fi
fi
exit 0
INSTALLER

# The payload starts on the line after the script.
LINES=$(wc -l < "$OUT.tmp")
sed -i "s/__PAYLOAD_LINE__/$((LINES + 1))/" "$OUT.tmp"
cat "$PAYLOAD" >> "$OUT.tmp"
chmod 0755 "$OUT.tmp"
mv -f "$OUT.tmp" "$OUT"
echo "make-installer: $OUT (${FILES[*]})"
