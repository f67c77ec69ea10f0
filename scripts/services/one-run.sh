# shellcheck shell=bash
# Sourced by the scripts that start the app from this checkout: one run at a time per run
# folder. The run holding the folder writes RUN/run.pid (its PID) and RUN/reach (how to reach
# it); a second run finds them, says how to reach the first, and touches nothing of it.

# The PID of the run of this folder that still runs; fails when none does.
running_run_pid() {
  local pid
  pid=$(cat "$1/run.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null || return 1
  # A PID reused since by something else is no run of ours.
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qE 'scripts/services/run-(session|app)' || return 1
  echo "$pid"
}

# Says that a run of this folder is up and how to reach it, for the run that then leaves it alone.
describe_running_run() {
  local run=$1 pid=$2
  echo "Quorvel is already running from this checkout (PID $pid), so nothing was started and that run is left as it is."
  [[ -f $run/reach ]] && cat "$run/reach"
  cat <<TEXT
  Commands beside it go through scripts/session, e.g. the headset stand-in:
    scripts/peer --code <the six digits> --stream --frames 30
  Its log: $run/quorvel.log. To stop it: Ctrl+C in its terminal, or kill -TERM $pid.
TEXT
}

# Takes the run folder for this process, or says how to reach the run that has it and fails.
# Released by release_run_folder.
claim_run_folder() {
  local run=$1 pid
  while ! (set -o noclobber && echo "$$" >"$run/run.pid") 2>/dev/null; do
    if pid=$(running_run_pid "$run"); then
      describe_running_run "$run" "$pid" >&2
      return 1
    fi
    rm -f "$run/run.pid" # left by a run that ended without its cleanup
  done
  rm -f "$run/reach"
}

release_run_folder() {
  local run=$1
  [[ $(cat "$run/run.pid" 2>/dev/null) == "$$" ]] || return 0
  rm -f "$run/run.pid" "$run/reach"
}
