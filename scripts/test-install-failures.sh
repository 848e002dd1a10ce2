#!/bin/sh
# Checks that a failed installation leaves the system sound: in a throwaway
# root of this machine's release (scripts/throwaway-root.sh) it makes
# apt_install of scripts/apt.sh fail in each way of a table (a package that
# does not exist, an archive that answers 404 for its files or for
# everything, dpkg refusing to overwrite a file, a maintainer script that
# fails) and checks after each that dpkg --audit is empty, that nothing is
# left half-way, that apt-get update works, and at the end that an install
# from the release's archive still does. Runs as root, through sudo when
# started by anyone else.
#
# usage: scripts/test-install-failures.sh
set -eu
cd "$(dirname "$0")/.."
checkout=$(pwd)
. scripts/progress.sh

# The packages of the induced failures, built here: induced-a and induced-b
# ship the same file, induced-c needs induced-b, induced-d's postinst fails,
# and induced-e is listed by an archive that has no file for it.
make_packages() {
  for name in a b c d e; do
    dir="$work/src/induced-$name"
    mkdir -p "$dir/DEBIAN" "$dir/usr/share/induced"
    depends=""
    [ "$name" != c ] || depends="Depends: induced-b"
    printf 'Package: induced-%s\nVersion: 1.0\nArchitecture: all\nMaintainer: nobody <nobody@invalid>\n%s%sDescription: induced failure %s\n' \
      "$name" "$depends" "${depends:+
}" "$name" >"$dir/DEBIAN/control"
    case $name in
      a | b) echo "shipped by induced-$name" >"$dir/usr/share/induced/shared.txt" ;;
      *) echo "induced-$name" >"$dir/usr/share/induced/$name.txt" ;;
    esac
    if [ "$name" = d ]; then
      printf '#!/bin/sh\necho "induced-d: configuring fails"\nexit 1\n' >"$dir/DEBIAN/postinst"
      chmod 755 "$dir/DEBIAN/postinst"
    fi
    dpkg-deb --root-owner-group --build "$dir" "$work/repo/induced-$name.deb" >/dev/null
  done
  (cd "$work/repo" && apt-ftparchive packages . >Packages && apt-ftparchive release . >Release)
  # The same index over HTTP, without the package files.
  mkdir -p "$work/no-files" "$work/nothing"
  cp "$work/repo/Packages" "$work/repo/Release" "$work/no-files/"
}

# serve DIR: a plain HTTP server of DIR on a free loopback port; prints the port.
serve() {
  /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0 >"$1.log" 2>&1 &
  echo $! >>"$work/servers"
  for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$1.log")
    [ -z "$port" ] || { echo "$port"; return 0; }
    sleep 0.1
  done
  echo "test-install-failures: the HTTP server of $1 did not start" >&2
  return 1
}

# Checks what a failed install left: dpkg sound, nothing half-way, apt-get
# update working once the case's source is gone.
check_sound() {
  audit=$(dpkg --audit 2>&1)
  [ -z "$audit" ] || fail "$1: dpkg --audit lists: $audit"
  half=$(dpkg_half_way | paste -sd ' ' -)
  [ -z "$half" ] || fail "$1: left half-way: $half"
  rm -f /etc/apt/sources.list.d/induced.list
  apt-get update -qq >"$work/update.log" 2>&1 || fail "$1: apt-get update fails afterwards: $(cat "$work/update.log")"
}

inside() {
  . scripts/apt.sh
  apt_privilege
  work=$(mktemp -d)
  # apt reads the local archive as its own user.
  chmod 755 "$work"
  mkdir "$work/repo"
  trap 'for pid in $(cat "$work/servers" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
  failures=0
  fail() {
    echo "test-install-failures: $*" >&2
    failures=$((failures + 1))
  }
  make_packages
  no_files_port=$(serve "$work/no-files")
  nothing_port=$(serve "$work/nothing")

  # name | extra source | packages | this script's own line | a stable part of apt's or dpkg's text
  cases="
no such package||no-such-package|induced: resolving or downloading the packages failed (above); nothing was installed|Unable to locate package no-such-package
an archive without the package's file|deb [trusted=yes] http://127.0.0.1:$no_files_port ./|induced-e|induced: resolving or downloading the packages failed (above); nothing was installed|404
an archive that answers 404 for everything|deb [trusted=yes] http://127.0.0.1:$nothing_port ./|induced-e|induced: apt-get update failed (above); nothing was installed|404
dpkg refuses to overwrite a file|deb [trusted=yes] file:$work/repo ./|induced-a induced-b induced-c|induced: dpkg --audit is empty again|trying to overwrite '/usr/share/induced/shared.txt'
a maintainer script fails|deb [trusted=yes] file:$work/repo ./|induced-d|induced: dpkg --audit is empty again|induced-d: configuring fails
"
  count=0
  while IFS='|' read -r name source packages own library; do
    [ -n "$name" ] || continue
    count=$((count + 1))
    echo "installs: $name"
    [ -z "$source" ] || echo "$source" >/etc/apt/sources.list.d/induced.list
    status=0
    apt_install induced $packages >"$work/case.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "$name: the install succeeded"
    grep -qFx -- "$own" "$work/case.log" || fail "$name: no line '$own' in: $(cat "$work/case.log")"
    grep -qF -- "$library" "$work/case.log" || fail "$name: no '$library' in: $(cat "$work/case.log")"
    check_sound "$name"
    echo "== test-install-failures: $name: $(grep -E '^induced: (dpkg|removed|resolving|apt-get update failed \(above)' "$work/case.log" | paste -sd ' ' -)"
    # The next case starts from none of the induced packages.
    dpkg --purge $(dpkg-query -W -f='${binary:Package}\n' 'induced-*' 2>/dev/null) >/dev/null 2>&1 || true
  done <<EOF
$cases
EOF

  # A later install still works, from the release's own archive.
  apt_install induced hello >"$work/case.log" 2>&1 || fail "an install after the failures fails: $(cat "$work/case.log")"
  [ "$failures" -eq 0 ] || exit 1
  echo "== test-install-failures: $count induced failures, each leaving dpkg --audit empty and apt-get update working; a later install works"
}

if [ "${1:-}" = --inside ]; then
  inside
  exit 0
fi
. scripts/throwaway-root.sh
throwaway_as_root "$checkout/scripts/test-install-failures.sh" "$@"
trap throwaway_remove EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
throwaway_root installs amd64 "python3 apt-utils" scripts/test-install-failures.sh --inside
