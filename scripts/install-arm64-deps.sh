#!/bin/sh
# Installs what a cross build for aarch64 and its tests under qemu need, beside
# the native packages, and unpacks the arm64 MariaDB client headers into
# BUILD_DIR/libmariadb-dev, where cmake/aarch64-linux-gnu.cmake looks for them.
# Runs apt-get only when something is missing, so a second run costs nothing.
#
# usage: scripts/install-arm64-deps.sh BUILD_DIR
set -eu
. "$(dirname "$0")/progress.sh"

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1

packages="
  crossbuild-essential-arm64 qemu-user
  libstdc++6:arm64 libmariadb3:arm64 libcurl4-openssl-dev:arm64
  zlib1g-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=""
for p in $packages; do
  installed "$p" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  count=$(echo $missing | wc -w)
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    echo "install-arm64-deps: the arm64 build needs packages that are not installed, and this user is neither root nor has sudo." >&2
    echo "install-arm64-deps: as root, run:  dpkg --add-architecture arm64 && apt-get update && apt-get install --no-install-recommends$missing" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "install-arm64-deps: adding arm64 to dpkg's architectures (for good: dpkg --remove-architecture arm64 undoes it once no arm64 package is left)"
    $sudo dpkg --add-architecture arm64
  fi
  echo "install-arm64-deps: installing, for the arm64 cross build and its tests under qemu, $count packages and what they need:$missing"
  log=$(mktemp "${TMPDIR:-/tmp}/dbupdate-apt.XXXXXX")
  apt() {
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
  }
  run_quietly "install-arm64-deps: apt-get update" "$log" apt_progress apt update
  run_quietly "install-arm64-deps: apt-get install" "$log" apt_progress \
    apt install -y --no-install-recommends $missing
  echo "install-arm64-deps: $(apt_summary "$log")"
  rm -f "$log"
fi

# libmariadb-dev:arm64 cannot be installed: it conflicts with the native
# libmariadb-dev and installing it removes that. Only its headers, pkg-config
# file and link-time libmariadb.so are needed, so it is unpacked privately, at
# the version of the installed arm64 runtime library.
version=$(dpkg-query -W -f='${Version}' libmariadb3:arm64)
dev_dir="$build_dir/libmariadb-dev"
stamp="$dev_dir/version"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  exit 0
fi

rm -rf "$dev_dir"
mkdir -p "$dev_dir"
dev_dir=$(cd "$dev_dir" && pwd)
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# Run as root, apt-get fetches as the unprivileged user _apt, who must be able
# to write here.
[ "$(id -u)" -eq 0 ] && chown _apt "$download"
(cd "$download" && apt-get download -qq "libmariadb-dev:arm64=$version")
dpkg-deb -x "$download"/libmariadb-dev_*_arm64.deb "$dev_dir/root"

libdir="$dev_dir/root/usr/lib/aarch64-linux-gnu"
# The packaged link points at libmariadb.so.3 beside it, which lives in the
# installed runtime package instead.
ln -sf /usr/lib/aarch64-linux-gnu/libmariadb.so.3 "$libdir/libmariadb.so"
sed -i "s|^prefix=.*|prefix=$dev_dir/root/usr|" "$libdir/pkgconfig/libmariadb.pc"
echo "$version" >"$stamp"
