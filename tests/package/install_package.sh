#!/usr/bin/env bash
# Installs a Debian package with dpkg into a throwaway root, made on first use; a second run
# over the same root upgrades it in place, as apt would (each file replaced by a rename).
#   install_package.sh DEB ROOT
set -euo pipefail
deb=$1
root=$2
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root holds no Debian system, so none of the dependencies are there; the contents test
# checks them against this machine's packages.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
dpkg --root="$root" --force-depends --log=/dev/null --install "$deb" >"$log" 2>&1 || { cat "$log"; exit 1; }
