#!/usr/bin/env bash
# Checks the package that build_package.sh installed: its files lie only where a Debian
# package's belong, its programs search no folder of the build machine for libraries and name
# none of its folders, and every dependency is a package that this machine has installed.
#   check_package_contents.sh FOLDER SOURCE_DIR BUILD_DIR
set -euo pipefail
folder=$1
source_dir=$2
build_dir=$3
root=$folder/root
deb=$(ls "$folder"/deb/quorvel_*.deb)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t files < <(dpkg --root="$root" --listfiles quorvel)
((${#files[@]} > 0)) || fail "dpkg lists no files of quorvel in the root"
for expected in /usr/bin/quorvel /usr/bin/quorvel-account-service /usr/libexec/quorvel/Gantry; do
  [[ -x $root$expected ]] || fail "$expected is not an installed program"
done
for expected in /usr/share/applications/$QUORVEL_DESKTOP_ID.desktop \
  /usr/share/gnome-shell/extensions/$QUORVEL_SHELL_EXTENSION_UUID/extension.js \
  /usr/share/gnome-shell/extensions/$QUORVEL_SHELL_EXTENSION_UUID/metadata.json \
  /usr/share/doc/quorvel/copyright /usr/share/doc/quorvel/changelog.Debian.gz \
  /usr/share/man/man1/quorvel.1.gz /usr/share/man/man1/quorvel-account-service.1.gz \
  /usr/lib/systemd/user/quorvel-account-service.socket /usr/lib/systemd/user/quorvel-account-service.service \
  /usr/lib/systemd/user/sockets.target.wants/quorvel-account-service.socket; do
  [[ -e $root$expected ]] || fail "the package does not install $expected"
done
for path in "${files[@]}"; do
  case $path in
    /usr/local | /usr/local/*) fail "$path is under /usr/local" ;;
    /home/* | /root | /root/* | /tmp/*) fail "$path is in a user's or a temporary folder" ;;
    "$source_dir"* | "$build_dir"*) fail "$path is in the build tree" ;;
    /. | /usr | /usr/bin | /usr/bin/* | /usr/libexec | /usr/libexec/quorvel | /usr/libexec/quorvel/*) ;;
    /usr/share | /usr/share/applications* | /usr/share/metainfo* | /usr/share/icons* | /usr/share/gnome-shell*) ;;
    /usr/share/doc | /usr/share/doc/quorvel | /usr/share/doc/quorvel/*) ;;
    /usr/share/man | /usr/share/man/man1 | /usr/share/man/man1/quorvel*.1.gz) ;;
    /usr/lib | /usr/lib/systemd | /usr/lib/systemd/user | /usr/lib/systemd/user/*) ;;
    *) fail "$path is not where this package's files belong" ;;
  esac
done

# Each file whose contents name a folder of the build machine. Programs are stripped, so this
# also finds sources' paths left in them.
for path in "${files[@]}"; do
  file=$root$path
  [[ -f $file ]] || continue
  for folder_name in "$source_dir" "$build_dir" /usr/local /home/; do
    if grep -qaF -- "$folder_name" "$file"; then
      fail "$path names $folder_name"
    fi
  done
  if [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]]; then
    search=$(readelf --dynamic "$file" | grep -E 'R(UN)?PATH' || true)
    [[ -z $search ]] || fail "$path searches its own folders for libraries: $search"
  fi
done

# Every dependency clause has an alternative that is installed here (scripts/setup installs
# what the app needs), so no name is misspelled or missing from Debian.
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *avahi-daemon* && $depends == *gnome-keyring* && $depends == *libqt6quick6* ]] ||
  fail "the dependencies lack the daemons or the libraries: $depends"
# A dependency may name a virtual package (Qt's private ABI, say), which an installed one provides.
provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' | sed -n 's/^ii  *//p' | tr ',' '\n' |
  sed -E 's/^ *([^ (]+).*/\1/')
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  satisfied=
  IFS='|' read -ra alternatives <<<"$clause"
  for alternative in "${alternatives[@]}"; do
    name=$(sed -E 's/^ *([^ (]+).*/\1/' <<<"$alternative")
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
      grep -qxF -- "$name" <<<"$provided"; then
      satisfied=1
    fi
  done
  [[ -n $satisfied ]] || fail "no package of \"${clause# }\" is installed here"
done

# Version and release come from the project and its build number.
version=$(dpkg-deb --field "$deb" Version)
[[ $version == "$QUORVEL_EXPECTED_VERSION" ]] || fail "the package's version is $version, not $QUORVEL_EXPECTED_VERSION"

((failures == 0)) || exit 1
echo "checked ${#files[@]} paths"
