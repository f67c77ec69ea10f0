#!/usr/bin/env bash
# Builds the Debian package of this build tree and installs it with dpkg into a throwaway root.
#   install_package.sh CPACK_CONFIG FOLDER    leaves FOLDER/deb/quorvel_*.deb and FOLDER/root
set -euo pipefail
config=$1
folder=$2

rm -rf "$folder"
mkdir -p "$folder/deb" "$folder/root/var/lib/dpkg/info" "$folder/root/var/lib/dpkg/updates"
touch "$folder/root/var/lib/dpkg/status"
cpack --config "$config" -B "$folder/deb" >"$folder/cpack.log" 2>&1 || { cat "$folder/cpack.log"; exit 1; }
debs=("$folder"/deb/quorvel_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "expected one package, found: ${debs[*]}"; exit 1; }
# The root holds no Debian system, so none of the dependencies are there; the contents test
# checks them against this machine's packages.
dpkg --root="$folder/root" --force-depends --log=/dev/null --install "${debs[0]}" >"$folder/dpkg.log" 2>&1 ||
  { cat "$folder/dpkg.log"; exit 1; }
