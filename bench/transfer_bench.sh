#!/usr/bin/env bash
# Transfer benchmark: sends and picks up files with brevant-cli through the
# reference storage service on loopback and compares, in the same run, with
# peers doing the same work on the same machine:
#   upload wall time / `pigz -9 -p $(nproc)` of the same file
#   stored bytes     / zlib compress2 level 9 of the same chunks
#   pickup wall time / (a plain curl fetch of the same stored chunks (active mode)
#                       + a single-core inflate of them with zlib's uncompress)
#   pickup wall time / the plain curl fetch alone
#   peak memory (max RSS) of upload and pickup / 2 * ChunkSize * ThreadsCount + 48 MiB
#   CPU use of upload and pickup: (user + system time of brevant-cli) / wall time /
#                      cores; 1.0 keeps every core busy for the whole transfer. On
#                      a machine other work shares, no program gets every core:
#                      the goal compares with pigz's CPU use in the same run
#   codec encode and decode speed / compress2 level 9 and uncompress (codecs_bench)
# Corpora, made at run time from this machine's own files:
#   text       a tar of /usr/share/doc and /usr/include
#   binaries   a tar of /usr/lib
#   media      random bytes
#   mixed      the three above in a row: SIZE_MIB in all, one third each (each
#              third a whole number of chunks, so mixed has the same chunks)
#   synthetic  the earlier sample: half text-like words, half random bytes
# The goals are printed beside the figures, and the last line counts them:
# "N passed, M failed" (exit status 1 when any failed).
# Not part of the test suite. Settings by environment:
#   SIZE_MIB (512), BUILD_DIR (build), THREADS (4: the ThreadsCount setting),
#   PEER_ROUNDS (3: curl and inflate peers run this often, the best counts),
#   CORPORA ("synthetic text binaries media mixed"),
#   BASELINE_CLI: a brevant-cli built from the version before a change; the
#   synthetic sample is then also sent and picked up with it ("not slower").
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MIB=${SIZE_MIB:-512}
THREADS=${THREADS:-4}
CORPORA=${CORPORA:-synthetic text binaries media mixed}
BASELINE_CLI=${BASELINE_CLI:-}
PEER_ROUNDS=${PEER_ROUNDS:-3}
CORES=$(nproc)
for tool in pigz curl tar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "transfer_bench: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

if [ ! -x "$BUILD_DIR/bin/brevant-cli" ] || [ ! -x "$BUILD_DIR/bench/codecs_bench" ] || [ ! -x "$BUILD_DIR/bench/zlib_peer" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" --target brevant-cli codecs_bench zlib_peer
fi
BUILD_ABS=$(cd "$BUILD_DIR" && pwd)
CLI=$BUILD_ABS/bin/brevant-cli
CODECS_BENCH=$BUILD_ABS/bench/codecs_bench
ZLIB_PEER=$BUILD_ABS/bench/zlib_peer

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-bench.XXXXXX")
SERVICE_DIR=$WORK/service
export BREVANT_HOME=$WORK/home
export BREVANT_KEY_FILE=$WORK/home/key
mkdir -p "$SERVICE_DIR" "$BREVANT_HOME" "$WORK/corpus"
SERVICE=("/usr/bin/python3" "$ROOT/service/brevant-service")

"${SERVICE[@]}" serve --data "$SERVICE_DIR" --http-port 0 --ftp-port 0 --passive-ports 0 \
  2>"$SERVICE_DIR/service.log" &
SERVICE_PID=$!
cleanup() {
  kill -TERM "$SERVICE_PID" 2>/dev/null || true
  wait "$SERVICE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
for _ in $(seq 1 300); do
  [ -f "$SERVICE_DIR/service.json" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { echo "transfer_bench: the service did not start" >&2; cat "$SERVICE_DIR/service.log" >&2; exit 1; }
  sleep 0.1
done
cp "$SERVICE_DIR/Deployment.ini" "$BREVANT_HOME/Deployment.ini"
BASE_URL=$(sed -n 's/.*"base_url": "\(.*\)".*/\1/p' "$SERVICE_DIR/service.json")
CA_FILE=$(sed -n 's/.*"ca_file": "\(.*\)".*/\1/p' "$SERVICE_DIR/service.json")

(umask 077 && head -c 18 /dev/urandom | base64 >"$WORK/account-password")
# Bytes per credit large enough that every file costs one credit.
"${SERVICE[@]}" add-account --data "$SERVICE_DIR" --user bench --email bench@brevant.localhost \
  --credits 1000000 --bytes-per-credit 2000000000 <"$WORK/account-password"
"$CLI" login --user bench --email bench@brevant.localhost --password-file "$WORK/account-password" </dev/null 2>/dev/null
"$CLI" settings set ThreadsCount "$THREADS" </dev/null
CHUNK=$("$CLI" settings get ChunkSize </dev/null)
MEMORY_LIMIT_KB=$(( (2 * CHUNK * THREADS + 48 * 1048576) / 1024 ))

# --- corpora -------------------------------------------------------------------

PART=$(( SIZE_MIB * 1048576 / 3 / CHUNK * CHUNK ))
[ "$PART" -gt 0 ] || { echo "transfer_bench: SIZE_MIB is too small for three chunks" >&2; exit 1; }

# fill FILE COMMAND...: the command's output, repeated when short, cut to PART bytes.
fill() {
  local file=$1; shift
  : >"$file"
  local before
  while [ "$(stat -c %s "$file")" -lt "$PART" ]; do
    before=$(stat -c %s "$file")
    { "$@" 2>/dev/null || true; } | head -c $(( PART - before )) >>"$file"
    [ "$(stat -c %s "$file")" -gt "$before" ] || { echo "transfer_bench: no data from $*" >&2; exit 1; }
  done
}

corpus_file() { echo "$WORK/corpus/$1.bin"; }

needs() { [[ " $CORPORA " == *" $1 "* ]]; }
if needs text || needs mixed; then
  echo "Corpus text: a tar of /usr/share/doc and /usr/include, $((PART / 1048576)) MiB..."
  fill "$(corpus_file text)" tar --sort=name -cf - /usr/share/doc /usr/include
fi
if needs binaries || needs mixed; then
  echo "Corpus binaries: a tar of /usr/lib, $((PART / 1048576)) MiB..."
  fill "$(corpus_file binaries)" tar --sort=name -cf - /usr/lib
fi
if needs media || needs mixed; then
  echo "Corpus media: random bytes, $((PART / 1048576)) MiB..."
  head -c "$PART" /dev/urandom >"$(corpus_file media)"
fi
if needs mixed; then
  cat "$(corpus_file text)" "$(corpus_file binaries)" "$(corpus_file media)" >"$(corpus_file mixed)"
fi
if needs synthetic; then
  echo "Corpus synthetic: ${SIZE_MIB} MiB, half text-like words, half random bytes..."
  HALF=$((SIZE_MIB * 1048576 / 2))
  /usr/bin/python3 - "$(corpus_file synthetic)" "$HALF" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(2026)
syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "da", "fe", "gi", "ho", "ju", "pa", "ze", "an", "er", "is", "on"]
words = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(5000)]
weights = [1.0 / (i + 1) for i in range(len(words))]  # a Zipf-like spread, as in prose
written = 0
with open(path, "wb") as f:
    while written < size:
        line = " ".join(rng.choices(words, weights, k=1000)).encode() + b".\n"
        line = line[: size - written]
        f.write(line)
        written += len(line)
PY
  head -c "$HALF" /dev/urandom >>"$(corpus_file synthetic)"
fi

# --- codec benchmark: speeds and stored bytes against zlib on the same chunks ----

CODEC_SUMMARY=$WORK/codecs.txt
: >"$CODEC_SUMMARY"
echo "Codec benchmark (one core, ours and zlib's alternately per chunk)..."
if needs mixed || needs text || needs binaries || needs media; then
  args=()
  for c in text binaries media; do [ -f "$(corpus_file "$c")" ] && args+=("$c=$(corpus_file "$c")"); done
  total=()
  needs mixed && total=(--total mixed)
  "$CODECS_BENCH" --chunk-size "$CHUNK" "${total[@]}" --summary "$WORK/codecs-real.txt" "${args[@]}"
  cat "$WORK/codecs-real.txt" >>"$CODEC_SUMMARY"
fi
if needs synthetic; then
  "$CODECS_BENCH" --chunk-size "$CHUNK" --summary "$WORK/codecs-synthetic.txt" "synthetic=$(corpus_file synthetic)"
  cat "$WORK/codecs-synthetic.txt" >>"$CODEC_SUMMARY"
fi
# codec_field CORPUS N: field N of the corpus's summary line
codec_field() { awk -v c="$1" -v n="$2" '$1 == c { print $n }' "$CODEC_SUMMARY"; }

# --- transfers -------------------------------------------------------------------

now() { date +%s.%N; }
# run OUT CMD...: runs the command, output to OUT; sets RUN_S (wall seconds), RUN_KB
# (max RSS) and RUN_CPU (user + system seconds / wall seconds / cores)
run() {
  local out=$1; shift
  local start
  start=$(now)
  /usr/bin/time -f "%M %U %S" -o "$WORK/rss.txt" "$@" >"$out" 2>"$WORK/stderr.txt" || {
    echo "transfer_bench: failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  RUN_S=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  read -r RUN_KB user system < <(tail -n1 "$WORK/rss.txt")
  RUN_CPU=$(awk -v u="$user" -v s="$system" -v w="$RUN_S" -v n="$CORES" 'BEGIN { printf "%.3f", (w > 0 ? (u + s) / w / n : 0) }')
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

declare -A R  # figures by "corpus.name"

# transfer CORPUS CLI PREFIX: send and pick up the corpus with the given client;
# sets R[corpus.PREFIXup], R[corpus.PREFIXdown], ...; with PREFIX empty also the peers.
transfer() {
  local corpus=$1 cli=$2 prefix=$3
  local file
  file=$(corpus_file "$corpus")
  echo "[$corpus] ${prefix:+$prefix }upload..."
  run "$WORK/code.txt" "$cli" send "$file" --to friend@example.org </dev/null
  R[$corpus.${prefix}up]=$RUN_S; R[$corpus.${prefix}up_kb]=$RUN_KB; R[$corpus.${prefix}up_cpu]=$RUN_CPU
  local code
  code=$(head -n1 "$WORK/code.txt")

  if [ -z "$prefix" ]; then
    # The stored chunks, fetched by a plain curl over the same loopback FTP
    # (one reused connection), then inflated. Active mode: curl's own passive
    # data connections stall a whole second at random (libcurl waits for a
    # wake-up it never set), which would time curl's idling, not the fetch.
    local info server password names=() args=()
    info=$(curl -s --cacert "$CA_FILE" -d "ftpuser=$code" "$BASE_URL/ftpusers/download.php")
    server=$(printf '%s\n' "$info" | sed -n 's/^ftpserver=//p' | tr -d '\r')
    password=$(printf '%s\n' "$info" | sed -n 's/^ftppassword=//p' | tr -d '\r')
    mapfile -t names < <(curl -s --disable-epsv --list-only --user "$code:$password" "ftp://$server/" | tr -d '\r' | grep '^CHUNK' | sort -V)
    rm -rf "$WORK/curl" && mkdir -p "$WORK/curl"
    for n in "${names[@]}"; do args+=(-o "$WORK/curl/$n" "ftp://$server/$n"); done
    # The reference service answers at the pace the machine gives it: the best
    # of a few fetches is the peer, a stricter one than a single try.
    echo "[$corpus] peer: curl of ${#names[@]} chunks, best of $PEER_ROUNDS..."
    R[$corpus.curl]=
    for _ in $(seq "$PEER_ROUNDS"); do
      run /dev/null curl -s -P 127.0.0.1 --user "$code:$password" "${args[@]}"
      R[$corpus.curl]=$(least "${R[$corpus.curl]}" "$RUN_S")
    done
    R[$corpus.stored]=$(cat "$WORK"/curl/CHUNK* | wc -c)
    echo "[$corpus] peer: single-core inflate with uncompress, best of $PEER_ROUNDS..."
    local chunks=()
    for n in "${names[@]}"; do chunks+=("$WORK/curl/$n"); done
    R[$corpus.inflate]=
    for _ in $(seq "$PEER_ROUNDS"); do
      run "$WORK/inflated.txt" "$ZLIB_PEER" --chunk-size "$CHUNK" "${chunks[@]}"
      R[$corpus.inflate]=$(least "${R[$corpus.inflate]}" "$RUN_S")
    done
    [ "$(cat "$WORK/inflated.txt")" = "$(stat -c %s "$file")" ] || { echo "transfer_bench: the peer inflated a different size" >&2; exit 1; }
    rm -rf "$WORK/curl"
    echo "[$corpus] peer: pigz -9 -p $CORES..."
    run /dev/null pigz -9 -p "$CORES" -c "$file"
    R[$corpus.pigz]=$RUN_S; R[$corpus.pigz_cpu]=$RUN_CPU
  fi

  echo "[$corpus] ${prefix:+$prefix }pickup..."
  rm -rf "$WORK/received"
  run "$WORK/path.txt" "$cli" pickup "$code" --dir "$WORK/received" </dev/null
  R[$corpus.${prefix}down]=$RUN_S; R[$corpus.${prefix}down_kb]=$RUN_KB; R[$corpus.${prefix}down_cpu]=$RUN_CPU
  cmp -s "$file" "$(head -n1 "$WORK/path.txt")" || { echo "transfer_bench: the received $corpus file differs" >&2; exit 1; }
  rm -rf "$WORK/received"
}

for corpus in $CORPORA; do
  [ -f "$(corpus_file "$corpus")" ] || { echo "transfer_bench: unknown corpus $corpus" >&2; exit 1; }
  transfer "$corpus" "$CLI" ""
  if [ "$corpus" = synthetic ] && [ -n "$BASELINE_CLI" ]; then
    transfer "$corpus" "$BASELINE_CLI" base
  fi
done

# --- report ----------------------------------------------------------------------

PASSED=0
FAILED=0
# goal TEXT VALUE OP LIMIT: one goal line; OP is <= or >=
goal() {
  local text=$1 value=$2 op=$3 limit=$4 ok
  ok=$(awk -v v="$value" -v l="$limit" -v op="$op" 'BEGIN { print ((op == "<=" ? v <= l : v >= l) ? 1 : 0) }')
  if [ "$ok" = 1 ]; then PASSED=$((PASSED + 1)); else FAILED=$((FAILED + 1)); fi
  printf '  %-6s %-58s %8s   goal %s %s\n' "$([ "$ok" = 1 ] && echo ok || echo FAILED)" "$text" "$value" "$op" "$limit"
}

echo
echo "Transfer benchmark: $CORES cores, loopback, ThreadsCount $THREADS, ChunkSize $CHUNK, $((PART / 1048576)) MiB per third"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %6s | %7s %7s %6s %5s %5s | %8s | %7s %6s %7s %7s %7s %5s | %6s %6s %6s | %6s %6s\n' \
  corpus MiB upload pigz ratio upCPU pzCPU stored/z9 pickup curl inflate "p/(c+i)" p/curl dnCPU upMiB dnMiB limit enc_x dec_x
for corpus in $CORPORA; do
  bytes=$(stat -c %s "$(corpus_file "$corpus")")
  zstored=$(codec_field "$corpus" 4)
  printf '%-10s %6d | %7.2f %7.2f %6.3f %5.2f %5.2f | %8s | %7.2f %6.2f %7.2f %7.3f %7.3f %5.2f | %6d %6d %6d | %6s %6s\n' \
    "$corpus" $((bytes / 1048576)) "${R[$corpus.up]}" "${R[$corpus.pigz]}" "$(ratio "${R[$corpus.up]}" "${R[$corpus.pigz]}")" \
    "${R[$corpus.up_cpu]}" "${R[$corpus.pigz_cpu]}" "$(ratio "${R[$corpus.stored]}" "${zstored:-0}")" \
    "${R[$corpus.down]}" "${R[$corpus.curl]}" "${R[$corpus.inflate]}" \
    "$(ratio "${R[$corpus.down]}" "$(sum "${R[$corpus.curl]}" "${R[$corpus.inflate]}")")" \
    "$(ratio "${R[$corpus.down]}" "${R[$corpus.curl]}")" "${R[$corpus.down_cpu]}" \
    $((R[$corpus.up_kb] / 1024)) $((R[$corpus.down_kb] / 1024)) $((MEMORY_LIMIT_KB / 1024)) \
    "$(ratio "$(codec_field "$corpus" 6)" "$(codec_field "$corpus" 5)")" "$(ratio "$(codec_field "$corpus" 8)" "$(codec_field "$corpus" 7)")"
done
echo "  (times in seconds; upCPU, pzCPU, dnCPU: (user + system time) / wall time / $CORES cores of upload, pigz, pickup;"
echo "   stored/z9: stored bytes / zlib level 9 of the same chunks; p/(c+i): pickup / (curl + inflate);"
echo "   enc_x, dec_x: codec speed / compress2 -9, uncompress on one core)"
if needs text || needs binaries || needs media || needs mixed || needs synthetic; then
  echo "Codec, one core:"
  awk '{ printf "  %-10s encode %7.1f MB/s (zlib -9 %6.1f)   decode %7.1f MB/s (uncompress %6.1f)\n", $1, $2 / 1e6 / $5, $2 / 1e6 / $6, $2 / 1e6 / $7, $2 / 1e6 / $8 }' "$CODEC_SUMMARY"
fi

echo
echo "Goals:"
if needs mixed; then
  goal "mixed: upload / pigz -9 -p $CORES" "$(ratio "${R[mixed.up]}" "${R[mixed.pigz]}")" "<=" 0.5
  goal "mixed: stored bytes / zlib level 9's" "$(ratio "${R[mixed.stored]}" "$(codec_field mixed 4)")" "<=" 1.0
  goal "mixed: pickup / (curl fetch + single-core inflate)" \
    "$(ratio "${R[mixed.down]}" "$(sum "${R[mixed.curl]}" "${R[mixed.inflate]}")")" "<=" 0.4
  goal "mixed: pickup / curl fetch" "$(ratio "${R[mixed.down]}" "${R[mixed.curl]}")" "<=" 2.5
  goal "mixed: codec encode speed / compress2 -9" "$(ratio "$(codec_field mixed 6)" "$(codec_field mixed 5)")" ">=" 1.8
  goal "mixed: codec decode speed / uncompress" "$(ratio "$(codec_field mixed 8)" "$(codec_field mixed 7)")" ">=" 1.8
fi
# Compression bound: with more chunk threads than cores every core should stay
# busy from the first chunk to the last, as pigz keeps them (0.9: the upload
# also logs in, waits for the service and sends). Random bytes (media, and
# parts of mixed and synthetic) go fast enough that the reference service, on
# the same cores, takes a share of them receiving; those have no such goal.
for corpus in $CORPORA; do
  case $corpus in
    text | binaries)
      goal "$corpus: upload CPU use / pigz's ($CORES cores)" "$(ratio "${R[$corpus.up_cpu]}" "${R[$corpus.pigz_cpu]}")" ">=" 0.9 ;;
  esac
done
for corpus in $CORPORA; do
  goal "$corpus: upload peak memory, MiB" $((R[$corpus.up_kb] / 1024)) "<=" $((MEMORY_LIMIT_KB / 1024))
  goal "$corpus: pickup peak memory, MiB" $((R[$corpus.down_kb] / 1024)) "<=" $((MEMORY_LIMIT_KB / 1024))
done
if needs synthetic; then
  # The codec used to be zlib's level 9 itself.
  goal "synthetic: codec encode speed / compress2 -9 (was 1)" "$(ratio "$(codec_field synthetic 6)" "$(codec_field synthetic 5)")" ">=" 1.0
  goal "synthetic: codec decode speed / uncompress (was 1)" "$(ratio "$(codec_field synthetic 8)" "$(codec_field synthetic 7)")" ">=" 1.0
  if [ -n "$BASELINE_CLI" ]; then
    # A few per cent of noise on a shared machine is not a slowdown.
    goal "synthetic: upload / the baseline's upload" "$(ratio "${R[synthetic.up]}" "${R[synthetic.baseup]}")" "<=" 1.05
    goal "synthetic: pickup / the baseline's pickup" "$(ratio "${R[synthetic.down]}" "${R[synthetic.basedown]}")" "<=" 1.05
  else
    echo "  (synthetic against the version before: set BASELINE_CLI to its brevant-cli)"
  fi
fi
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
