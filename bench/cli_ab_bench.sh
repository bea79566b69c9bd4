#!/usr/bin/env bash
# A against B: this build's brevant-cli and another one (BASELINE_CLI, built
# from the version before a change) send the same file and pick it up,
# alternately, through one reference service on loopback: load from elsewhere
# hits both alike. Prints wall, user and system time and peak memory of each
# run, then the medians and their ratio.
# Settings by environment: BASELINE_CLI (required), FILE (default: 96 MiB, half
# text-like words and half random bytes, made once), ROUNDS (5), BUILD_DIR (build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
: "${BASELINE_CLI:?set BASELINE_CLI to the brevant-cli to compare with}"
NEW=$ROOT/${BUILD_DIR:-build}/bin/brevant-cli
ROUNDS=${ROUNDS:-5}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-ab.XXXXXX")
. "$ROOT/bench/bench_service.sh"
start_service "$WORK" cli_ab_bench

FILE=${FILE:-$WORK/corpus.bin}
if [ ! -f "$FILE" ]; then
  python3 - "$FILE" <<'PY'
import os, random, sys
random.seed(5)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
with open(sys.argv[1], 'wb') as f:
    n = 0
    while n < 48 * 1048576:
        line = (' '.join(random.choice(words) for _ in range(2000)) + '\n').encode()
        f.write(line)
        n += len(line)
    f.write(os.urandom(48 * 1048576))
PY
fi

new_account "$WORK/pw"
sign_in "$WORK/new" "$NEW" "$WORK/pw" 4
sign_in "$WORK/old" "$BASELINE_CLI" "$WORK/pw" 4

# timed WHO WHAT ARGS...: one run, its line of figures appended to $WORK/WHO.WHAT
timed() {
  local who=$1 what=$2; shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" env BREVANT_HOME="$WORK/$who" BREVANT_KEY_FILE="$WORK/$who/key" \
    "$([ "$who" = old ] && echo "$BASELINE_CLI" || echo "$NEW")" "$@" </dev/null >"$WORK/out" 2>"$WORK/err" ||
    { cat "$WORK/err" >&2; exit 1; }
  tail -1 "$WORK/time" >>"$WORK/$who.$what"
  printf '%-4s %-7s %s s  user %s  sys %s  peak %s KB\n' "$who" "$what" $(tail -1 "$WORK/time")
}
codes=()
for _ in $(seq 1 "$ROUNDS"); do
  for who in new old; do
    timed "$who" send send "$FILE" --to a@brevant.localhost
    codes+=("$(tail -1 "$WORK/out")")
  done
done
sync
i=0
for _ in $(seq 1 "$ROUNDS"); do
  for who in old new; do  # each picks up what the other sent, in turn
    rm -rf "$WORK/in" && mkdir "$WORK/in"
    timed "$who" pickup pickup "${codes[$i]}" --dir "$WORK/in"
    i=$((i + 1))
  done
done
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
for what in send pickup; do
  n=$(cut -d' ' -f1 "$WORK/new.$what" | median)
  o=$(cut -d' ' -f1 "$WORK/old.$what" | median)
  printf '%-7s median %.2f s against %.2f s: %.3f\n' "$what" "$n" "$o" "$(echo "$n / $o" | bc -l)"
done
