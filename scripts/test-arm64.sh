#!/bin/sh
# Cross-builds the project for Linux on 64-bit ARM and runs every test, the
# arm64 binaries under qemu user-mode emulation against native test servers on
# loopback, inside a throwaway root of this machine's release that mmdebstrap
# makes for the purpose. arm64 is a dpkg architecture of that root alone; the
# machine gets nothing but mmdebstrap. Only the arm64 -dev packages go into
# the root, never their native twins, which some releases cannot hold beside
# them (libmariadb-dev conflicts; Debian 13's libpsl-dev:arm64 ships a man
# page that differs from the native one).
# The root and its removal are scripts/throwaway-root.sh's. Runs as root,
# through sudo when started by anyone else: dpkg installs the root's packages
# as root.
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
. scripts/throwaway-root.sh
throwaway_as_root "$checkout/scripts/test-arm64.sh" "$@"
trap throwaway_remove EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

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

throwaway_root arm64 amd64,arm64 "$packages" scripts/test-arm64.sh --inside
echo "arm64: the root is removed; this machine's dpkg architectures: $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | paste -sd ' ' -)"
