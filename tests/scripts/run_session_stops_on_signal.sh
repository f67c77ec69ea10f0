#!/usr/bin/env bash
# The headless run (what scripts/run execs without a desktop) ends on SIGINT or SIGTERM sent to
# its own PID alone: nothing that it started is left running, and its folders under /tmp are gone.
set -euo pipefail
top=$1
signal=$2
# shellcheck source=tests/scripts/run_session_helpers.sh
source "$(dirname "$0")/run_session_helpers.sh"

work=$(mktemp -d /tmp/quorvel-run-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

start_run "$top" "$work"
started=$(descendants "$runner")
echo "started: $started"
[[ -n $started ]]
folders=$(session_folders "$work")
echo "folders: $folders"
[[ -n $folders ]]
stop_run "$signal" || { cat "$work/out"; exit 1; }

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
for folder in $folders; do
  if [[ -e $folder ]]; then
    ls -laR "$folder" || true
    echo "$folder is left after the run ended"
    exit 1
  fi
done
[[ ! -e $work/run.pid ]] || { echo "the run left its claim on the run folder"; exit 1; }
echo "the run ended on SIG$signal with nothing left running and its folders gone"
