#!/usr/bin/env bash
# Transfer benchmark: sends and picks up files with brevant-cli through the
# reference storage service on loopback and compares, in the same run, with
# peers doing the same work on the same machine:
#   upload wall time / `pigz -9 -p $(nproc)` of the same file
#   upload wall time / the compute floor: libdeflate level 9 of the same chunks
#                      on every core, the file in memory, no I/O (libdeflate_peer),
#                      run beside each plain send; medians of both
#   stored bytes     / zlib compress2 level 9 of the same chunks
#   encrypted send and pickup / plain send and pickup of the same file
#   pickup wall time / the pipeline peer: the stored chunks fetched into files on
#                      ThreadsCount lanes at once, then inflated with libdeflate on
#                      every core into one file, timed as a whole
#   pickup wall time / a plain curl fetch of the same stored chunks (one connection)
#   first pickup of a file / the pickups that follow it (medians), with their
#                      minor page faults and context switches beside
#   peak memory (max RSS) of upload and pickup / 2 * ChunkSize * ThreadsCount + 48 MiB
#   CPU use of upload and pickup: (user + system time of brevant-cli) / wall time /
#                      cores; 1.0 keeps every core busy for the whole transfer. On
#                      a machine other work shares, no program gets every core:
#                      the goal compares with pigz's CPU use in the same run
#   codec encode and decode speed / compress2 level 9 and uncompress (codecs_bench)
# Pickups of one file alternate with those of its encrypted twin, so that load
# from elsewhere hits both alike. curl fetches in active mode: curl's own passive
# data connections stall a whole second at random (libcurl waits for a wake-up
# it never set), which would time curl's idling, not the fetch.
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
#   PEER_ROUNDS (3: the peers run this often, the best counts),
#   PICKUP_ROUNDS (3: the file is sent 1 + PICKUP_ROUNDS times each way and every
#   send picked up; the first pickup is set against the median of the others),
#   SYNC_BEFORE_PICKUPS (1: the sends' writes reach the disk before the pickups),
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
PICKUP_ROUNDS=${PICKUP_ROUNDS:-3}
SYNC_BEFORE_PICKUPS=${SYNC_BEFORE_PICKUPS:-1}
CORES=$(nproc)
for tool in pigz curl wget tar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "transfer_bench: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

if [ ! -x "$BUILD_DIR/bin/brevant-cli" ] || [ ! -x "$BUILD_DIR/bench/codecs_bench" ] || [ ! -x "$BUILD_DIR/bench/libdeflate_peer" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" --target brevant-cli codecs_bench libdeflate_peer
fi
BUILD_ABS=$(cd "$BUILD_DIR" && pwd)
CLI=$BUILD_ABS/bin/brevant-cli
CODECS_BENCH=$BUILD_ABS/bench/codecs_bench
DEFLATE_PEER=$BUILD_ABS/bench/libdeflate_peer

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-bench.XXXXXX")
export BREVANT_HOME=$WORK/home
export BREVANT_KEY_FILE=$WORK/home/key
mkdir -p "$WORK/corpus"
. "$ROOT/bench/bench_service.sh"
start_service "$WORK" transfer_bench
BASE_URL=$(sed -n 's/.*"base_url": "\(.*\)".*/\1/p' "$SERVICE_DIR/service.json")
CA_FILE=$(sed -n 's/.*"ca_file": "\(.*\)".*/\1/p' "$SERVICE_DIR/service.json")

(umask 077 && echo "bench file password" >"$WORK/file-password")
new_account "$WORK/account-password"
sign_in "$BREVANT_HOME" "$CLI" "$WORK/account-password" "$THREADS"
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
# (max RSS), RUN_CPU (user + system seconds / wall seconds / cores), RUN_FAULTS
# (minor page faults) and RUN_SWITCHES (voluntary context switches)
run() {
  local out=$1; shift
  local start
  start=$(now)
  /usr/bin/time -f "%M %U %S %R %w" -o "$WORK/rss.txt" "$@" >"$out" 2>"$WORK/stderr.txt" || {
    echo "transfer_bench: failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  RUN_S=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  read -r RUN_KB user system RUN_FAULTS RUN_SWITCHES < <(tail -n1 "$WORK/rss.txt")
  RUN_CPU=$(awk -v u="$user" -v s="$system" -v w="$RUN_S" -v n="$CORES" 'BEGIN { printf "%.3f", (w > 0 ? (u + s) / w / n : 0) }')
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A R  # figures by "corpus.name"

# send CORPUS CLI KEY [--encrypt]: sends the corpus; appends its code to
# R[corpus.KEYcodes] and the time to R[corpus.KEYups]
send() {
  local corpus=$1 cli=$2 key=$3; shift 3
  run "$WORK/code.txt" "$cli" send "$(corpus_file "$corpus")" --to friend@example.org \
    --password-file "$WORK/file-password" "$@" </dev/null
  R[$corpus.${key}codes]+=" $(head -n1 "$WORK/code.txt")"
  R[$corpus.${key}ups]+=" $RUN_S"
  R[$corpus.${key}up_kb]=$(most "${R[$corpus.${key}up_kb]:-}" "$RUN_KB"); R[$corpus.${key}up_cpu]=$RUN_CPU
}

# The service's processor time so far, in clock ticks.
service_ticks() { awk '{ print $14 + $15 }' "/proc/$SERVICE_PID/stat"; }

# pickup CORPUS CLI KEY CODE: picks up the code into a fresh folder and
# compares; appends the time, faults, switches and the service's processor
# time to R[corpus.KEYdowns] ...
pickup() {
  local corpus=$1 cli=$2 key=$3 code=$4 before
  rm -rf "$WORK/received"
  before=$(service_ticks)
  run "$WORK/path.txt" "$cli" pickup "$code" --dir "$WORK/received" --password-file "$WORK/file-password" </dev/null
  R[$corpus.${key}service]+=" $(( $(service_ticks) - before ))"
  cmp -s "$(corpus_file "$corpus")" "$(head -n1 "$WORK/path.txt")" || { echo "transfer_bench: the received $corpus file differs" >&2; exit 1; }
  rm -rf "$WORK/received"
  R[$corpus.${key}downs]+=" $RUN_S"; R[$corpus.${key}faults]+=" $RUN_FAULTS"; R[$corpus.${key}switches]+=" $RUN_SWITCHES"
  R[$corpus.${key}down_kb]=$(most "${R[$corpus.${key}down_kb]:-}" "$RUN_KB"); R[$corpus.${key}down_cpu]=$RUN_CPU
}

# peers CORPUS: the peers on the chunks of the corpus's own send for them
peers() {
  local corpus=$1 file code info server password names=() args=()
  file=$(corpus_file "$corpus")
  code=${R[$corpus.peercodes]# }
  info=$(curl -s --cacert "$CA_FILE" -d "ftpuser=$code" "$BASE_URL/ftpusers/download.php")
  server=$(printf '%s\n' "$info" | sed -n 's/^ftpserver=//p' | tr -d '\r')
  password=$(printf '%s\n' "$info" | sed -n 's/^ftppassword=//p' | tr -d '\r')
  mapfile -t names < <(curl -s --disable-epsv --list-only --user "$code:$password" "ftp://$server/" | tr -d '\r' | grep '^CHUNK' | sort -V)
  rm -rf "$WORK/curl" && mkdir -p "$WORK/curl"
  for n in "${names[@]}"; do args+=(-o "$WORK/curl/$n" "ftp://$server/$n"); done
  # The reference service answers at the pace the machine gives it: the best
  # of a few fetches is the peer, a stricter one than a single try.
  echo "[$corpus] peer: curl of ${#names[@]} chunks on one connection, best of $PEER_ROUNDS..."
  R[$corpus.curl]=
  for _ in $(seq "$PEER_ROUNDS"); do
    run /dev/null curl -s -P 127.0.0.1 --user "$code:$password" "${args[@]}"
    R[$corpus.curl]=$(least "${R[$corpus.curl]}" "$RUN_S")
  done
  R[$corpus.stored]=$(cat "$WORK"/curl/CHUNK* | wc -c)
  rm -rf "$WORK/curl"

  # The pipeline a careful user builds from standard tools: the chunks shared
  # out over THREADS lanes that fetch their share in a row, then libdeflate on
  # every core writing each chunk at its place in one file. The lanes run wget:
  # curl 7.88's FTP stalls when several of it run at once (passive data
  # connections wait a whole second now and then; active ones hang for good).
  local chunks=() i
  for n in "${names[@]}"; do chunks+=("$WORK/pipe/$n"); done
  {
    echo 'set -e'
    echo 'lanes=()'
    # A lane only where there is a chunk for it: wget without one fails.
    for ((c = 0; c < THREADS && c < ${#names[@]}; c++)); do
      printf 'wget -q -P %q' "$WORK/pipe"
      for ((i = c; i < ${#names[@]}; i += THREADS)); do printf ' %q' "ftp://$code:$password@$server/${names[$i]}"; done
      echo ' & lanes+=($!)'
    done
    # shellcheck disable=SC2016 # expanded by the pipeline's own shell
    echo 'for lane in "${lanes[@]}"; do wait "$lane"; done'
    printf '%q inflate --threads %d --chunk-size %d --out %q' "$DEFLATE_PEER" "$CORES" "$CHUNK" "$WORK/pipe.out"
    printf ' %q' "${chunks[@]}"
    echo
  } >"$WORK/pipeline.sh"
  echo "[$corpus] peer: wget on $THREADS lanes, then libdeflate on $CORES cores into one file, best of $PEER_ROUNDS..."
  R[$corpus.pipe]=
  for _ in $(seq "$PEER_ROUNDS"); do
    rm -rf "$WORK/pipe" "$WORK/pipe.out"
    run "$WORK/piped.txt" bash "$WORK/pipeline.sh"
    cmp -s "$file" "$WORK/pipe.out" || { echo "transfer_bench: the pipeline peer made a different $corpus file" >&2; exit 1; }
    R[$corpus.pipe]=$(least "${R[$corpus.pipe]}" "$RUN_S")
  done
  rm -rf "$WORK/pipe" "$WORK/pipe.out"

  echo "[$corpus] peer: pigz -9 -p $CORES..."
  run /dev/null pigz -9 -p "$CORES" -c "$file"
  R[$corpus.pigz]=$RUN_S; R[$corpus.pigz_cpu]=$RUN_CPU
}

# transfer CORPUS: the corpus sent 1 + PICKUP_ROUNDS times plain and as often
# encrypted, alternately (a file is picked up once), then each picked up in
# the same order: the first pickup of each kind, then the others; then the
# peers on one more copy.
transfer() {
  local corpus=$1 i key code
  echo "[$corpus] $((PICKUP_ROUNDS + 1)) sends plain and encrypted, alternated..."
  # The compute floor runs beside each plain send and counts as the sends do,
  # by its median: this machine's speed drifts by a tenth between minutes,
  # more than the goal's margin.
  local floors=() infloors=() compress inflate
  for ((i = 0; i <= PICKUP_ROUNDS; i++)); do
    send "$corpus" "$CLI" ""
    read -r compress inflate _ < <("$DEFLATE_PEER" floor --threads "$CORES" --chunk-size "$CHUNK" "$(corpus_file "$corpus")")
    floors+=("$compress"); infloors+=("$inflate")
    send "$corpus" "$CLI" enc --encrypt
  done
  R[$corpus.floor]=$(median "${floors[@]}"); R[$corpus.infloor]=$(median "${infloors[@]}")
  # The peers' own copy: a file is picked up once, and the peers run after the
  # pickups so that their load does not linger into the first one.
  send "$corpus" "$CLI" peer
  # The service's disk writes of the chunks just stored belong to the far
  # side; on one machine they would slow whichever pickup runs while they drain.
  [ "$SYNC_BEFORE_PICKUPS" = 0 ] || sync
  echo "[$corpus] the pickups, alternated..."
  local plain encrypted ups downs faults switches service
  read -ra plain <<<"${R[$corpus.codes]}"
  read -ra encrypted <<<"${R[$corpus.enccodes]}"
  for ((i = 0; i <= PICKUP_ROUNDS; i++)); do
    pickup "$corpus" "$CLI" "" "${plain[$i]}"
    pickup "$corpus" "$CLI" enc "${encrypted[$i]}"
  done
  for key in "" enc; do
    read -ra ups <<<"${R[$corpus.${key}ups]}"
    read -ra downs <<<"${R[$corpus.${key}downs]}"
    read -ra faults <<<"${R[$corpus.${key}faults]}"
    read -ra switches <<<"${R[$corpus.${key}switches]}"
    read -ra service <<<"${R[$corpus.${key}service]}"
    R[$corpus.${key}up]=$(median "${ups[@]}")
    R[$corpus.${key}first]=${downs[0]}; R[$corpus.${key}first_faults]=${faults[0]}
    R[$corpus.${key}first_switches]=${switches[0]}; R[$corpus.${key}first_service]=${service[0]}
    R[$corpus.${key}down]=$(median "${downs[@]:1}")
    R[$corpus.${key}down_faults]=$(median "${faults[@]:1}")
    R[$corpus.${key}down_switches]=$(median "${switches[@]:1}")
    R[$corpus.${key}down_service]=$(median "${service[@]:1}")
  done
  peers "$corpus"
}

# baseline CORPUS: the same file sent and picked up by the version before.
baseline() {
  local corpus=$1
  echo "[$corpus] the version before: send and pickup..."
  send "$corpus" "$BASELINE_CLI" base
  [ "$SYNC_BEFORE_PICKUPS" = 0 ] || sync
  pickup "$corpus" "$BASELINE_CLI" base "${R[$corpus.basecodes]# }"
  R[$corpus.baseup]=${R[$corpus.baseups]# }; R[$corpus.basedown]=${R[$corpus.basedowns]# }
}

for corpus in $CORPORA; do
  [ -f "$(corpus_file "$corpus")" ] || { echo "transfer_bench: unknown corpus $corpus" >&2; exit 1; }
  transfer "$corpus"
  if [ "$corpus" = synthetic ] && [ -n "$BASELINE_CLI" ]; then
    baseline "$corpus"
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
printf '%-10s %5s | %6s %6s %6s %6s %5s %5s %5s | %7s | %6s %6s %6s %6s %5s %5s %5s %5s | %5s %5s %5s %5s %5s\n' \
  corpus MiB upload encup floor pigz up/fl up/pz upCPU stored/z9 pickup encdn pipe curl p/pip enc_u enc_d dnCPU upMiB eUMiB dnMiB eDMiB limit
for corpus in $CORPORA; do
  bytes=$(stat -c %s "$(corpus_file "$corpus")")
  printf '%-10s %5d | %6.2f %6.2f %6.2f %6.2f %5.2f %5.2f %5.2f | %7.3f | %6.2f %6.2f %6.2f %6.2f %5.2f %5.2f %5.2f %5.2f | %5d %5d %5d %5d %5d\n' \
    "$corpus" $((bytes / 1048576)) "${R[$corpus.up]}" "${R[$corpus.encup]}" "${R[$corpus.floor]}" "${R[$corpus.pigz]}" \
    "$(ratio "${R[$corpus.up]}" "${R[$corpus.floor]}")" "$(ratio "${R[$corpus.up]}" "${R[$corpus.pigz]}")" "${R[$corpus.up_cpu]}" \
    "$(ratio "${R[$corpus.stored]}" "$(codec_field "$corpus" 4)")" \
    "${R[$corpus.down]}" "${R[$corpus.encdown]}" "${R[$corpus.pipe]}" "${R[$corpus.curl]}" \
    "$(ratio "${R[$corpus.down]}" "${R[$corpus.pipe]}")" "$(ratio "${R[$corpus.encup]}" "${R[$corpus.up]}")" \
    "$(ratio "${R[$corpus.encdown]}" "${R[$corpus.down]}")" "${R[$corpus.down_cpu]}" \
    $((R[$corpus.up_kb] / 1024)) $((R[$corpus.encup_kb] / 1024)) $((R[$corpus.down_kb] / 1024)) $((R[$corpus.encdown_kb] / 1024)) \
    $((MEMORY_LIMIT_KB / 1024))
done
echo "  (times in seconds; encup, encdn: the encrypted send and pickup; floor: libdeflate -9 of the chunks on $CORES cores"
echo "   in memory; pipe: wget on $THREADS lanes, then libdeflate on $CORES cores into one file; curl: one"
echo "   connection; pickups are medians of $PICKUP_ROUNDS after the first; up/fl, up/pz, p/pip: upload / floor, upload /"
echo "   pigz, pickup / pipe; enc_u, enc_d: encrypted / plain send and pickup; upCPU, dnCPU: (user + system time) /"
echo "   wall time / $CORES cores; stored/z9: stored bytes / zlib level 9 of the same chunks; MiB: peak memory)"
echo "First pickup against the ones after it: minor page faults and voluntary context switches of brevant-cli,"
echo "processor time of the service in clock ticks (medians for the ones after the first):"
printf '  %-10s %8s %8s %6s | %8s %8s | %7s %7s | %7s %7s | %8s %8s\n' \
  corpus first next ratio faults1 faultsN switch1 switchN svc1 svcN infloor encfirst
for corpus in $CORPORA; do
  printf '  %-10s %8.3f %8.3f %6.3f | %8d %8.0f | %7d %7.0f | %7d %7.0f | %8.3f %8.3f\n' "$corpus" "${R[$corpus.first]}" \
    "${R[$corpus.down]}" "$(ratio "${R[$corpus.first]}" "${R[$corpus.down]}")" "${R[$corpus.first_faults]}" \
    "${R[$corpus.down_faults]}" "${R[$corpus.first_switches]}" "${R[$corpus.down_switches]}" \
    "${R[$corpus.first_service]}" "${R[$corpus.down_service]}" "${R[$corpus.infloor]}" "${R[$corpus.encfirst]}"
done
echo "  (infloor: libdeflate's inflate of the same chunks on $CORES cores in memory, the pickup's compute floor)"
if needs text || needs binaries || needs media || needs mixed || needs synthetic; then
  echo "Codec, one core:"
  awk '{ printf "  %-10s encode %7.1f MB/s (zlib -9 %6.1f)   decode %7.1f MB/s (uncompress %6.1f)\n", $1, $2 / 1e6 / $5, $2 / 1e6 / $6, $2 / 1e6 / $7, $2 / 1e6 / $8 }' "$CODEC_SUMMARY"
fi

echo
echo "Goals:"
if needs mixed; then
  goal "mixed: upload / pigz -9 -p $CORES" "$(ratio "${R[mixed.up]}" "${R[mixed.pigz]}")" "<=" 0.5
  goal "mixed: stored bytes / zlib level 9's" "$(ratio "${R[mixed.stored]}" "$(codec_field mixed 4)")" "<=" 1.0
  goal "mixed: codec encode speed / compress2 -9" "$(ratio "$(codec_field mixed 6)" "$(codec_field mixed 5)")" ">=" 1.8
  goal "mixed: codec decode speed / uncompress" "$(ratio "$(codec_field mixed 8)" "$(codec_field mixed 7)")" ">=" 1.8
fi
# The compute floor: what compressing alone costs on these cores. Random
# bytes (media) compress fast enough that sending them to the reference
# service, on the same cores, takes most of the upload: no floor goal there.
for corpus in $CORPORA; do
  case $corpus in
    text | binaries | mixed | synthetic)
      goal "$corpus: upload / libdeflate -9 on $CORES cores in memory" "$(ratio "${R[$corpus.up]}" "${R[$corpus.floor]}")" "<=" 1.05 ;;
  esac
done
for corpus in $CORPORA; do
  goal "$corpus: encrypted send / plain send" "$(ratio "${R[$corpus.encup]}" "${R[$corpus.up]}")" "<=" 1.10
  goal "$corpus: encrypted pickup / plain pickup" "$(ratio "${R[$corpus.encdown]}" "${R[$corpus.down]}")" "<=" 1.10
  goal "$corpus: pickup / fetch + libdeflate pipeline" "$(ratio "${R[$corpus.down]}" "${R[$corpus.pipe]}")" "<=" 0.8
  goal "$corpus: first pickup / the ones after it" "$(ratio "${R[$corpus.first]}" "${R[$corpus.down]}")" "<=" 1.15
done
for corpus in $CORPORA; do
  case $corpus in
    mixed) goal "mixed: pickup / curl fetch on one connection" "$(ratio "${R[mixed.down]}" "${R[mixed.curl]}")" "<=" 2.5 ;;
  esac
done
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
  for key in "" enc; do
    goal "$corpus: ${key:+encrypted }upload peak memory, MiB" $((R[$corpus.${key}up_kb] / 1024)) "<=" $((MEMORY_LIMIT_KB / 1024))
    goal "$corpus: ${key:+encrypted }pickup peak memory, MiB" $((R[$corpus.${key}down_kb] / 1024)) "<=" $((MEMORY_LIMIT_KB / 1024))
  done
done
if needs synthetic; then
  # The codec used to be zlib's level 9 itself.
  goal "synthetic: codec encode speed / compress2 -9 (was 1)" "$(ratio "$(codec_field synthetic 6)" "$(codec_field synthetic 5)")" ">=" 1.0
  goal "synthetic: codec decode speed / uncompress (was 1)" "$(ratio "$(codec_field synthetic 8)" "$(codec_field synthetic 7)")" ">=" 1.0
  if [ -n "$BASELINE_CLI" ]; then
    # A few per cent of noise on a shared machine is not a slowdown.
    goal "synthetic: upload / the baseline's upload" "$(ratio "${R[synthetic.up]}" "${R[synthetic.baseup]}")" "<=" 1.05
    goal "synthetic: first pickup / the baseline's first pickup" "$(ratio "${R[synthetic.first]}" "${R[synthetic.basedown]}")" "<=" 1.05
  else
    echo "  (synthetic against the version before: set BASELINE_CLI to its brevant-cli)"
  fi
fi
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
