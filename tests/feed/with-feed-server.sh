#!/bin/bash
# Runs a command against a throwaway phishing feed (feed_server.py): a test CA
# made for this run, TLS feed servers and a proxy on free loopback ports. The
# servers are stopped and their files removed when the command ends, however
# it ends.
#
# usage: with-feed-server.sh [FEED OPTION... --] COMMAND [ARG...]
#   FEED OPTIONs go to feed_server.py: --host NAME, --status N, --body TEXT,
#   --body-file FILE, --gzip, --http2 (see feed_server.py --help).
#
# The command finds the feed in these variables:
#   TEST_FEED_HOST        the feed's host name (reached through the proxy only)
#   TEST_FEED_URL         https://TEST_FEED_HOST/v2/all
#   TEST_FEED_PROXY       http://127.0.0.1:PORT, for HTTPS_PROXY (it carries plain
#                         http requests to the feed too)
#   TEST_FEED_TLS_PROXY   https://127.0.0.1:PORT, the same proxy speaking TLS, its
#                         certificate from the test CA
#   TEST_FEED_CA_FILE     the test CA, for SSL_CERT_FILE
#   TEST_FEED_CA_DIR      the test CA in a hashed folder, for SSL_CERT_DIR
#   TEST_FEED_PORT        the feed's TLS port, reached directly as 127.0.0.1
#   TEST_FEED_HTTP2_PORT  the HTTP/2 feed's TLS port
#   TEST_FEED_PLAIN_PORT  the plain HTTP feed's port
#   TEST_FEED_SILENT_PORT a port that accepts TCP and never answers
#   TEST_FEED_PID         the feed servers' process id
# So a client reaches the feed as the program does in production with
#   HTTPS_PROXY=$TEST_FEED_PROXY SSL_CERT_FILE=$TEST_FEED_CA_FILE
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 [FEED OPTION... --] COMMAND [ARG...]" >&2
  exit 2
fi
options=()
if [[ $1 == -* ]]; then
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  if [ $# -lt 2 ]; then
    echo "usage: $0 [FEED OPTION... --] COMMAND [ARG...]" >&2
    exit 2
  fi
  shift
fi

here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-feed.XXXXXX")
server_pid=""

cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

/usr/bin/python3 "$here/feed_server.py" --dir "$dir" "${options[@]}" >"$dir/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  [ -f "$dir/env" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the feed servers did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -f "$dir/env" ]; then
  echo "the feed servers did not start in 10 s:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
# shellcheck source=/dev/null
. "$dir/env"

status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$dir/server.log" ]; then
  echo "feed server log:" >&2
  cat "$dir/server.log" >&2
fi
exit "$status"
