#!/bin/sh
# Cross-builds the project for Linux on 64-bit ARM and runs every test, the
# arm64 binaries under qemu user-mode emulation against native test servers on
# loopback, inside a throwaway root of this machine's release that mmdebstrap
# makes for the purpose. arm64 is a dpkg architecture of that root alone; the
# machine gets nothing but mmdebstrap. Only the arm64 -dev packages go into
# the root, never their native twins, which some releases cannot hold beside
# them (libmariadb-dev conflicts; Debian 13's libpsl-dev:arm64 ships a man
# page that differs from the native one).
#
# The root lives in a mount and PID namespace of its own: however the step
# ends (a failure, Ctrl-C), everything that ran in it is killed with the
# namespace, nothing of it stays mounted, and its folder (under $TMPDIR,
# default /var/tmp) is removed. Runs as root, through sudo when started by
# anyone else: the root's packages are installed by dpkg as root.
#
# usage: scripts/test-arm64.sh
set -eu
cd "$(dirname "$0")/.."
checkout=$(pwd)
. scripts/progress.sh

# The libraries the arm64 binaries link, as arm64 packages in the root; every
# other package that the native tests need goes in as the native one.
arm64_libraries="libmariadb-dev libcurl4-openssl-dev zlib1g-dev libgtest-dev libgmock-dev"

# Inside the root: the cross build and its tests, with a line every 15 s.
inside() {
  jobs=$(nproc)
  mkdir -p build-arm64
  run_quietly "arm64: configure" build-arm64/configure.log no_progress \
    cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  run_quietly "arm64: build" build-arm64/build.log build_progress cmake --build build-arm64 -j"$jobs"
  # A toolchain mix-up could quietly give native binaries that pass every test.
  if ! file -b build-arm64/src/dbupdate/dbupdate | grep -q 'ARM aarch64'; then
    echo "test-arm64: build-arm64/src/dbupdate/dbupdate is not an aarch64 binary" >&2
    exit 1
  fi
  echo "arm64: tests"
  # The server-backed tests wait on their servers part of the time: on 2 cores
  # 4 at once took 45 s against 60 s for 2.
  ctest --test-dir build-arm64 --output-on-failure -j"$((jobs < 4 ? 4 : jobs))"
}

if [ "${1:-}" = --inside ]; then
  inside
  exit 0
fi

if [ "$(uname -m)" = aarch64 ]; then
  echo "test-arm64: this machine is arm64; the native build and its tests cover it"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=DEBIAN_MIRROR,UBUNTU_MIRROR,UBUNTU_PORTS_MIRROR,TMPDIR "$0" "$@"
fi
. scripts/archive.sh

release=$(host_release)
if ! vendor=$(release_vendor "$release"); then
  echo "test-arm64: this machine runs '$release'; the arm64 root is made of a supported release (bookworm, trixie, noble) like the machine's" >&2
  exit 1
fi
scripts/install-deps.sh roots

mirror=$(archive_mirror "$vendor")
components=$(archive_components "$vendor" | tr ',' ' ')
# The root's sources: the release and its updates, arm64 from Ubuntu's ports
# archive where Ubuntu keeps it apart.
set --
for suite in "$release" "$release-updates"; do
  case $vendor in
    debian) set -- "$@" "deb [arch=amd64,arm64] $mirror $suite $components" ;;
    ubuntu)
      [ -n "${ports:-}" ] || ports=$(ubuntu_ports_mirror "$release")
      set -- "$@" "deb [arch=amd64] $mirror $suite $components" "deb [arch=arm64] $ports $suite $components"
      ;;
  esac
done

# The native tests' packages, with the compiler replaced by the cross one and
# the linked libraries by their arm64 builds.
packages="crossbuild-essential-arm64 qemu-user libstdc++6:arm64"
for package in $(scripts/install-deps.sh --list test); do
  [ "$package" != g++ ] || continue
  case " $arm64_libraries " in
    *" $package "*) package="$package:arm64" ;;
  esac
  packages="$packages $package"
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/dbupdate-arm64.XXXXXX")
namespace_pid=""
# Killing the namespace's first process kills every process in it, and its
# mounts go with the last of them; only then is the folder removed.
stop_root() {
  if [ -n "$namespace_pid" ]; then
    kill -KILL "$namespace_pid" 2>/dev/null || true
    wait "$namespace_pid" 2>/dev/null || true
    namespace_pid=""
  fi
  rm -rf --one-file-system "$work"
}
trap stop_root EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The checkout's files, no build folders and no git metadata.
tar -C "$checkout" --exclude='./build*' --exclude=./.git -cf "$work/checkout.tar" .
mkdir "$work/root"

echo "arm64: making a root of $release for amd64 and arm64 from $mirror${ports:+ and $ports}, $(echo $packages | wc -w) packages and what they need"
log="$work/arm64.log"
started=$(date +%s)
# --kill-child: should unshare itself be killed, the namespace dies with it.
unshare --mount --pid --fork --kill-child mmdebstrap --mode=root --variant=minbase \
  --architectures=amd64,arm64 --keyring="$(archive_keyring "$vendor")" \
  --include="$(echo $packages | tr ' ' ',')" \
  --customize-hook='printf "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
  --customize-hook='mkdir -p "$1/root/dbupdate"' \
  --customize-hook="tar-in $work/checkout.tar /root/dbupdate" \
  --customize-hook='chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp /bin/sh /root/dbupdate/scripts/test-arm64.sh --inside' \
  "$release" "$work/root" "$@" >"$log" 2>&1 </dev/null &
namespace_pid=$!

# A line every 15 s: the time, and the last thing the root said it does.
seconds=0
while kill -0 "$namespace_pid" 2>/dev/null; do
  sleep 1
  seconds=$((seconds + 1))
  if [ $((seconds % 15)) -eq 0 ]; then
    doing=$(grep -E '^(I: |arm64: |test [0-9]|ctest|[ 0-9]+/[0-9]+ Test)' "$log" | tail -n 1 | cut -c 1-100)
    echo "arm64: $(($(date +%s) - started)) s: ${doing:-starting}"
  fi
done
status=0
wait "$namespace_pid" || status=$?
namespace_pid=""
if [ "$status" -ne 0 ]; then
  echo "arm64: failed (exit status $status); the root's output:" >&2
  cat "$log" >&2
  exit 1
fi
grep -E '^[0-9]+% tests passed|^Total Test time' "$log"
echo "arm64: the root is removed; this machine's dpkg architectures: $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | paste -sd ' ' -)"
