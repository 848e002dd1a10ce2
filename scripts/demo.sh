#!/bin/bash
# Runs the tool's whole job on this machine alone: a throwaway MariaDB on
# loopback with the phish table, and a local feed with a small sample list
# behind a local proxy and a throwaway CA. Installs only what the demo needs,
# builds the tool in build-demo, says what it set up, shows the tool's own
# output, explains it, and stops everything afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/progress.sh

scripts/install-deps.sh demo
mkdir -p build-demo
echo "demo: building dbupdate in build-demo (about 1 min on 2 cores)"
run_quietly "demo: configure" build-demo/configure.log no_progress \
  cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBUPDATE_BUILD_TESTS=OFF
run_quietly "demo: build" build-demo/build.log build_progress \
  cmake --build build-demo -j"$(nproc)" --target dbupdate

# The feed answers under the host name built into the binary.
feed_url=$(sed -n 's/^FEED_URL:[A-Z]*=//p' build-demo/CMakeCache.txt)
feed_host=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$feed_url")

echo "demo: starting a throwaway MariaDB and the local feed"
exec tests/db/with-mariadb.sh \
  tests/feed/with-feed-server.sh --host "$feed_host" --body-file scripts/demo/feed.json -- \
  scripts/demo/run.sh "$PWD/build-demo/src/dbupdate/dbupdate" scripts/demo/feed.json
