#!/bin/bash
# Builds the tool and the benchmark programs in a build folder of their own,
# starts a throwaway MariaDB and a local feed, and prints the figures: the
# insert phase against a floor of plain INSERTs, the tool's own CPU, peak
# memory on a big feed, decode speed and how the cost grows with the feed.
# Takes a few minutes and asserts nothing.
#
# usage: bench/run.sh [--repeats N]   (runs of each kind per feed size; 3)
# BENCH_BUILD_DIR names the build folder (default: build-bench in the tree).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench
build=${BENCH_BUILD_DIR:-$PWD/build-bench}
# The build type the tool ships with, so that profiles have symbols too.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBUPDATE_BUILD_TESTS=OFF \
  -DDBUPDATE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target dbupdate insert_baseline feed_memory domain_list_decoder_bench >/dev/null

exec tests/db/with-mariadb.sh /usr/bin/python3 bench/run_benchmarks.py all "$build" "$@"
