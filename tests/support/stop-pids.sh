# Sourced by the scripts that start test servers: stops processes by their PID files.
#   stop_pids <tenths of a second to wait> <PID file>...
# Each process that still runs gets SIGTERM, then up to the given time to end
# (all of them together), then SIGKILL; the PID files are removed.
stop_pids() {
  local tenths=$1 file pid pids=()
  shift
  for file in "$@"; do
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    rm -f "$file"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      pids+=("$pid")
    fi
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
