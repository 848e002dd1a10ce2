#!/bin/bash
# Runs a command against a throwaway three-node Galera cluster on loopback:
# node 1 bootstraps the cluster with a fresh datadir, nodes 2 and 3 join it by
# rsync state transfer, each with a datadir of its own and four ports picked
# at run time (client, group communication, incremental and full state
# transfer). Node 1 gets the phish table and the password user, which reach
# the others by replication. Every node is stopped and the files removed when
# the command ends, however it ends.
#
#   with-galera.sh COMMAND [ARG...]
#
# The command finds node 1 in the variables of with-mariadb.sh (TEST_DB_*),
# and every node N (1 to 3) in these:
#   TEST_GALERA_NODE<N>_PORT     its client port on 127.0.0.1
#   TEST_GALERA_NODE<N>_SOCKET   its Unix socket, on which root logs in without password
#   TEST_GALERA_NODE<N>_PID      its server's process id (for fault tests)
# A machine without the cluster's library, its state transfer script or rsync
# makes the wrapper exit 77, after one line that names what is missing.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
. "$here/phish_database.sh"
provider=/usr/lib/galera/libgalera_smm.so
for needed in "$provider" /usr/bin/wsrep_sst_rsync /usr/bin/rsync; do
  if [ ! -e "$needed" ]; then
    echo "with-galera: skipped: $needed is missing (install galera-4, mariadb-server and rsync)"
    exit 77
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-galera.XXXXXX")
pids=()
# A node's state transfer starts an rsync daemon as the node's user, and one
# started as root serves its files as nobody: so run as root, the nodes run
# as nobody, which owns their files.
server_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  server_user=nobody
  chown nobody: "$dir"
  if ! runuser -u nobody -- test -w "$dir"; then
    echo "with-galera: the user nobody cannot write to $dir; set TMPDIR to a folder it can reach" >&2
    rm -rf "$dir"
    exit 1
  fi
fi

# stop_servers PID...: stops the servers, each within 15 s, and waits until
# they are gone.
stop_servers() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 150); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
cleanup() {
  stop_servers "${pids[@]}"
  pids=()
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Small memory and files: the three nodes share a temporary folder, often a
# tmpfs, with every other test's server (each default redo log is 96 MiB).
small_files="--innodb-buffer-pool-size=32M --innodb-log-file-size=8M"

# From MariaDB 11 on, each provider option is a variable of its own and the
# group communication's isolation switch, which the tests use, is none of
# them; this keeps the one variable of all the options, as in MariaDB 10.
# Older servers ignore the option.
provider_options_variable="--loose-plugin-wsrep-provider=OFF"

# The group communication addresses of the nodes up so far: a node that
# starts joins the cluster through them.
cluster=""

node_dir() { echo "$dir/node$1"; }

# pick_ports N: four distinct free loopback ports for node N (client, group
# communication, incremental and full state transfer), held together while
# picked, in node<N>_ports.
pick_ports() {
  local picked
  picked=$(/usr/bin/python3 -c '
import socket
held = [socket.socket() for _ in range(4)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))')
  eval "node$1_ports=($picked)"
}
client_port() { eval "echo \${node$1_ports[0]}"; }

# install_datadir N: a fresh datadir for node N; a failed state transfer may
# leave half of one behind.
install_datadir() {
  local d
  d=$(node_dir "$1")
  rm -rf "$d"
  mkdir -p "$d/tmp"
  # The node writes its log itself, as its own user.
  touch "$d/error.log"
  [ "$server_user" = nobody ] && chown -R nobody: "$d"
  mariadb-install-db --no-defaults --user="$server_user" --datadir="$d/data" --tmpdir="$d/tmp" $small_files \
    --auth-root-authentication-method=normal --skip-test-db >"$d/install.log" 2>&1 ||
    { cat "$d/install.log" >&2; exit 1; }
}

# start_node N [ARG...]: starts node N in the background with extra arguments.
start_node() {
  local n=$1 d ports
  shift
  d=$(node_dir "$n")
  eval "ports=(\"\${node${n}_ports[@]}\")"
  /usr/sbin/mariadbd --no-defaults --user="$server_user" --datadir="$d/data" --tmpdir="$d/tmp" \
    --socket="$d/mariadb.sock" --port="${ports[0]}" --bind-address=127.0.0.1 \
    --skip-name-resolve --pid-file="$d/mariadb.pid" --log-error="$d/error.log" \
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
    --innodb-flush-log-at-trx-commit=2 $small_files \
    --wsrep-on=ON --wsrep-provider="$provider" $provider_options_variable --wsrep-cluster-name=dbupdate-test \
    --wsrep-cluster-address="gcomm://$cluster" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:${ports[1]}" \
    --wsrep-node-incoming-address="127.0.0.1:${ports[0]}" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${ports[1]};ist.recv_addr=127.0.0.1:${ports[2]};gcache.size=8M" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${ports[3]}" \
    "$@" >>"$d/error.log" 2>&1 &
  pids+=($!)
  eval "node${n}_pid=$!"
  # Out of the shell's job table, so that a node that a test kills is not
  # reported on standard error.
  disown $!
}

# synced N: waits until node N answers and is a synced member of the primary
# component; fails when the node exits or a minute passes.
synced() {
  local n=$1 d pid state
  d=$(node_dir "$n")
  eval "pid=\$node${n}_pid"
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || return 1
    state=$(mariadb --no-defaults --socket="$d/mariadb.sock" -uroot -N -B -e \
      "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT'" 2>/dev/null) || state=""
    [ "$state" = Synced ] && return 0
    sleep 0.05
  done
  return 1
}

# bring_up N [ARG...]: starts node N on a fresh datadir and fresh ports until
# it is a synced member, three times at most, and adds it to the cluster's
# addresses. A port picked at run time can be taken by someone else before
# the node binds it (the state transfer's rsync daemon then exits at once):
# another attempt gets other ports.
bring_up() {
  local n=$1 attempt log
  for attempt in 1 2 3; do
    install_datadir "$n"
    pick_ports "$n"
    start_node "$@"
    if synced "$n"; then
      eval "cluster=\"\${cluster:+\$cluster,}127.0.0.1:\${node${n}_ports[1]}\""
      return 0
    fi
    eval "stop_servers \$node${n}_pid"
    mv "$(node_dir "$n")/error.log" "$dir/node$n-attempt$attempt.log"
  done
  echo "Galera node $n did not join the cluster:" >&2
  for log in "$dir"/node*/error.log "$dir"/node*-attempt*.log; do
    [ -e "$log" ] || continue
    echo "== $log" >&2
    grep -E 'ERROR|WSREP_SST|Warning|rsync' "$log" | tail -15 >&2
  done
  exit 1
}

bring_up 1 --wsrep-new-cluster

socket="$(node_dir 1)/mariadb.sock"
create_phish_database "$socket"

# One joiner at a time: node 1 gives one full state transfer at once.
for n in 2 3; do
  bring_up "$n"
done

for n in 1 2 3; do
  eval "pid=\$node${n}_pid"
  export "TEST_GALERA_NODE${n}_PORT=$(client_port "$n")" \
    "TEST_GALERA_NODE${n}_SOCKET=$(node_dir "$n")/mariadb.sock" "TEST_GALERA_NODE${n}_PID=$pid"
done
export TEST_DB_HOST=127.0.0.1 TEST_DB_PORT="$(client_port 1)" TEST_DB_USER=dbupdate \
  TEST_DB_PASS="$password" TEST_DB_NAME=phishdb TEST_DB_SOCKET="$socket" TEST_DB_PID="$node1_pid"
status=0
"$@" || status=$?
exit "$status"
