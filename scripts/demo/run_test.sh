#!/bin/bash
# Checks the demo's run as scripts/demo.sh starts it, against a throwaway
# MariaDB and the local feed: the tool's own output stands as it is between
# the frame lines, each report line is explained, and the table shows the
# hostile sample name as the feed gave it.
#
# usage: scripts/demo/run_test.sh DBUPDATE_BINARY FEED_URL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
binary=$1
feed_host=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$2")

fail() {
  echo "demo run_test: $1" >&2
  echo "the demo printed:" >&2
  echo "$output" >&2
  exit 1
}

status=0
output=$("$root/tests/db/with-mariadb.sh" \
  "$root/tests/feed/with-feed-server.sh" --host "$feed_host" --body-file "$here/feed.json" -- \
  "$here/run.sh" "$binary" "$here/feed.json" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

frame=-------------------------------------------------------------------------------
framed=$(awk -v frame="$frame" '$0 == frame { inside = !inside; next } inside' <<<"$output")
expected_report="Number of rows affected: 3
Number of rows affected: 0
Number of rows affected: 1
Number of rows affected: 1
Status code:  200
Total number of rows affected: 10"
[ "$framed" = "$expected_report" ] || fail "the tool's output between the frame lines is not its report:
$framed"

explained=$(sed -n '/^== What the lines mean$/,/^$/p' <<<"$output")
expected_explained='== What the lines mean
  Number of rows affected: 3         rows deleted: the table is emptied first (the 3 rows of the "earlier run")
  Number of rows affected: 0         what the server reports for setting the AUTO_INCREMENT counter back: always 0
  Number of rows affected: 1         the first of two fixed seed rows that every run writes
  Number of rows affected: 1         the second seed row
  Status code:  200                  the feed'"'"'s HTTP status (after two spaces); only reported, the body is read anyway
  Total number of rows affected: 10  domains inserted: every domain of the feed, as it is
'
[ "$explained" = "${expected_explained%$'\n'}" ] || fail "the explanation of the report lines differs:
$explained"

grep -qF "A local HTTPS feed of 10 sample domains (" <<<"$output" || fail "the set-up does not count the sample domains"
# The client draws the table; the row's Id and the name are what matter.
grep -E '^\| +12 \| ' <<<"$output" | grep -qF "o'brien\"; DROP TABLE phish; --.example" ||
  fail "the table does not show the hostile sample name as row 12"
echo "demo run_test: the demo frames the tool's report, explains it and shows the hostile name stored verbatim"
