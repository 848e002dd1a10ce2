#!/bin/bash
# Runs a command against a throwaway MariaDB server: a fresh datadir, a free
# loopback port, the phish table and a password user. The server is stopped and
# its files removed when the command ends, however it ends.
#
#   with-mariadb.sh [--tls] COMMAND [ARG...]
#
# With --tls the server offers TLS, with a key and a self-signed certificate
# for 127.0.0.1 made for this run.
#
# The command finds the server in these variables:
#   TEST_DB_HOST, TEST_DB_PORT   TCP address (127.0.0.1 and the port picked)
#   TEST_DB_USER, TEST_DB_PASS   the application account, with a random password
#   TEST_DB_NAME                 the database that holds phish
#   TEST_DB_SOCKET               Unix socket on which root logs in without password
#   TEST_DB_PID                  the server's process id (for fault tests)
set -euo pipefail

tls=0
if [ "${1:-}" = --tls ]; then
  tls=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--tls] COMMAND [ARG...]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
. "$here/phish_database.sh"
# The server lies in /usr/sbin, which an ordinary user's PATH leaves out on
# Debian and Ubuntu: it is named by its installed path.
mariadbd=/usr/sbin/mariadbd
dir=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-mariadb.XXXXXX")
server_pid=""

stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
cleanup() {
  stop_server
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Each server gets a temporary folder of its own: the default /tmp lets servers
# that start at the same moment trip over each other's temporary tables.
mkdir "$dir/tmp"
mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --auth-root-authentication-method=normal \
  --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }

tls_args=()
if [ "$tls" -eq 1 ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$dir/server-key.pem" -out "$dir/server-cert.pem" >"$dir/openssl.log" 2>&1 ||
    { cat "$dir/openssl.log" >&2; exit 1; }
  tls_args=(--ssl-cert="$dir/server-cert.pem" --ssl-key="$dir/server-key.pem")
fi

socket="$dir/mariadb.sock"
# A port picked this way can be taken by someone else before the server binds
# it; then the server exits at once and another port is tried.
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  # --user is required when running as root: the server refuses root otherwise.
  "$mariadbd" --no-defaults --user="$(id -un)" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$socket" \
    --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --skip-log-bin \
    --pid-file="$dir/mariadb.pid" --log-error="$dir/error.log" "${tls_args[@]}" ${TEST_DB_SERVER_ARGS:-} >>"$dir/error.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do
    kill -0 "$server_pid" 2>/dev/null || break
    mariadb --no-defaults --socket="$socket" -uroot -e 'SELECT 1' >/dev/null 2>&1 && break 2
    sleep 0.05
  done
  stop_server
  [ "$attempt" -eq 5 ] && { echo "MariaDB did not start:" >&2; tail -20 "$dir/error.log" >&2; exit 1; }
done

create_phish_database "$socket"

export TEST_DB_HOST=127.0.0.1 TEST_DB_PORT="$port" TEST_DB_USER=dbupdate TEST_DB_PASS="$password" \
  TEST_DB_NAME=phishdb TEST_DB_SOCKET="$socket" TEST_DB_PID="$server_pid"
status=0
"$@" || status=$?
exit "$status"
