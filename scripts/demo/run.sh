#!/bin/bash
# The demo's one run, inside the throwaway MariaDB and feed: says what was set
# up, writes a .env as an operator would, runs dbupdate in that folder with its
# output shown as it is, then says what each report line means and shows rows
# of the table.
#
# usage: run.sh DBUPDATE_BINARY FEED_BODY_FILE   (under with-mariadb.sh and with-feed-server.sh)
set -euo pipefail
binary=$1
feed_file=$2
workdir=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-demo.XXXXXX")
trap 'rm -rf "$workdir"' EXIT

as_root() { mariadb --no-defaults --socket="$TEST_DB_SOCKET" -uroot "$TEST_DB_NAME" "$@"; }
domains=$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$feed_file")

cat >"$workdir/.env" <<ENV
DB_USER=$TEST_DB_USER
DB_PASS='$TEST_DB_PASS'
DB_HOST=$TEST_DB_HOST
DB_PORT=$TEST_DB_PORT
DATABASE=$TEST_DB_NAME
ENV
chmod 600 "$workdir/.env"

# Rows of an earlier run, so that the first report line has something to count.
as_root -e "INSERT INTO phish (Domain) VALUES ('old-1.example'), ('old-2.example'), ('old-3.example');"

cat <<TEXT

== What the demo set up
  A throwaway MariaDB server on $TEST_DB_HOST:$TEST_DB_PORT: database $TEST_DB_NAME, table phish
    holding 3 rows of an "earlier run", account $TEST_DB_USER with a random password.
  A local HTTPS feed of $domains sample domains ($feed_file), answering as $TEST_FEED_HOST,
    the host of the feed URL built into this binary ($TEST_FEED_URL; a build
    without -DFEED_URL gets this one, which points nowhere), reached only through
    a local proxy on ${TEST_FEED_PROXY#http://} (HTTPS_PROXY).
  A throwaway CA that signed the feed's certificate (SSL_CERT_FILE names it).
  A .env in a new folder, as an operator writes one: DB_USER, DB_PASS, DB_HOST, DB_PORT, DATABASE.

== dbupdate's own output, as it is
-------------------------------------------------------------------------------
TEXT
status=0
(cd "$workdir" && HTTPS_PROXY=$TEST_FEED_PROXY SSL_CERT_FILE=$TEST_FEED_CA_FILE "$binary") \
  >"$workdir/stdout" 2>"$workdir/stderr" || status=$?
cat "$workdir/stdout" "$workdir/stderr"
echo "-------------------------------------------------------------------------------"
echo "exit status $status"
if [ "$status" -ne 0 ]; then
  echo "demo: dbupdate failed; the line above that starts with a date says why" >&2
  exit "$status"
fi

mapfile -t lines <"$workdir/stdout"
meanings=(
  "rows deleted: the table is emptied first (the 3 rows of the \"earlier run\")"
  "what the server reports for setting the AUTO_INCREMENT counter back: always 0"
  "the first of two fixed seed rows that every run writes"
  "the second seed row"
  "the feed's HTTP status (after two spaces); only reported, the body is read anyway"
  "domains inserted: every domain of the feed, as it is"
)
echo
echo "== What the lines mean"
for i in "${!lines[@]}"; do
  printf '  %-34s %s\n' "${lines[$i]}" "${meanings[$i]:-}"
done

echo
echo "== The phish table now: the seed rows, the first domains, and the hostile sample name"
as_root --table -e "
  SELECT Id, Domain, Reporter, CONCAT(LEFT(Evidence, 36), '...') AS Evidence FROM phish
  WHERE Id <= 4 OR Domain LIKE '%DROP TABLE%' ORDER BY Id;
  SELECT COUNT(*) AS \`rows\` FROM phish;"
cat <<'TEXT'
  The last name above is in the sample feed on purpose: quotes, a semicolon and
  SQL in a domain are stored verbatim, because every domain goes to the server
  as a parameter of a prepared statement, never as SQL text.

== Stopping the MariaDB server and the feed; nothing is left behind.
TEXT
