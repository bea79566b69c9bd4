#!/usr/bin/env bash
# Tar source benchmark: how fast the tar of a folder is read, the way an upload
# reads its source (5 MiB chunks), beside reading one file of the same total
# size and beside GNU tar with pigz on the same folder, in the same run:
#   small   SMALL_FILES files of SMALL_KIB KiB in 100 folders
#   large   LARGE_FILES files of LARGE_MIB MiB
# For each, the best of ROUNDS runs, from the page cache (everything is read
# once before), of:
#   tar source   tar_source_read tar FOLDER   (list, measure, stream)
#   one file     tar_source_read file BLOB    (the same bytes as one file)
#   gnu tar      tar -c FOLDER | cat          (the peer's tar alone)
#   tar | pigz   tar -c FOLDER | pigz -9 -p 2 (the peer's compressed folder)
# and the ratios:
#   tar source / one file      the cost of the folder over one file, at the source
#   tar source / gnu tar       against the peer's tar
#   tar source / tar | pigz    how small the source is beside compressing the
#                              same bytes: far below 1 means the source is not
#                              what limits a send
# Not part of the test suite. Settings by environment: BUILD_DIR (build),
# ROUNDS (3), SMALL_FILES (10000), SMALL_KIB (10), LARGE_FILES (4), LARGE_MIB (128).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${ROUNDS:-3}
SMALL_FILES=${SMALL_FILES:-10000}
SMALL_KIB=${SMALL_KIB:-10}
LARGE_FILES=${LARGE_FILES:-4}
LARGE_MIB=${LARGE_MIB:-128}
for tool in pigz tar split; do
  command -v "$tool" >/dev/null || { echo "tar_source_bench: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

READER=$BUILD_DIR/tests/transfer/tar_source_read
if [ ! -x "$READER" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" --target tar_source_read
fi
READER=$(cd "$(dirname "$READER")" && pwd)/$(basename "$READER")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-tar-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

. "$ROOT/bench/bench_service.sh"  # make_blob

echo "tar_source_bench: making the folders in $WORK"
SMALL_BYTES=$((SMALL_FILES * SMALL_KIB * 1024))
make_blob "$WORK/small.blob" "$SMALL_BYTES"
mkdir -p "$WORK/Small"
(cd "$WORK/Small" && split -a 6 -d -b $((SMALL_KIB * 1024)) ../small.blob f)
# 100 folders of files, as a real tree has
(cd "$WORK/Small" && i=0 && for f in f*; do d=d$((i % 100)); mkdir -p "$d"; mv "$f" "$d/"; i=$((i + 1)); done)
LARGE_BYTES=$((LARGE_FILES * LARGE_MIB * 1024 * 1024))
make_blob "$WORK/large.blob" "$LARGE_BYTES"
mkdir -p "$WORK/Large"
(cd "$WORK/Large" && split -a 2 -d -b $((LARGE_MIB * 1024 * 1024)) ../large.blob part)

# From the page cache, so that the disk does not decide.
cat "$WORK"/*.blob >/dev/null
find "$WORK/Small" "$WORK/Large" -type f -exec cat {} + >/dev/null

now() { date +%s.%N; }
# Best wall time of ROUNDS runs of a command.
best() {
  local best="" start end t
  for _ in $(seq "$ROUNDS"); do
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
gnu_tar() { (cd "$1/.." && tar -cf - "$(basename "$1")" | cat >/dev/null); }
tar_pigz() { (cd "$1/.." && tar -cf - "$(basename "$1")" | pigz -9 -p 2 >/dev/null); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

report() { # NAME FOLDER BLOB
  local name=$1 folder=$2 blob=$3 source one gnu pigz
  source=$(best "$READER" tar "$folder")
  one=$(best "$READER" file "$blob")
  gnu=$(best gnu_tar "$folder")
  pigz=$(best tar_pigz "$folder")
  printf '%-6s tar source %8.3f s   one file %8.3f s   gnu tar %8.3f s   tar | pigz %8.3f s\n' \
    "$name" "$source" "$one" "$gnu" "$pigz"
  printf '%-6s tar source / one file %s   tar source / gnu tar %s   tar source / tar | pigz %s\n' \
    "$name" "$(ratio "$source" "$one")" "$(ratio "$source" "$gnu")" "$(ratio "$source" "$pigz")"
}

echo "tar_source_bench: best of $ROUNDS; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
report small "$WORK/Small" "$WORK/small.blob"
report large "$WORK/Large" "$WORK/large.blob"
