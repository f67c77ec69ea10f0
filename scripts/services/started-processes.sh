# Sourced by the scripts that start services: remember each PID in started_pids, and
# stop_started_processes ends them all (TERM, then up to 5 s for each to go).
started_pids=()
stop_started_processes() {
  local pid
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
