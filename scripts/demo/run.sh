#!/bin/bash
# The demo's one run, inside the throwaway MariaDB and feed: writes a .env as an
# operator would, runs dbupdate in that folder, and shows what the table holds.
set -euo pipefail
binary=$1
workdir=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-demo.XXXXXX")
trap 'rm -rf "$workdir"' EXIT

cat >"$workdir/.env" <<ENV
DB_USER=$TEST_DB_USER
DB_PASS='$TEST_DB_PASS'
DB_HOST=$TEST_DB_HOST
DB_PORT=$TEST_DB_PORT
DATABASE=$TEST_DB_NAME
ENV
chmod 600 "$workdir/.env"

echo "== dbupdate (database on 127.0.0.1:$TEST_DB_PORT, feed $TEST_FEED_URL through the proxy $TEST_FEED_PROXY)"
status=0
(cd "$workdir" && HTTPS_PROXY=$TEST_FEED_PROXY SSL_CERT_FILE=$TEST_FEED_CA_FILE "$binary") || status=$?
echo "== exit status $status"
echo "== the phish table now"
mariadb --no-defaults --socket="$TEST_DB_SOCKET" -uroot --table "$TEST_DB_NAME" \
  -e 'SELECT Id, Domain, Reporter, Evidence FROM phish ORDER BY Id LIMIT 12;'
exit "$status"
