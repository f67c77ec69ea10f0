#!/usr/bin/env bash
# The headless run (what scripts/run execs without a desktop) ends on SIGINT or SIGTERM sent to
# its own PID alone, and nothing that it started is left running.
set -euo pipefail
top=$1
signal=$2

work=$(mktemp -d /tmp/quorvel-run-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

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

# Job control, so the script is started as from a terminal: a background command of a plain
# script would have SIGINT ignored from the start.
set -m
env -u DISPLAY QUORVEL_RUN_DIR="$work" "$top/scripts/services/run-session" >"$work/out" 2>&1 </dev/null &
runner=$!
set +m

for _ in $(seq 1200); do
  [[ -s $work/session.env ]] && grep -q 'Quorvel is running' "$work/out" && break
  kill -0 "$runner" 2>/dev/null || { cat "$work/out"; echo "the run ended before the app was up"; exit 1; }
  sleep 0.1
done
grep -q 'Quorvel is running' "$work/out" || { cat "$work/out"; echo "the app did not come up"; exit 1; }

started=$(descendants "$runner")
echo "started: $started"
[[ -n $started ]]
kill "-$signal" "$runner"

for _ in $(seq 300); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$runner" 2>/dev/null; then
  cat "$work/out"
  echo "the run did not end within 30 s of SIG$signal"
  kill -KILL -- "-$runner" 2>/dev/null || true
  exit 1
fi

left=()
for _ in $(seq 50); do
  left=()
  for pid in $started; do kill -0 "$pid" 2>/dev/null && left+=("$pid"); done
  ((${#left[@]} == 0)) && break
  sleep 0.1
done
if ((${#left[@]})); then
  ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")" || true
  echo "still running after the run ended"
  kill -KILL "${left[@]}" 2>/dev/null || true
  exit 1
fi
echo "the run ended on SIG$signal with nothing left running"
