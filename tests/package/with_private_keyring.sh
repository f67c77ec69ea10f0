#!/usr/bin/env bash
# Runs a command with a session bus and an unlocked keyring of its own, in a HOME of its own:
# the installed app keeps its account session under its standard name, which no other test
# running beside it may see.
#   with_private_keyring.sh SCRIPTS_DIR COMMAND...
set -euo pipefail
scripts=$1
shift
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/runtime"
HOME=$home XDG_RUNTIME_DIR=$home/runtime dbus-run-session -- "$scripts/services/keyring-session" "$@"
