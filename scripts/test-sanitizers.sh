#!/bin/sh
# Builds the project in build-asan with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite there, the
# end-to-end runs of the binary included. Any finding ends the process that
# made it with exit status 66, which no test expects, and prints the report on
# its standard error.
set -eu
cd "$(dirname "$0")/.."
. scripts/progress.sh

jobs=$(nproc)
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
# Unoptimised, it builds in half the time of -O1 and a third of -O2; the tests
# wait on servers far more than they compute.
mkdir -p build-asan
run_quietly "sanitizers: configure" build-asan/configure.log no_progress \
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_CXX_FLAGS="$sanitizers -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers"
run_quietly "sanitizers: build" build-asan/build.log build_progress cmake --build build-asan -j"$jobs"

# The end-to-end harness hands these to the binary it runs.
export ASAN_OPTIONS=detect_leaks=1:exitcode=66:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=exitcode=66
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=66
# Most server-backed tests wait on their servers, not on a core.
ctest --test-dir build-asan --output-on-failure -j"$((jobs < 4 ? 4 : jobs))"
