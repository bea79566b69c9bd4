#!/usr/bin/env bash
# Transfer benchmark: sends and picks up a 512 MiB file (half text-like, half
# random bytes) with brevant-cli through the reference storage service on
# loopback, with the default settings and with ThreadsCount 2, and reports
# ratios against peers run on the same machine in the same run:
#   upload wall time  / `pigz -9 -p 2` of the same file   (goal <= 1.25)
#   pickup wall time  / a plain curl FTP download of the same stored chunks
#                       (PASV, as Brevant uses, over one reused connection)
#                                                          (goal <= 1.5)
#   peak memory (max RSS) against 2 * ChunkSize * ThreadsCount + 48 MiB
# Not part of the test suite. SIZE_MIB overrides the file size; BUILD_DIR the build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MIB=${SIZE_MIB:-512}
for tool in pigz curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "transfer_bench: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

if [ ! -x "$BUILD_DIR/bin/brevant-cli" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" --target brevant-cli
fi
CLI=$(cd "$BUILD_DIR" && pwd)/bin/brevant-cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevant-bench.XXXXXX")
SERVICE_DIR=$WORK/service
export BREVANT_HOME=$WORK/home
export BREVANT_KEY_FILE=$WORK/home/key
mkdir -p "$SERVICE_DIR" "$BREVANT_HOME"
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
# Bytes per credit large enough that the file costs one credit.
"${SERVICE[@]}" add-account --data "$SERVICE_DIR" --user bench --email bench@brevant.localhost \
  --credits 1000000 --bytes-per-credit 2000000000 <"$WORK/account-password"
"$CLI" login --user bench --email bench@brevant.localhost --password-file "$WORK/account-password" </dev/null 2>/dev/null

echo "Making a ${SIZE_MIB} MiB sample: half text-like, half random bytes..."
FILE=$WORK/sample.bin
HALF=$((SIZE_MIB * 1048576 / 2))
/usr/bin/python3 - "$FILE" "$HALF" <<'PY'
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
head -c "$HALF" /dev/urandom >>"$FILE"

# seconds and max RSS (KiB) of one command: "<seconds> <kib>"
measure() {
  local out=$1; shift
  /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >"$out" 2>"$WORK/stderr.txt" || {
    echo "transfer_bench: failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  cat "$WORK/time.txt"
}

echo "Peer: pigz -9 -p 2..."
read -r PIGZ_S _ < <(measure /dev/null pigz -9 -p 2 -c "$FILE")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
RESULTS=()
run_config() {
  local label=$1 threads=$2
  "$CLI" settings set ThreadsCount "$threads" </dev/null
  local chunk
  chunk=$("$CLI" settings get ChunkSize </dev/null)
  echo "[$label] upload (ThreadsCount $threads, ChunkSize $chunk)..."
  read -r UP_S UP_KB < <(measure "$WORK/code.txt" "$CLI" send "$FILE" --to friend@example.org </dev/null)
  local code
  code=$(head -n1 "$WORK/code.txt")

  # The stored chunks, fetched by a plain curl over the same loopback FTP.
  local info server password
  info=$(curl -s --cacert "$CA_FILE" -d "ftpuser=$code" "$BASE_URL/ftpusers/download.php")
  server=$(printf '%s\n' "$info" | sed -n 's/^ftpserver=//p' | tr -d '\r')
  password=$(printf '%s\n' "$info" | sed -n 's/^ftppassword=//p' | tr -d '\r')
  local names=() args=()
  mapfile -t names < <(curl -s --disable-epsv --list-only --user "$code:$password" "ftp://$server/" | tr -d '\r' | grep '^CHUNK' | sort -V)
  mkdir -p "$WORK/curl"
  for n in "${names[@]}"; do args+=(-o "$WORK/curl/$n" "ftp://$server/$n"); done
  echo "[$label] peer: curl of ${#names[@]} chunks..."
  read -r CURL_S _ < <(measure /dev/null curl -s --disable-epsv --user "$code:$password" "${args[@]}")
  rm -rf "$WORK/curl"

  echo "[$label] pickup..."
  rm -rf "$WORK/received"
  read -r DOWN_S DOWN_KB < <(measure "$WORK/path.txt" "$CLI" pickup "$code" --dir "$WORK/received" </dev/null)
  cmp -s "$FILE" "$(head -n1 "$WORK/path.txt")" || { echo "transfer_bench: the received file differs" >&2; exit 1; }
  rm -rf "$WORK/received"

  local goal_kb=$(( (2 * chunk * threads + 48 * 1048576) / 1024 ))
  RESULTS+=("$(printf '%-22s upload %7.2fs / pigz %6.2fs = %s (goal <= 1.25) | pickup %7.2fs / curl %6.2fs = %s (goal <= 1.5) | peak RSS up %d MiB, down %d MiB (goal <= %d MiB)' \
    "$label" "$UP_S" "$PIGZ_S" "$(ratio "$UP_S" "$PIGZ_S")" "$DOWN_S" "$CURL_S" "$(ratio "$DOWN_S" "$CURL_S")" \
    $((UP_KB / 1024)) $((DOWN_KB / 1024)) $((goal_kb / 1024)))")
}

run_config "default (ThreadsCount 4)" 4
run_config "ThreadsCount 2" 2

echo
echo "Transfer benchmark, ${SIZE_MIB} MiB, $(nproc) cores, loopback:"
printf '%s\n' "${RESULTS[@]}"
