#!/bin/sh
# Installs what is missing, builds the project and runs every test: the native
# build, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the fuzz targets for a fixed time, then the arm64 cross build under emulation.
set -eu
cd "$(dirname "$0")/.."

step() {
  echo "== $1"
  start=$(date +%s)
  shift
  "$@"
  echo "== done in $(($(date +%s) - start)) s"
}

native() {
  jobs=$(nproc)
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build -j"$jobs"
  # Most server-backed tests wait on their servers, not on a core.
  ctest --test-dir build --output-on-failure -j"$((jobs < 4 ? 4 : jobs))"
}

step "dependencies" scripts/install-deps.sh
step "native build and tests" native
step "sanitizer build and tests" scripts/test-sanitizers.sh
step "fuzzing" scripts/test-fuzz.sh
step "arm64 build and tests" scripts/test-arm64.sh
step "Debian 13 and Ubuntu 24.04, each in a root of its own" scripts/test-distributions.sh
