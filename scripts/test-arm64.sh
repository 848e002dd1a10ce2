#!/bin/sh
# Cross-builds the project for Linux on 64-bit ARM in build-arm64 and runs
# every test there: the arm64 binaries run under qemu user-mode emulation,
# against the native MariaDB server and the native feed fixtures on loopback.
set -eu
cd "$(dirname "$0")/.."
. scripts/progress.sh

if [ "$(uname -m)" = aarch64 ]; then
  echo "test-arm64: this machine is arm64; the native build and its tests cover it"
  exit 0
fi

# The native packages run the test servers; the arm64 ones build and run the
# binaries.
scripts/install-deps.sh build test
scripts/install-arm64-deps.sh build-arm64
jobs=$(nproc)
run_quietly "arm64: configure" build-arm64/configure.log no_progress \
  cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
run_quietly "arm64: build" build-arm64/build.log build_progress cmake --build build-arm64 -j"$jobs"
# A toolchain mix-up could quietly give native binaries that pass every test.
if ! file -b build-arm64/src/dbupdate/dbupdate | grep -q 'ARM aarch64'; then
  echo "test-arm64: build-arm64/src/dbupdate/dbupdate is not an aarch64 binary" >&2
  exit 1
fi
# The server-backed tests wait on their servers part of the time: on 2 cores
# 4 at once took 45 s against 60 s for 2.
ctest --test-dir build-arm64 --output-on-failure -j"$((jobs < 4 ? 4 : jobs))"
