# Sourced by the scripts that try the project inside a freshly bootstrapped
# root of a release: making the root, running commands in it, and removing it
# without touching anything that is still mounted inside it.
# The archives come from scripts/archive.sh.
#
# The sourcing script sets checkout to the checkout's top folder.

. "$checkout/scripts/archive.sh"

# Roots made by this shell, removed by cleanup_roots, and those that stayed
# mounted, which nothing removes.
bootstrapped_roots=""
roots_left_mounted=""
# The command that run_phase is waiting for, stopped by cleanup_roots.
phase_pid=""


# Installs the two tools that are no part of a plain Debian system; git is
# there in any clone.
require_root_tools() {
  missing=""
  command -v debootstrap >/dev/null || missing="$missing debootstrap"
  command -v systemd-nspawn >/dev/null || missing="$missing systemd-container"
  if ! command -v git >/dev/null; then
    echo "$0: copies the checkout with git, which is not installed" >&2
    exit 2
  fi
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

# Bootstraps a minimal root of RELEASE into ROOT and configures it as an
# installed system has it: its archive with the updates pocket, and the hosts
# file that resolves localhost (the MariaDB bootstrap needs it). Callers test
# its status, which turns "set -e" off inside it: each step is checked here.
bootstrap_root() {
  release=$1 root=$2
  vendor=$(release_vendor "$release")
  mirror=$(archive_mirror "$vendor") || return 1
  bootstrapped_roots="$bootstrapped_roots $root"
  components=$(archive_components "$vendor")
  keyring=$(archive_keyring "$vendor")
  case $vendor in
    debian) fallback_script=sid ;;
    ubuntu) fallback_script=gutsy ;;
  esac
  # An older debootstrap knows a newer release by the script of its family.
  script=/usr/share/debootstrap/scripts/$release
  [ -e "$script" ] || script=/usr/share/debootstrap/scripts/$fallback_script
  echo "bootstrapping $release from $mirror"
  debootstrap --variant=minbase --include=ca-certificates --components="$components" \
    --keyring="$keyring" "$release" "$root" "$mirror" "$script" || return 1

  {
    for suite in "$release" "$release-updates"; do
      echo "deb $mirror $suite $(echo "$components" | tr ',' ' ')"
    done
  } >"$root/etc/apt/sources.list" || return 1
  name=$(root_machine_name "$root")
  echo "$name" >"$root/etc/hostname" || return 1
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$name" >"$root/etc/hosts"
}

# The container's name and host name: unique to this root, so that roots of
# two runs never share systemd-nspawn's bookkeeping.
root_machine_name() {
  echo "dbupdate-$(basename "$(dirname "$1")")-$(basename "$1")" | tr -c 'A-Za-z0-9\n-' -
}

# Copies the checkout's files (tracked, and new ones not ignored; no build
# folders) to DEST.
copy_checkout() {
  mkdir -p "$2" || return 1
  (cd "$1" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$2"
}

# Runs a command inside ROOT in a container of its own: private /proc, /dev,
# /tmp and mounts, this machine's network. When the command ends, everything
# it started ends with it, and nothing stays mounted.
run_in_root() {
  root=$1
  shift
  status=0
  systemd-nspawn --quiet --register=no --keep-unit --console=pipe \
    --machine="$(root_machine_name "$root")" --directory="$root" --setenv=HOME=/root "$@" || status=$?
  forget_container "$root"
  return "$status"
}

# systemd-nspawn leaves a lock file and an empty directory under /run for
# each root it ran, which it cannot remove itself where /run is no tmpfs.
forget_container() {
  rmdir "/run/systemd/nspawn/propagate/$(root_machine_name "$1")" 2>/dev/null || true
  rm -f "/run/systemd/nspawn/locks/inode-$(stat -c '%d:%i' "$1")"
}

# Runs a command with its output in LOG, and prints LABEL with the time taken
# and the log's last line every 10 s while it runs.
run_phase() {
  label=$1 phase_log=$2
  shift 2
  "$@" >"$phase_log" 2>&1 </dev/null &
  phase_pid=$!
  waited_since=$(date +%s)
  ticks=0
  while kill -0 "$phase_pid" 2>/dev/null; do
    sleep 1
    ticks=$((ticks + 1))
    if [ $((ticks % 10)) -eq 0 ]; then
      echo "   $label: $(($(date +%s) - waited_since)) s: $(tail -n 1 "$phase_log" | cut -c 1-100)"
    fi
  done
  status=0
  wait "$phase_pid" || status=$?
  phase_pid=""
  return "$status"
}

# Every process whose root directory is ROOT or below: what a bootstrap or a
# chroot left running there.
processes_in_root() {
  for proc in /proc/[0-9]*; do
    case $(readlink "$proc/root" 2>/dev/null) in
      "$1" | "$1"/*) echo "${proc#/proc/}" ;;
    esac
  done
}

# Mount points at ROOT or below, the deepest first.
mounts_in_root() {
  findmnt -rn -o TARGET | awk -v root="$1" '$0 == root || index($0, root "/") == 1' | sort -r
}

# Stops what runs in ROOT, unmounts what is mounted in it, then removes it.
# A root that stays mounted is left in place: a recursive removal would go
# through the mount into whatever it shows (a bound /dev is this machine's).
remove_root() {
  root=$1
  case " $roots_left_mounted " in *" $root "*) return 1 ;; esac
  [ -d "$root" ] || return 0
  for signal in TERM KILL; do
    pids=$(processes_in_root "$root")
    [ -n "$pids" ] || break
    kill -s "$signal" $pids 2>/dev/null || true
    sleep 2
  done
  for _ in 1 2 3; do
    mounts=$(mounts_in_root "$root")
    [ -n "$mounts" ] || break
    for mount_point in $mounts; do
      umount "$mount_point" 2>/dev/null || true
    done
    sleep 1
  done
  mounts=$(mounts_in_root "$root")
  if [ -n "$mounts" ]; then
    for mount_point in $mounts; do
      umount -l "$mount_point" 2>/dev/null || true
    done
    echo "$0: $root stayed mounted ($(echo $mounts)); detached it and left it in place" >&2
    roots_left_mounted="$roots_left_mounted $root"
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# PID's children, their children, and so on.
descendants() {
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# Stops PID and everything it started: the commands of a phase run below a
# shell (debootstrap, systemd-nspawn), which would outlive it.
stop_tree() {
  for signal in TERM TERM TERM KILL; do
    pids=$(echo "$1"; descendants "$1")
    pids=$(for pid in $pids; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done)
    [ -n "$pids" ] || return 0
    kill -s "$signal" $pids 2>/dev/null || true
    for _ in $(seq 50); do
      alive=$(for pid in $pids; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done)
      [ -n "$alive" ] || break
      sleep 0.1
    done
  done
}

# For the traps: stops the command being waited for, then removes every root.
cleanup_roots() {
  [ -z "$phase_pid$bootstrapped_roots" ] || echo "== stopping what runs in the roots and removing them"
  if [ -n "$phase_pid" ]; then
    stop_tree "$phase_pid"
    wait "$phase_pid" 2>/dev/null || true
    phase_pid=""
  fi
  cleanup_status=0
  for root in $bootstrapped_roots; do
    remove_root "$root" || cleanup_status=1
  done
  bootstrapped_roots=""
  return "$cleanup_status"
}
