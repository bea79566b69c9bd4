#!/usr/bin/env bash
# Folder send benchmark: the whole send of a folder with brevant-cli through
# the reference storage service on loopback (list, measure, ask the service,
# tar, compress, store, descriptor), beside the send of one file of the same
# bytes and beside the peer `tar -c | pigz -9 -p 2` of the same folder, all in
# the same run:
#   small   SMALL_FILES files of SMALL_KIB KiB in 100 folders
#   large   LARGE_FILES files of LARGE_MIB MiB
# For each, the best of ROUNDS runs (the folder, the file and the peer take
# turns, so that load from elsewhere hits all of them alike; everything is in
# the page cache before), of:
#   folder     brevant-cli send FOLDER          (one tar of the folder)
#   one file   brevant-cli send BLOB            (the folder's bytes as one file)
#   tar|pigz   tar -c FOLDER | pigz -9 -p 2     (the peer)
# and the figures:
#   folder / one file         goal <= 1.1
#   folder / tar|pigz         against the peer
#   peak memory (max RSS) of the folder's send / the single file's bound
#                             2 * ChunkSize * ThreadsCount + 48 MiB: goal <= 1
#   peak memory of the folder's send / the one file's send
# The last line counts the goals: "N passed, M failed" (exit
# status 1 when any failed).
# Not part of the test suite. Settings by environment: BUILD_DIR (build),
# ROUNDS (3), THREADS (4: the ThreadsCount setting), SMALL_FILES (10000),
# SMALL_KIB (10), LARGE_FILES (4), LARGE_MIB (64).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${ROUNDS:-3}
THREADS=${THREADS:-4}
SMALL_FILES=${SMALL_FILES:-10000}
SMALL_KIB=${SMALL_KIB:-10}
LARGE_FILES=${LARGE_FILES:-4}
LARGE_MIB=${LARGE_MIB:-64}
for tool in pigz tar split /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "folder_send_bench: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

if [ ! -x "$BUILD_DIR/bin/brevant-cli" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" --target brevant-cli
fi
CLI=$(cd "$BUILD_DIR" && pwd)/bin/brevant-cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-folder-bench.XXXXXX")
export BREVANT_HOME=$WORK/home
export BREVANT_KEY_FILE=$WORK/home/key
. "$ROOT/bench/bench_service.sh"
start_service "$WORK" folder_send_bench
new_account "$WORK/account-password"
sign_in "$BREVANT_HOME" "$CLI" "$WORK/account-password" "$THREADS"
CHUNK=$("$CLI" settings get ChunkSize </dev/null)
MEMORY_LIMIT_KB=$(( (2 * CHUNK * THREADS + 48 * 1048576) / 1024 ))

echo "folder_send_bench: making the folders in $WORK"
mkdir -p "$WORK/data"
make_blob "$WORK/data/small.blob" $((SMALL_FILES * SMALL_KIB * 1024))
mkdir -p "$WORK/data/Small"
(cd "$WORK/data/Small" && split -a 6 -d -b $((SMALL_KIB * 1024)) ../small.blob f)
# 100 folders of files, as a real tree has
(cd "$WORK/data/Small" && i=0 && for f in f*; do d=d$((i % 100)); mkdir -p "$d"; mv "$f" "$d/"; i=$((i + 1)); done)
make_blob "$WORK/data/large.blob" $((LARGE_FILES * LARGE_MIB * 1048576))
mkdir -p "$WORK/data/Large"
(cd "$WORK/data/Large" && split -a 2 -d -b $((LARGE_MIB * 1048576)) ../large.blob part)
cat "$WORK"/data/*.blob >/dev/null
find "$WORK/data/Small" "$WORK/data/Large" -type f -exec cat {} + >/dev/null

now() { date +%s.%N; }
# run CMD...: sets RUN_S (wall seconds) and RUN_KB (max RSS)
run() {
  local start
  start=$(now)
  /usr/bin/time -f "%M" -o "$WORK/rss.txt" "$@" </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt" || {
    echo "folder_send_bench: failed: $*" >&2; cat "$WORK/err.txt" >&2; exit 1; }
  RUN_S=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  RUN_KB=$(tail -n1 "$WORK/rss.txt")
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
send() { run "$CLI" send "$1" --to friend@example.org --quiet; }
# shellcheck disable=SC2016 # expanded by the peer's own shell
peer() { run bash -c 'cd "$(dirname "$1")" && tar -cf - "$(basename "$1")" | pigz -9 -p 2 >/dev/null' peer "$1"; }

PASSED=0; FAILED=0
goal() { # TEXT VALUE OP LIMIT
  if awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { exit !((op == "<=") ? v <= l : v >= l) }'; then
    PASSED=$((PASSED + 1)); printf '  goal %-44s %8s %s %-6s passed\n' "$1" "$2" "$3" "$4"
  else
    FAILED=$((FAILED + 1)); printf '  goal %-44s %8s %s %-6s FAILED\n' "$1" "$2" "$3" "$4"
  fi
}

report() { # NAME FOLDER BLOB
  local name=$1 folder=$2 blob=$3 f="" o="" p="" fkb="" okb="" _
  for _ in $(seq "$ROUNDS"); do
    send "$folder"; f=$(least "$f" "$RUN_S"); fkb=$(most "$fkb" "$RUN_KB")
    send "$blob"; o=$(least "$o" "$RUN_S"); okb=$(most "$okb" "$RUN_KB")
    peer "$folder"; p=$(least "$p" "$RUN_S")
  done
  printf '%-6s folder %8.3f s   one file %8.3f s   tar|pigz %8.3f s   %d files, %d MiB\n' \
    "$name" "$f" "$o" "$p" "$(find "$folder" -type f | wc -l)" $(( $(stat -c %s "$blob") / 1048576 ))
  printf '%-6s peak RSS: folder %d KiB, one file %d KiB, bound %d KiB\n' "$name" "$fkb" "$okb" "$MEMORY_LIMIT_KB"
  goal "$name: folder / one file" "$(ratio "$f" "$o")" "<=" 1.1
  printf '  %-49s %8s\n' "$name: folder / tar|pigz" "$(ratio "$f" "$p")"
  goal "$name: folder RSS / single file's bound" "$(ratio "$fkb" "$MEMORY_LIMIT_KB")" "<=" 1
  printf '  %-49s %8s\n' "$name: folder RSS / one file RSS" "$(ratio "$fkb" "$okb")"
}

echo "folder_send_bench: best of $ROUNDS; $(nproc) cores; ThreadsCount $THREADS; ChunkSize $CHUNK; $(uptime)"
report small "$WORK/data/Small" "$WORK/data/small.blob"
report large "$WORK/data/Large" "$WORK/data/large.blob"
echo "folder_send_bench: $(uptime)"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
