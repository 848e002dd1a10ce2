#!/bin/sh
# Tries the Debian package's whole life on a booted systemd: a root of RELEASE
# (default trixie) is bootstrapped, the package is built in it, and a copy of
# it made with a higher version and a changed timer description; then the root
# boots in a container and the package is installed, run as the manual
# describes against a local MariaDB and a local feed, upgraded, removed and
# purged; before the removal, debian/tests/operators tries what an operator
# sees of each kind of run. Each stage checks what the service manager and
# dpkg report and prints what it saw. The booted container has a network of
# its own, with nothing but loopback. Takes a few minutes; not part of scripts/test.sh. Runs
# as root, through sudo when started by anyone else.
#
# usage: scripts/test-package-lifecycle.sh [--root DIR] [RELEASE]
#   --root DIR  a root of RELEASE bootstrapped before, with this checkout in
#               /root/dbupdate (as scripts/test-distributions.sh leaves it),
#               used as it is and left in place
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=DEBIAN_MIRROR,UBUNTU_MIRROR,TMPDIR "$0" "$@"
cd "$(dirname "$0")/.."
checkout=$(pwd)
. "$checkout/scripts/bootstrap-root.sh"

given_root=""
if [ "${1:-}" = --root ]; then
  given_root=$(cd "$2" && pwd)
  shift 2
fi
release=${1:-trixie}
release_vendor "$release" >/dev/null || { echo "unknown release: $release" >&2; exit 2; }
require_root_tools

work=$(mktemp -d "${TMPDIR:-/var/tmp}/dbupdate-lifecycle.XXXXXX")
root=${given_root:-"$work/$release"}
boot_pid=""
leader=""

shut_down() {
  [ -n "$boot_pid" ] || return 0
  # systemd-nspawn shuts a booted container down in order on SIGTERM.
  kill -s TERM "$boot_pid" 2>/dev/null || true
  for _ in $(seq 60); do
    kill -0 "$boot_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -s KILL "$boot_pid" 2>/dev/null || true
  wait "$boot_pid" 2>/dev/null || true
  boot_pid=""
  forget_container "$root"
}
trap 'shut_down; if cleanup_roots; then rm -rf --one-file-system "$work"; else exit 1; fi' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The packages are built in the root before it boots: a release build whose
# feed is the local one, then a copy of its package with the version raised
# and the timer's description changed, so that an upgrade shows whether the
# service manager read the new units.
cat >"$work/build.sh" <<'EOF'
set -eu
cd /root/dbupdate
scripts/install-deps.sh build test package
# What debian/tests/operators needs besides the package, installed without
# starting any server here: the servers start once the root boots.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod +x /usr/sbin/policy-rc.d
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  $(sed -n '/^Depends:/,/^[A-Z]/{s/^Depends://;/^[A-Z]/d;p;}' debian/tests/control | tr ',' ' ' | sed 's/@//')
rm -f /usr/sbin/policy-rc.d
cmake -S . -B build-lifecycle -DCMAKE_BUILD_TYPE=Release -DDBUPDATE_BUILD_TESTS=OFF \
  -DFEED_URL=https://feed.test/v2/all
cmake --build build-lifecycle -j"$(nproc)"
rm -rf dist-lifecycle
cpack --config build-lifecycle/CPackConfig.cmake -B dist-lifecycle
mkdir -p /root/packages
cp dist-lifecycle/*.deb /root/packages/first.deb
version=$(dpkg-deb -f /root/packages/first.deb Version)
rm -rf /root/second && dpkg-deb -R /root/packages/first.deb /root/second
sed -i "s/^Version: .*/Version: $version+1/" /root/second/DEBIAN/control
timer=$(find /root/second -path /root/second/DEBIAN -prune -o -name dbupdate.timer -print)
sed -i 's/^Description=.*/& (second build)/' "$timer"
if [ -f /root/second/DEBIAN/md5sums ]; then
  (cd /root/second && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | xargs -0 md5sum) \
    >/root/second/DEBIAN/md5sums
fi
dpkg-deb --root-owner-group -b /root/second /root/packages/second.deb
dpkg-deb -f /root/packages/first.deb Package Version Depends
EOF

failures=0
stage() { echo "== $release: $*"; }
ok() { echo "   ok: $*"; }
failed() {
  echo "   FAILED: $*"
  failures=$((failures + 1))
}
# Runs a command inside the booted container, with an environment of its own.
inside() {
  nsenter --target "$leader" --all -- \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}
property() { inside systemctl show -P "$2" "$1"; }
# Checks that PROPERTY of UNIT is VALUE.
expect_property() {
  actual=$(property "$1" "$2")
  if [ "$actual" = "$3" ]; then
    ok "$1 $2=$3"
  else
    failed "$1 $2 is '$actual', not '$3'"
  fi
}
# The times the service manager has reloaded its units so far.
reloads() {
  inside journalctl -q --no-pager -o cat _PID=1 | grep -c '^Reloading' || true
}
expect_reload_since() {
  if [ "$(reloads)" -gt "$1" ]; then
    ok "the service manager reloaded its units"
  else
    failed "the service manager did not reload its units"
  fi
}
expect_absent() {
  if inside test -e "$1" || inside test -L "$1"; then
    failed "$1 is still there"
  else
    ok "$1 is gone"
  fi
}
# The journal of the service since the cursor in FILE (a path inside the
# root), optionally at one priority; moves the cursor on. systemd 252's
# journalctl fails when nothing follows the cursor, so its status is no
# verdict: the checks read what it printed. It also skips the first entry
# after a cursor that its filter does not match, so each filter keeps a cursor
# file of its own.
service_journal() {
  cursor_file=$1
  shift
  # The journal reads what the service's streams still hold first.
  inside journalctl --sync
  inside journalctl -q --no-pager -o cat -u dbupdate.service --cursor-file="$cursor_file" "$@" || true
}
# Starts the service once and waits for the run to end, as an operator does.
start_service() {
  inside systemctl start dbupdate.service >"$work/start.log" 2>&1
}

if [ -z "$given_root" ]; then
  stage "bootstrap"
  run_phase "$release: bootstrap" "$work/bootstrap.log" bootstrap_root "$release" "$root" ||
    { tail -n 40 "$work/bootstrap.log"; exit 1; }
  copy_checkout "$checkout" "$root/root/dbupdate"
fi
cp "$work/build.sh" "$root/root/dbupdate.build.sh"

stage "dependencies, build and the two packages"
run_phase "$release: build" "$work/build.log" run_in_root "$root" /bin/sh /root/dbupdate.build.sh ||
  { tail -n 40 "$work/build.log"; exit 1; }
tail -n 3 "$work/build.log" | sed 's/^/   /'

stage "boot"
systemd-nspawn --boot --quiet --register=no --keep-unit --console=read-only --private-network \
  --machine="$(root_machine_name "$root")" --directory="$root" >"$work/console.log" 2>&1 </dev/null &
boot_pid=$!
# The container's PID 1 is systemd-nspawn's child once it runs systemd.
for _ in $(seq 100); do
  leader=$(cat /proc/"$boot_pid"/task/*/children 2>/dev/null | awk '{ print $1 }') || true
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
  leader=""
  sleep 0.1
done
[ -n "$leader" ] || { cat "$work/console.log"; echo "the container did not boot" >&2; exit 1; }
# systemctl can ask only once the manager listens.
for _ in $(seq 300); do
  inside test -S /run/systemd/private && break
  sleep 0.1
done
state=$(inside timeout 120 systemctl is-system-running --wait || true)
echo "   system: $state"
case $state in
  running) ;;
  *)
    inside systemctl --failed --no-legend --no-pager | sed 's/^/   /'
    [ "$state" = degraded ] || { tail -n 40 "$work/console.log"; exit 1; }
    ;;
esac
echo "   systemd: $(inside systemctl --version | head -n 1)"

stage "install of the first build"
before=$(reloads)
inside apt-get install -y -q --no-install-recommends /root/packages/first.deb >"$work/install.log" 2>&1 ||
  { failed "apt-get install"; tail -n 20 "$work/install.log"; }
expect_reload_since "$before"
expect_property dbupdate.timer LoadState loaded
expect_property dbupdate.timer UnitFileState disabled
expect_property dbupdate.timer ActiveState inactive
expect_property dbupdate.service ActiveState inactive
# Where this release keeps the package's units.
timer_file=$(inside dpkg-query -L dbupdate | grep '/dbupdate\.timer$' || true)
echo "   timer: ${timer_file:-not in the package}"

stage "the operator's setup: database, account, table, grant, settings"
port=$(inside /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password='Lc-#pass$word'
inside sh -c '
  set -eu
  rm -rf /var/lib/lifecycle-mariadb
  install -d -m 0700 /var/lib/lifecycle-mariadb
  mariadb-install-db --no-defaults --user=root --datadir=/var/lib/lifecycle-mariadb/data \
    --auth-root-authentication-method=socket --skip-test-db >/var/lib/lifecycle-mariadb/install.log 2>&1
  systemd-run --quiet --unit=lifecycle-mariadb mariadbd --no-defaults --user=root \
    --datadir=/var/lib/lifecycle-mariadb/data --socket=/run/lifecycle-mariadb.sock \
    --port="$1" --bind-address=127.0.0.1 --skip-name-resolve --skip-log-bin
  for _ in $(seq 300); do
    mariadb --no-defaults --socket=/run/lifecycle-mariadb.sock -uroot -e "SELECT 1" >/dev/null 2>&1 && exit 0
    sleep 0.1
  done
  echo "MariaDB did not start" >&2
  exit 1' sh "$port" || { failed "a local MariaDB"; exit 1; }
inside mariadb --no-defaults --socket=/run/lifecycle-mariadb.sock -uroot <<EOF || failed "the database setup"
CREATE DATABASE phishdb CHARACTER SET utf8mb4;
CREATE USER 'dbupdate'@'%' IDENTIFIED BY '$password';
USE phishdb;
SOURCE /usr/share/doc/dbupdate/examples/schema.sql;
GRANT INSERT, DELETE, ALTER ON phishdb.phish TO 'dbupdate'@'%';
EOF
inside sh -c '
  set -eu
  rm -rf /srv/lifecycle-feed
  install -d -m 0755 /srv/lifecycle-feed
  systemd-run --quiet --unit=lifecycle-feed /usr/bin/python3 /root/dbupdate/tests/feed/feed_server.py \
    --dir /srv/lifecycle-feed --host feed.test --body "[\"one.example\",\"two.example\",\"three.example\"]"
  for _ in $(seq 100); do
    [ -f /srv/lifecycle-feed/env ] && exit 0
    sleep 0.1
  done
  echo "the feed did not start" >&2
  exit 1' || { failed "a local feed"; exit 1; }
proxy=$(inside sh -c '. /srv/lifecycle-feed/env && echo "$TEST_FEED_PROXY"')
write_settings() {
  inside sh -c 'install -d -m 0700 /etc/dbupdate && umask 077 && cat >/etc/dbupdate/dbupdate.env' <<EOF
DB_USER=dbupdate
DB_PASS='$1'
DB_HOST=127.0.0.1
DB_PORT=$port
DATABASE=phishdb
HTTPS_PROXY=${2:-$proxy}
SSL_CERT_FILE=/srv/lifecycle-feed/ca.pem
EOF
}
write_settings "$password"
echo "   settings: $(inside stat -c '%a %U' /etc/dbupdate/dbupdate.env) /etc/dbupdate/dbupdate.env"

stage "a run that succeeds"
cursor=/root/lifecycle-journal.cursor
service_journal "$cursor" >/dev/null
if start_service; then ok "systemctl start dbupdate.service"; else failed "systemctl start: $(cat "$work/start.log")"; fi
expect_property dbupdate.service Result success
service_journal "$cursor" >"$work/run.journal"
sed 's/^/   journal| /' "$work/run.journal"
for line in "Status code:  200" "Total number of rows affected: 3"; do
  if grep -qxF "$line" "$work/run.journal"; then ok "the journal has '$line'"; else failed "the journal lacks '$line'"; fi
done
rows=$(inside mariadb --no-defaults --socket=/run/lifecycle-mariadb.sock -uroot -N -e 'SELECT COUNT(*) FROM phishdb.phish' || true)
if [ "$rows" = 5 ]; then ok "phish holds 5 rows"; else failed "phish holds '$rows' rows, not 5"; fi

stage "a run that fails"
write_settings "not-$password"
service_journal "$cursor" >/dev/null
err_cursor=/root/lifecycle-journal-err.cursor
service_journal "$err_cursor" -p err >/dev/null
if start_service; then failed "systemctl start succeeded with a wrong password"; else ok "systemctl start fails"; fi
expect_property dbupdate.service Result exit-code
expect_property dbupdate.service ExecMainStatus 1
service_journal "$err_cursor" -p err >"$work/fail.journal"
inside journalctl -q --no-pager -o cat -u dbupdate.service -n 6 | sed 's/^/   journal| /'
sed 's/^/   journal -p err| /' "$work/fail.journal"
if grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} Error 1045 \(28000\): ' "$work/fail.journal"; then
  ok "the failure line is in the journal at priority err"
else
  failed "no failure line at priority err (journalctl -p err -u dbupdate)"
fi
write_settings "$password"

stage "a run without the settings file"
inside mv /etc/dbupdate/dbupdate.env /etc/dbupdate/dbupdate.env.away
if start_service; then failed "systemctl start succeeded without settings"; else ok "systemctl start fails"; fi
sed 's/^/   systemctl start| /' "$work/start.log"
inside systemctl status --no-pager -n 5 dbupdate.service 2>&1 | sed 's/^/   status| /' | tee "$work/status.log"
if grep -qF /etc/dbupdate/dbupdate.env "$work/start.log" "$work/status.log"; then
  ok "the failure names /etc/dbupdate/dbupdate.env"
else
  failed "neither systemctl start nor systemctl status names /etc/dbupdate/dbupdate.env"
fi
inside mv /etc/dbupdate/dbupdate.env.away /etc/dbupdate/dbupdate.env

stage "the timer enabled and started"
inside systemctl enable --now dbupdate.timer >/dev/null 2>&1 || failed "systemctl enable --now dbupdate.timer"
expect_property dbupdate.timer UnitFileState enabled
expect_property dbupdate.timer ActiveState active
timer_started=$(property dbupdate.timer ActiveEnterTimestampMonotonic)
service_invocation=$(property dbupdate.service InvocationID)

stage "upgrade to the second build"
before=$(reloads)
inside apt-get install -y -q --no-install-recommends /root/packages/second.deb >"$work/upgrade.log" 2>&1 ||
  { failed "apt-get install of the second build"; tail -n 20 "$work/upgrade.log"; }
echo "   installed: $(inside dpkg-query -W -f='${Version}' dbupdate)"
expect_reload_since "$before"
expect_property dbupdate.timer NeedDaemonReload no
case $(property dbupdate.timer Description) in
  *"(second build)") ok "the service manager has the second build's timer" ;;
  *) failed "the timer's description is still '$(property dbupdate.timer Description)'" ;;
esac
expect_property dbupdate.timer UnitFileState enabled
expect_property dbupdate.timer ActiveState active
if [ "$(property dbupdate.timer ActiveEnterTimestampMonotonic)" != "$timer_started" ]; then
  ok "the timer was restarted"
else
  failed "the timer was not restarted"
fi
if [ "$(property dbupdate.service InvocationID)" = "$service_invocation" ]; then
  ok "the upgrade started no run"
else
  failed "the upgrade started a run of dbupdate.service"
fi

stage "what an operator sees of each kind of run (debian/tests/operators)"
if inside sh -c 'cd /root/dbupdate && debian/tests/operators' >"$work/operators.log" 2>&1; then
  ok "debian/tests/operators"
else
  failed "debian/tests/operators"
fi
sed 's/^/   /' "$work/operators.log"

stage "removal during a run"
# A proxy that never answers holds the run in its CONNECT, for 30 s at most.
silent=$(inside sh -c '. /srv/lifecycle-feed/env && echo "$TEST_FEED_SILENT_PORT"')
write_settings "$password" "http://127.0.0.1:$silent"
inside systemctl start --no-block dbupdate.service
for _ in $(seq 100); do
  [ "$(property dbupdate.service ExecMainPID)" != 0 ] && break
  sleep 0.1
done
echo "   before the removal: $(property dbupdate.service ActiveState), main PID $(property dbupdate.service ExecMainPID)"
before=$(reloads)
inside apt-get remove -y -q dbupdate >"$work/remove.log" 2>&1 || { failed "apt-get remove"; tail -n 20 "$work/remove.log"; }
echo "   dpkg: $(inside dpkg-query -W -f='${db:Status-Abbrev}' dbupdate 2>&1)"
expect_reload_since "$before"
expect_property dbupdate.timer ActiveState inactive
expect_property dbupdate.timer LoadState not-found
expect_absent /etc/systemd/system/timers.target.wants/dbupdate.timer
expect_absent /usr/bin/dbupdate
expect_absent "${timer_file:-the packaged dbupdate.timer}"
state=$(inside systemctl is-failed dbupdate.service || true)
if [ "$state" != failed ]; then ok "the stopped run left dbupdate.service $state, not failed"; else failed "dbupdate.service is failed after the removal"; fi
left=$(inside systemctl list-units --failed --no-legend --plain 'dbupdate.*')
if [ -z "$left" ]; then ok "systemctl --failed lists no dbupdate unit"; else failed "systemctl --failed lists: $left"; fi

stage "purge"
# A package with maintainer scripts stays known to dpkg until it is purged.
case $(inside dpkg-query -W -f='${db:Status-Abbrev}' dbupdate 2>/dev/null || true) in
  rc*)
    inside apt-get purge -y -q dbupdate >"$work/purge.log" 2>&1 || { failed "apt-get purge"; tail -n 20 "$work/purge.log"; }
    ;;
  "") echo "   dpkg forgot the package at its removal: nothing to purge" ;;
  *) failed "dpkg reports dbupdate as '$(inside dpkg-query -W -f='${db:Status-Abbrev}' dbupdate)' after its removal" ;;
esac
if inside dpkg-query -W -f='${db:Status-Abbrev}' dbupdate 2>/dev/null | grep -q '^.[^n]'; then
  failed "dpkg still knows dbupdate: $(inside dpkg-query -W -f='${db:Status-Abbrev}' dbupdate)"
else
  ok "dpkg lists dbupdate as not installed"
fi
for state in deb-systemd-helper-enabled deb-systemd-helper-masked; do
  left=$(inside find "/var/lib/systemd/$state" -name 'dbupdate.*' 2>/dev/null || true)
  if [ -z "$left" ]; then ok "no dbupdate state under /var/lib/systemd/$state"; else failed "left behind: $left"; fi
done
echo "   the operator's settings: $(inside ls -l /etc/dbupdate 2>&1 | tail -n +2 | tr -s ' ' || true)"

shut_down
if [ "$failures" -ne 0 ]; then
  echo "== $release: $failures check(s) failed"
  exit 1
fi
echo "== $release: every check passed"
