# shellcheck shell=bash
# Sourced by the benchmarks that go through the reference storage service:
# the service on loopback in the benchmark's work folder, an account there,
# a brevant-cli signed in to it, and text-like sample bytes. ROOT is the
# checkout.

. "$ROOT/scripts/reference-service.sh"

# start_service WORK NAME: serves from WORK/service and sets SERVICE (the
# command), SERVICE_DIR and SERVICE_PID; leaving the script stops the service
# and removes WORK. NAME goes before a failure's message.
start_service() {
  BENCH_WORK=$1
  SERVICE_DIR=$BENCH_WORK/service
  trap stop_service EXIT
  trap 'exit 130' INT
  serve_reference "$SERVICE_DIR" "$2"
}

stop_service() {
  kill -TERM "$SERVICE_PID" 2>/dev/null || true
  wait "$SERVICE_PID" 2>/dev/null || true
  rm -rf "$BENCH_WORK"
}

# new_account PASSWORD_FILE: the account "bench", its password written to
# PASSWORD_FILE; bytes per credit large enough that every file costs one credit.
new_account() {
  (umask 077 && head -c 18 /dev/urandom | base64 >"$1")
  "${SERVICE[@]}" add-account --data "$SERVICE_DIR" --user bench --email bench@brevant.localhost \
    --credits 1000000 --bytes-per-credit 2000000000 <"$1"
}

# sign_in HOME CLI PASSWORD_FILE THREADS: CLI with its data in HOME talks to
# the service as "bench" over THREADS connections.
sign_in() {
  local home=$1 cli=$2 password=$3 threads=$4
  mkdir -p "$home"
  cp "$SERVICE_DIR/Deployment.ini" "$home/Deployment.ini"
  env BREVANT_HOME="$home" BREVANT_KEY_FILE="$home/key" "$cli" login --user bench \
    --email bench@brevant.localhost --password-file "$password" </dev/null >/dev/null 2>&1
  env BREVANT_HOME="$home" BREVANT_KEY_FILE="$home/key" "$cli" settings set ThreadsCount "$threads" </dev/null
}

# make_blob FILE BYTES: text-like bytes, as files mostly are (compressing them
# is real work), from this machine's documentation and headers.
make_blob() {
  local out=$1 bytes=$2
  : >"$out"
  while [ "$(stat -c %s "$out")" -lt "$bytes" ]; do
    tar -c /usr/share/doc /usr/include 2>/dev/null | head -c "$bytes" >>"$out" || true
  done
  truncate -s "$bytes" "$out"
}
