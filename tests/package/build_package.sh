#!/usr/bin/env bash
# Builds the Debian package of this build tree and installs it into a throwaway root.
#   build_package.sh CPACK_CONFIG FOLDER    leaves FOLDER/deb/quorvel_*.deb and FOLDER/root
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
config=$1
folder=$2

rm -rf "$folder"
mkdir -p "$folder/deb"
cpack --config "$config" -B "$folder/deb" >"$folder/cpack.log" 2>&1 || { cat "$folder/cpack.log"; exit 1; }
debs=("$folder"/deb/quorvel_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "expected one package, found: ${debs[*]}"; exit 1; }
"$here/install_package.sh" "${debs[0]}" "$folder/root"
