#!/bin/bash
# Runs the tool's whole job on this machine alone: a throwaway MariaDB on
# loopback with the phish table, and a local feed with a small sample list
# behind a local proxy and a throwaway CA. Everything is stopped afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target dbupdate >/dev/null

# The feed answers under the host name built into the binary.
feed_url=$(sed -n 's/^FEED_URL:[A-Z]*=//p' build/CMakeCache.txt)
feed_host=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$feed_url")

exec tests/db/with-mariadb.sh \
  tests/feed/with-feed-server.sh --host "$feed_host" --body-file scripts/demo/feed.json -- \
  scripts/demo/run.sh "$PWD/build/src/dbupdate/dbupdate"
