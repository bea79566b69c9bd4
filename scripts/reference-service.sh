# shellcheck shell=bash
# Sourced by the scripts that start the reference storage service on loopback:
# the quick start and the benchmarks. ROOT is the checkout.

SERVICE=("/usr/bin/python3" "$ROOT/service/brevant-service")
SERVICE_PID=

# serve_reference DIR NAME: the service with its data in DIR and its log in
# DIR/service.log, on any free ports (several runs may share the machine);
# sets SERVICE_PID and returns once the service has written DIR/service.json.
# When it does not start: its log, NAME before the message, and exit 1.
serve_reference() {
  local dir=$1 name=$2
  mkdir -p "$dir"
  "${SERVICE[@]}" serve --data "$dir" --http-port 0 --ftp-port 0 --passive-ports 0 2>"$dir/service.log" &
  SERVICE_PID=$!
  for _ in $(seq 1 300); do
    [ -f "$dir/service.json" ] && return 0
    kill -0 "$SERVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name: the storage service did not start" >&2
  cat "$dir/service.log" >&2
  exit 1
}
