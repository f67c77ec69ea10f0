# shellcheck shell=bash
# Sourced by the run scripts' tests: starts the headless run (what scripts/run execs without a
# desktop) in a work folder of its own and waits until the app is up.

# Every process below PID, children first found first.
descendants() {
  local -a queue=("$1") found=()
  local pid child
  while ((${#queue[@]})); do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    for child in $(ps -o pid= --ppid "$pid"); do
      found+=("$child")
      queue+=("$child")
    done
  done
  echo "${found[@]}"
}

# start_run TOP WORK: starts the run with WORK as its run folder, sets `runner` to its PID, and
# returns once the app is up. Job control, so the run is started as from a terminal: a
# background command of a plain script would have SIGINT ignored from the start.
start_run() {
  local top=$1 work=$2
  set -m
  env -u DISPLAY QUORVEL_RUN_DIR="$work" "$top/scripts/services/run-session" >"$work/out" 2>&1 </dev/null &
  runner=$!
  set +m
  for _ in $(seq 1200); do
    [[ -s $work/session.env ]] && grep -q 'Quorvel is running' "$work/out" && break
    kill -0 "$runner" 2>/dev/null || { cat "$work/out"; echo "the run ended before the app was up"; return 1; }
    sleep 0.1
  done
  grep -q 'Quorvel is running' "$work/out" || { cat "$work/out"; echo "the app did not come up"; return 1; }
}

# The session's own folders under /tmp, from what it recorded in WORK/session.env.
session_folders() {
  local work=$1 line
  for line in $(grep -o 'XDG_RUNTIME_DIR=[^ )]*\|XAUTHORITY=[^ )]*' "$work/session.env"); do
    dirname "${line#*=}"
  done
}

# stop_run SIGNAL: sends it to the run alone and waits up to 30 s for the run to end.
stop_run() {
  kill "-$1" "$runner"
  for _ in $(seq 300); do
    kill -0 "$runner" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "the run did not end within 30 s of SIG$1"
  kill -KILL -- "-$runner" 2>/dev/null || true
  return 1
}
