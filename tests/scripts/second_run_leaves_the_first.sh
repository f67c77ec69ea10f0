#!/usr/bin/env bash
# A second scripts/run beside a run of the same checkout says that one runs and how to reach
# it, and ends without touching it: its logs, its session record and its processes stay.
set -euo pipefail
top=$1
# shellcheck source=tests/scripts/run_session_helpers.sh
source "$(dirname "$0")/run_session_helpers.sh"

work=$(mktemp -d /tmp/quorvel-run-test.XXXXXX)
runner=
trap '[[ -n $runner ]] && kill -TERM "$runner" 2>/dev/null || true; rm -rf "$work"' EXIT

start_run "$top" "$work"
started=$(descendants "$runner")
# What the first run keeps in its folder: records whole, logs only ever added to (the first run
# still writes them), never emptied or replaced.
fingerprint() {
  local file
  for file in session.env reach run.pid vnc-password; do
    echo "$file $(md5sum <"$work/$file" 2>&1)"
  done
  for file in quorvel.log account-service.log account-service.out; do
    echo "$file $(stat -c '%i' "$work/$file" 2>&1)"
  done
}
sizes() { stat -c '%s' "$work/quorvel.log" "$work/account-service.log" "$work/account-service.out"; }
before=$(fingerprint)
mapfile -t sizes_before < <(sizes)

status=0
env -u DISPLAY QUORVEL_RUN_DIR="$work" timeout 60 "$top/scripts/run" >"$work/second" 2>&1 </dev/null || status=$?
cat "$work/second"
((status == 1)) || { echo "the second run ended with $status, not 1"; exit 1; }
for said in "already running from this checkout (PID $runner)" "scripts/session" "scripts/peer --code" \
  "vncviewer -passwd $work/vnc-password 127.0.0.1::" "kill -TERM $runner"; do
  grep -qF -- "$said" "$work/second" || { echo "the second run did not say: $said"; exit 1; }
done

after=$(fingerprint)
mapfile -t sizes_after < <(sizes)
for i in 0 1 2; do
  ((sizes_after[i] >= sizes_before[i])) || { echo "a log of the first run was emptied"; exit 1; }
done
if [[ $before != "$after" ]]; then
  diff <(echo "$before") <(echo "$after") || true
  echo "the second run touched the first one's files"
  exit 1
fi
for pid in $started; do
  kill -0 "$pid" 2>/dev/null || { echo "process $pid of the first run is gone"; exit 1; }
done

stop_run TERM || { cat "$work/out"; exit 1; }
echo "the second run left the first as it was"
