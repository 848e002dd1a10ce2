#!/bin/sh
# Builds and tests the Debian package on each release given (default: Debian
# 12 and 13 and Ubuntu 24.04) with Debian's own tools, each in clean roots of
# that release made from one base tarball (mmdebstrap, minbase):
#   source     the source package, and an earlier version of it (dch) to
#              upgrade from, made once from this checkout
#   base       the release's minimal root, as a tarball
#   build      in a root of its own (systemd-nspawn): the build dependencies,
#              then without a network dpkg-buildpackage as an ordinary user
#              with the tests, for the first release a second build in
#              another folder that must give the same .deb, the earlier
#              version, lintian of that release on source and binary
#   arm64      in another: the cross build for arm64 (profiles cross, nocheck)
#   piuparts   install, purge, and the upgrade from the earlier version
#   autopkgtest  the DEP-8 tests of debian/tests on a booted container of the
#              release with a network of its own, with autopkgtest's null
#              runner inside
# The releases are tested at the same time, the phases of each one after the
# other. A failed phase is told with the tail of its log; the phases after it
# that need it are skipped. Prints a line at least every 10 s and a summary
# table.
# Removes every root and tarball it made, also when interrupted. Runs as
# root, through sudo when started by anyone else.
#
# With --tested-here (the test command, after its native step has run every
# test on this machine), the package of this machine's own release is built
# without its tests.
#
# usage: scripts/test-distributions.sh [--tested-here] [RELEASE...]
#        (bookworm, trixie, noble)
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=DEBIAN_MIRROR,UBUNTU_MIRROR,TMPDIR "$0" "$@"
cd "$(dirname "$0")/.."
checkout=$(pwd)
. "$checkout/scripts/archive.sh"
. "$checkout/scripts/progress.sh"
. "$checkout/scripts/apt.sh"

untested_release=""
if [ "${1:-}" = --tested-here ]; then
  untested_release=$(host_release)
  shift
fi
[ $# -gt 0 ] || set -- bookworm trixie noble
first_release=$1
releases=$*
for release in $releases; do
  release_vendor "$release" >/dev/null || { echo "unknown release: $release" >&2; exit 2; }
done
apt_privilege
# Ubuntu 24.04 has no piuparts: there it runs in a root of Debian 13. Ubuntu
# installs Debian's archive keyring only when asked.
piuparts_package=piuparts
[ "$(release_vendor "$(host_release)" || true)" != ubuntu ] || piuparts_package=""
missing=$(missing_packages mmdebstrap debian-archive-keyring systemd-container $piuparts_package devscripts dpkg-dev git)
[ -z "$missing" ] || apt_install releases $missing

# The feed URL built into the packages under test: the tests' local feed
# answers for whatever host it names.
export DBUPDATE_FEED_URL=https://feed.test/v2/all

work=$(mktemp -d "${TMPDIR:-/var/tmp}/dbupdate-releases.XXXXXX")
# apt's unprivileged user reads the keyrings in it.
chmod 711 "$work"
phase_pid=""
boot_pid=""
repo_pid=""
roots=""
# PID's children, their children, and so on.
descendants() {
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# A release's phase, container, repository server and roots, when its test
# ends or is stopped. A root that cannot be removed is told by RELEASE.left.
release_cleanup() {
  if [ -n "$phase_pid" ]; then
    # The phase's commands (piuparts, systemd-nspawn, a repository server)
    # run below the shell that runs it, which would outlive it.
    kill -s TERM $(descendants "$phase_pid") "$phase_pid" 2>/dev/null || true
    wait "$phase_pid" 2>/dev/null || true
  fi
  stop_container
  stop_repo
  for root in $roots; do
    remove_root "$root" || touch "$work/$release.left"
  done
}
release_pids=""
cleanup() {
  # Each release's test cleans up after itself once stopped.
  for pid in $release_pids; do
    kill -s TERM "$pid" 2>/dev/null || true
  done
  for pid in $release_pids; do
    wait "$pid" 2>/dev/null || true
  done
  release=""
  release_cleanup
  for left in "$work"/*.left; do
    [ -e "$left" ] && return
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# run_phase LABEL LOG COMMAND [ARG...]: COMMAND with its output in LOG, and
# LABEL, the time and the log's last line every 10 s while it runs.
run_phase() {
  label=$1 phase_log=$2
  shift 2
  "$@" >"$phase_log" 2>&1 </dev/null &
  phase_pid=$!
  ticks=0
  while kill -0 "$phase_pid" 2>/dev/null; do
    sleep 1
    ticks=$((ticks + 1))
    if [ $((ticks % 10)) -eq 0 ]; then
      echo "   $label: $ticks s: $(tail -n 1 "$phase_log" | cut -c 1-100)"
    fi
  done
  status=0
  wait "$phase_pid" || status=$?
  phase_pid=""
  return "$status"
}

# A root's container name: unique to this run, so that two runs never share
# systemd-nspawn's bookkeeping.
machine_name() {
  echo "dbupdate-$(basename "$work")-$(basename "$1")" | tr -c 'A-Za-z0-9\n-' - | cut -c 1-60
}

# new_root BASE NAME: sets root to a new root unpacked from the tarball
# BASE.tar.gz (a release's base, or the piuparts root's).
new_root() {
  root="$work/$1-$2"
  roots="$roots $root"
  mkdir "$root"
  tar -xf "$work/$1.tar.gz" -C "$root"
  name=$(machine_name "$root")
  echo "$name" >"$root/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' "$name" >"$root/etc/hosts"
}

# in_root ROOT [OPTION...] COMMAND [ARG...]: COMMAND in a container of ROOT
# (with systemd-nspawn's OPTIONs), with
# /srv/packages bound to this release's packages folder. The root keeps its
# own /etc/localtime: one bound from this machine cannot be replaced, which
# tzdata's installation does.
in_root() {
  root=$1
  shift
  systemd-nspawn --quiet --register=no --keep-unit --console=pipe --timezone=off --machine="$(machine_name "$root")" \
    --directory="$root" --bind="$packages:/srv/packages" --bind-ro="$checkout/scripts/releases:/srv/scripts" \
    --setenv=DBUPDATE_FEED_URL="$DBUPDATE_FEED_URL" "$@"
}

# Mount points at ROOT or below.
mounts_in_root() {
  findmnt -rn -o TARGET | awk -v root="$1" '$0 == root || index($0, root "/") == 1'
}

# A root with something still mounted in it stays: a recursive removal would
# go through the mount.
remove_root() {
  [ -d "$1" ] || return 0
  if [ -n "$(mounts_in_root "$1")" ]; then
    echo "$0: $1 is still mounted on ($(mounts_in_root "$1" | paste -sd ' ' -)); left in place" >&2
    return 1
  fi
  # systemd-nspawn leaves a lock file for each root it ran, which it cannot
  # remove itself where /run is no tmpfs.
  rm -f "/run/systemd/nspawn/locks/inode-$(stat -c '%d:%i' "$1")"
  rmdir "/run/systemd/nspawn/propagate/$(machine_name "$1")" 2>/dev/null || true
  rm -rf --one-file-system "$1"
}

stop_container() {
  [ -n "$boot_pid" ] || return 0
  # systemd-nspawn shuts a booted container down in order on SIGTERM.
  kill -s TERM "$boot_pid" 2>/dev/null || true
  for _ in $(seq 120); do
    kill -0 "$boot_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -s KILL "$boot_pid" 2>/dev/null || true
  wait "$boot_pid" 2>/dev/null || true
  boot_pid=""
}

# The source package of this checkout, and an earlier version of it: the
# same source with a lower version, so that piuparts tries the upgrade.
make_sources() {
  mkdir -p "$work/source/tree" "$work/source/earlier"
  git -C "$checkout" ls-files -z --cached --others --exclude-standard |
    (cd "$checkout" && tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$work/source/tree"
  (cd "$work/source" && dpkg-source -b tree)
  cp -a "$work/source/tree" "$work/source/earlier/tree"
  version=$(dpkg-parsechangelog -l "$work/source/tree/debian/changelog" -S Version)
  (cd "$work/source/earlier/tree" &&
    DEBFULLNAME="dbupdate maintainers" DEBEMAIL=dbupdate@example.org \
    dch --force-bad-version --newversion "$version~earlier" --distribution unstable \
      "An earlier build, to upgrade from." &&
    cd .. && dpkg-source -b tree)
}

# Ubuntu's minbase has no apt: there it is no required package. The roots
# are thrown away after their phase: dpkg need not sync each file it writes
# there (force-unsafe-io stays in the base's dpkg configuration).
make_base() {
  vendor=$(release_vendor "$1")
  mirror=$(archive_mirror "$vendor")
  components=$(archive_components "$vendor" | tr ',' ' ')
  keyrings=$(archive_keyring_folder "$vendor" "$work/keyrings-$1") || return 1
  mmdebstrap --variant=minbase --components="$(archive_components "$vendor")" \
    --keyring="$keyrings" --dpkgopt=force-unsafe-io --include=apt,ca-certificates "$1" "$work/$1.tar.gz" \
    "deb $mirror $1 $components" "deb $mirror $1-updates $components"
}

# The second build, which must give the same .deb, is made for the first
# release of the run alone, to keep the step within its time: what keeps the
# build's folder out of the .deb is dpkg's default build flags, which map
# that folder away on each release alike.
build_native() {
  new_root "$1" build
  flags=""
  [ "$1" != "$first_release" ] || flags=twice
  [ "$1" != "$untested_release" ] || flags="$flags untested"
  build_in_root native "$dsc" "$earlier_dsc" $flags
}

# build_in_root ARG...: build-packages.sh, which installs what the build
# needs from the archive, then builds with a network of its own, loopback
# alone, as Debian's build daemons do: the builds of the releases run at the
# same time, and the ports that their tests pick are then theirs alone.
build_in_root() {
  in_root "$root" /bin/sh /srv/scripts/build-packages.sh prepare "$@" &&
    in_root "$root" --private-network /bin/sh /srv/scripts/build-packages.sh build "$@"
}

# The cross build runs on Debian 13 alone, to keep the step within its time:
# on Debian 12 the test command's arm64 step builds and tests the arm64
# binary on this machine, and Ubuntu publishes arm64 in an archive of its own
# (ports), which the mirror of this machine's apt sources does not serve.
build_arm64() {
  case $1 in
    trixie) ;;
    noble)
      echo "arm64: not built: no Ubuntu ports archive for arm64 in this machine's mirror"
      return 0
      ;;
    *)
      echo "arm64: not built here: the test command's arm64 step covers $1"
      return 0
      ;;
  esac
  new_root "$1" arm64
  build_in_root arm64 "$dsc" "$earlier_dsc"
}

# piuparts writes the chroot's sources itself: the release, its updates, and
# a repository that holds the earlier version, from which its upgrade test
# starts. That repository is served on 127.0.0.1, on a port picked at run
# time, since the chroot reads its sources before any folder is bound in.
# Debian 13's debconf leaves /var/cache/debconf/tmp.ci behind after any
# package's installation: it is debconf's, not the package's. piuparts
# makes its chroots in the run's folder: Debian 12's piuparts uses the device
# files of the base tarball, which do not work where /tmp is mounted nodev
# (a tmpfs /tmp, as in any systemd-nspawn container): apt there fails with
# "cannot create /dev/null: Permission denied".
run_piuparts() {
  vendor=$(release_vendor "$1")
  mirror=$(archive_mirror "$vendor")
  components=$(archive_components "$vendor" | tr ',' ' ')
  repo="$packages/out/earlier"
  (cd "$repo" && dpkg-scanpackages . >Packages)
  (cd "$repo" && exec python3 -u -m http.server --bind 127.0.0.1 0 >"$work/$1.repo.log" 2>&1) &
  repo_pid=$!
  repo_port=""
  for _ in $(seq 100); do
    repo_port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' "$work/$1.repo.log")
    [ -z "$repo_port" ] || break
    sleep 0.1
  done
  status=0
  piuparts_here --tmpdir="$work" --basetgz="$work/$1.tar.gz" --distribution="$1" --mirror="$mirror $components" \
    --extra-repo="deb $mirror $1-updates $components" \
    --extra-repo="deb [trusted=yes] http://127.0.0.1:$repo_port/ ./" \
    --ignore=/var/cache/debconf/tmp.ci/ \
    "$packages/out/dbupdate_${version}_$(dpkg --print-architecture).deb" || status=$?
  stop_repo
  return "$status"
}

# piuparts_here ARG...: this machine's piuparts, or where it has none, the
# piuparts of a Debian 13 root (make_piuparts_root), in a container that
# shares this machine's network (the repository on 127.0.0.1) and sees the
# run's folder at the same path.
piuparts_here() {
  if [ -n "$piuparts_package" ]; then
    piuparts "$@"
    return
  fi
  new_root piuparts "$release"
  systemd-nspawn --quiet --register=no --keep-unit --console=pipe --timezone=off \
    --machine="$(machine_name "$root")" --directory="$root" --bind="$work" piuparts "$@"
}

make_piuparts_root() {
  keyrings=$(archive_keyring_folder debian "$work/keyrings-piuparts") || return 1
  mmdebstrap --variant=minbase --components=main --keyring="$keyrings" --include=piuparts \
    trixie "$work/piuparts.tar.gz" "deb $(archive_mirror debian) trixie main"
}

stop_repo() {
  [ -n "$repo_pid" ] || return 0
  kill "$repo_pid" 2>/dev/null || true
  wait "$repo_pid" 2>/dev/null || true
  repo_pid=""
}

# The packages that debian/tests/control names, but the package under test,
# as one list of dependencies.
tests_depends() {
  awk '/^Depends:/ { on = 1; sub(/^Depends:/, "") } /^[^ \t]/ && !/^Depends:/ { on = 0 } on' \
    "$checkout/debian/tests/control" | tr ',' '\n' | sed 's/^[ \t]*//; s/[ \t]*$//' |
    grep -v -x -e '' -e dbupdate | paste -sd ',' - | sed 's/,/, /g'
}

# The tests want a machine of their own: they start the system's MariaDB and
# node exporter on their usual ports, which on this machine may be taken (the
# test command's own installation of mariadb-server starts one on a booted
# machine). So the testbed boots with a network of its own, loopback only:
# what the tests, the package and autopkgtest (dpkg-dev, to unpack the
# source) need is installed before, from the archive, and the testbed's apt
# sources are emptied, leaving autopkgtest's own repository of the package
# under test. One testbed runs at a time: the containers run in this
# process's cgroup (--keep-unit), so two booted ones would share it, and one
# container's exit removes the empty cgroups below it, among them another's
# unit's between its main process and its ExecStopPost= commands, which then
# fail to start (219/CGROUP).
run_autopkgtest() {
  new_root "$1" testbed
  in_root "$root" /bin/sh -c 'apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q -y \
    --no-install-recommends install systemd systemd-sysv dbus autopkgtest dpkg-dev &&
    DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends satisfy \
      "$(dpkg-deb -f /srv/packages/out/dbupdate_*_"$(dpkg --print-architecture)".deb Depends), $1" &&
    rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources &&
    apt-get -q update' tests-depends "$(tests_depends)"
  echo "testbed: waiting for any other release's testbed to end"
  exec 9>"$work/testbed.lock"
  flock 9
  echo "testbed: booting"
  systemd-nspawn --boot --quiet --register=no --keep-unit --console=read-only --timezone=off --private-network \
    --machine="$(machine_name "$root")" --directory="$root" --bind="$packages:/srv/packages" \
    --bind-ro="$checkout/scripts/releases:/srv/scripts" >"$work/$1.console.log" 2>&1 </dev/null &
  boot_pid=$!
  # The container's PID 1 is systemd-nspawn's child once it runs systemd.
  leader=""
  for _ in $(seq 300); do
    leader=$(cat /proc/"$boot_pid"/task/*/children 2>/dev/null | awk '{ print $1 }') || true
    [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
    leader=""
    sleep 0.1
  done
  [ -n "$leader" ] || { cat "$work/$1.console.log"; echo "the container did not boot"; return 1; }
  inside() {
    nsenter --target "$leader" --all -- \
      env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
  }
  for _ in $(seq 300); do
    inside test -S /run/systemd/private && break
    sleep 0.1
  done
  echo "system: $(inside timeout 120 systemctl is-system-running --wait || true)"
  echo "systemd: $(inside systemctl --version | head -n 1)"
  echo "cgroup: $(inside stat -f -c %T /sys/fs/cgroup)"
  status=0
  inside /bin/sh /srv/scripts/testbed.sh || status=$?
  stop_container
  exec 9>&-
  return "$status"
}

# needed_phases_passed PHASE: whether none of the phases that PHASE needs
# failed for this release.
needed_phases_passed() {
  case $1 in
    base) needs="" ;;
    build | arm64) needs=base ;;
    piuparts | autopkgtest) needs="base build" ;;
  esac
  for needed in $needs; do
    case " $skip " in *" $needed "*) return 1 ;; esac
  done
}

echo "== source: the source package and an earlier version"
if ! run_phase "source" "$work/source.log" make_sources; then
  tail -n 40 "$work/source.log"
  exit 1
fi
version=$(dpkg-parsechangelog -l "$work/source/tree/debian/changelog" -S Version)
dsc=dbupdate_$version.dsc
earlier_dsc=dbupdate_$version~earlier.dsc
if [ -z "$piuparts_package" ]; then
  echo "== piuparts: this machine's release has none: a Debian 13 root with it"
  if ! run_phase "piuparts root" "$work/piuparts-root.log" make_piuparts_root; then
    tail -n 40 "$work/piuparts-root.log"
    exit 1
  fi
fi

# test_release RELEASE: the phases of RELEASE, one after the other; their
# rows of the summary go to RELEASE.results. Fails if any phase failed.
test_release() {
  release=$1
  trap release_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  packages="$work/$release-packages"
  mkdir -p "$packages"
  cp "$work/source"/*.dsc "$work/source"/*.tar.* "$work/source/earlier"/*.dsc \
    "$work/source/earlier"/*.tar.* "$packages"
  failures=""
  results=""
  skip=""
  for phase in base build arm64 piuparts autopkgtest; do
    if ! needed_phases_passed "$phase"; then
      echo "== $release: $phase skipped"
      results="$results$release $phase skipped 0
"
      continue
    fi
    case $phase in
      base) set -- make_base "$release" ;;
      build) set -- build_native "$release" ;;
      arm64) set -- build_arm64 "$release" ;;
      piuparts) set -- run_piuparts "$release" ;;
      autopkgtest) set -- run_autopkgtest "$release" ;;
    esac
    started=$(date +%s)
    echo "== $release: $phase"
    log="$work/$release.$phase.log"
    if run_phase "$release: $phase" "$log" "$@"; then
      result=passed
    else
      result=failed
      skip="$skip $phase"
      failures="$failures $release:$phase"
      # The first lines that say "error" are what went wrong, mostly; the
      # end of the log is where it stopped.
      echo "== $release: $phase FAILED; the first errors of its log:"
      grep -n -m 8 -B 3 'error:\|FAIL' "$log" | cut -c 1-300 | sed "s/^/  $release| /" || true
      echo "== $release: the end of its log:"
      tail -n 40 "$log" | cut -c 1-300 | sed "s/^/  $release| /"
    fi
    seconds=$(($(date +%s) - started))
    echo "== $release: $phase $result in $seconds s"
    results="$results$release $phase $result $seconds
"
    case $phase in
      build) grep -E '^(reproducible|not reproducible|[EWIP]: )' "$log" | sed "s/^/  $release| /" || true ;;
      arm64) grep -E '^(arm64: |Depends: )' "$log" | sed "s/^/  $release| /" || true ;;
      piuparts) grep -E '(PASS|FAIL): ' "$log" | sed "s/^/  $release| /" || true ;;
      autopkgtest)
        grep -E '^(system|systemd|cgroup): |^   FAILED: ' "$log" | sed "s/^/  $release| /" || true
        echo "  $release| lifecycle checks: $(grep -c '^   ok: ' "$log" || true) passed, $(grep -c '^   FAILED: ' "$log" || true) failed"
        sed -n '/@@@@ summary/,$p' "$log" | grep -E '^[a-z][^ ]* +(PASS|FAIL|SKIP)' | sed "s/^/  $release| /" || true
        ;;
    esac
    # The roots of a phase go when it ends; the base tarball goes last.
    for root in $roots; do remove_root "$root" || true; done
    roots=""
  done
  rm -f "$work/$release.tar.gz"
  rm -rf "$packages"
  printf '%s' "$results" >"$work/$release.results"
  [ -z "$failures" ]
}

# The releases are tested at the same time: much of each phase waits on the
# archive, on dpkg or on a test's timer rather than on a core. Their output
# goes to a file each, and from there to the terminal a whole line at a time.
for release in $releases; do
  : >"$work/$release.out"
  (test_release "$release") >"$work/$release.out" 2>&1 </dev/null &
  release_pids="$release_pids $!"
done
# relay: the lines that the releases have written since the last call.
relay() {
  for release in "$@"; do
    shown=$(cat "$work/$release.shown" 2>/dev/null || echo 0)
    written=$(wc -l <"$work/$release.out")
    [ "$written" -gt "$shown" ] || continue
    sed -n "$((shown + 1)),${written}p" "$work/$release.out"
    echo "$written" >"$work/$release.shown"
  done
}
running=$release_pids
while [ -n "$running" ]; do
  sleep 1
  relay $releases
  still=""
  for pid in $running; do
    ! kill -0 "$pid" 2>/dev/null || still="$still $pid"
  done
  running=$still
done
relay $releases
set -- $release_pids
for release in $releases; do
  wait "$1" || true
  shift
done
release_pids=""

echo "== summary"
printf '%-9s %-12s %-7s %6s\n' release phase result time
failures=""
for release in $releases; do
  if [ -e "$work/$release.results" ]; then
    cat "$work/$release.results"
  else
    echo "$release - failed 0"
  fi
done >"$work/results"
while read -r release phase result seconds; do
  printf '%-9s %-12s %-7s %4s s\n' "$release" "$phase" "$result" "$seconds"
  [ "$result" != failed ] || failures="$failures $release:$phase"
done <"$work/results"
[ -z "$failures" ] || { echo "failed:$failures"; exit 1; }
