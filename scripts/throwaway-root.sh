# Sourced by the steps that run inside a throwaway root of this machine's
# release (scripts/test-arm64.sh, scripts/test-install-failures.sh): mmdebstrap
# makes the root from the machine's archive (scripts/archive.sh), the checkout
# is copied in, and a command of the checkout runs in it by chroot.
#
# The root lives in a mount and PID namespace of its own: however the run
# ends (a failure, Ctrl-C), everything that ran in it is killed with the
# namespace, nothing of it stays mounted, and its folder (under $TMPDIR,
# default /var/tmp) is removed. The machine gets nothing but mmdebstrap.
#
# The sourcing script sets checkout to the checkout's top
# folder, and sources progress.sh.

. "$checkout/scripts/archive.sh"

# throwaway_as_root SCRIPT ARG...: re-runs SCRIPT through sudo unless this is
# root, with the archive overrides and TMPDIR kept; says so and fails where
# there is no sudo.
throwaway_as_root() {
  [ "$(id -u)" -ne 0 ] || return 0
  if ! command -v sudo >/dev/null 2>&1; then
    echo "$(basename "$1"): makes a throwaway root as root, and this user is neither root nor has sudo; run it as root" >&2
    exit 1
  fi
  exec sudo --preserve-env=DEBIAN_MIRROR,UBUNTU_MIRROR,UBUNTU_PORTS_MIRROR,TMPDIR "$@"
}

throwaway_work=""
throwaway_pid=""
# Killing the namespace's first process kills every process in it, and its
# mounts go with the last of them; only then is the folder removed.
throwaway_remove() {
  if [ -n "$throwaway_pid" ]; then
    kill -KILL "$throwaway_pid" 2>/dev/null || true
    wait "$throwaway_pid" 2>/dev/null || true
    throwaway_pid=""
  fi
  [ -z "$throwaway_work" ] || rm -rf --one-file-system "$throwaway_work"
  throwaway_work=""
}

# throwaway_root LABEL ARCHITECTURES PACKAGES COMMAND...
# Makes a root of this machine's release for ARCHITECTURES (comma-separated,
# the native one first) with PACKAGES (space-separated; NAME:ARCH for another
# architecture's) and what they need, copies the checkout to /root/dbupdate in
# it, and runs COMMAND there (a path in the checkout, and its arguments), as
# root in a clean environment. Prints "LABEL: N s: ..." every 15 s with the
# last thing the root said; at the end the lines of its output that start
# with "== " and CTest's totals, or its whole output on failure, and returns 1
# then.
throwaway_root() {
  root_label=$1 root_architectures=$2 root_packages=$3
  shift 3
  root_command="$*"
  root_release=$(host_release)
  if ! root_vendor=$(release_vendor "$root_release"); then
    echo "$root_label: this machine runs '$root_release'; its roots are made of a supported release (bookworm, trixie, noble) like the machine's" >&2
    return 1
  fi
  "$checkout/scripts/install-deps.sh" roots || return 1
  root_mirror=$(archive_mirror "$root_vendor") || return 1
  root_components=$(archive_components "$root_vendor" | tr ',' ' ')
  root_ports=""
  # Ubuntu keeps the architectures other than amd64 in its ports archive.
  if [ "$root_vendor" = ubuntu ] && [ "$root_architectures" != amd64 ] &&
      ! root_ports=$(ubuntu_ports_mirror "$root_release"); then
    # Debian keeps every architecture in one archive, which the same host
    # serves: the root holds that release's libraries instead of this one's,
    # which still builds and tests the code for the architecture.
    root_release=trixie root_vendor=debian root_ports=""
    echo "$root_label: so the root is of Debian 13 ($root_release) instead"
    root_mirror=$(archive_mirror "$root_vendor") || return 1
    root_components=$(archive_components "$root_vendor" | tr ',' ' ')
  fi

  throwaway_work=$(mktemp -d "${TMPDIR:-/var/tmp}/dbupdate-root.XXXXXX") || return 1
  # apt's unprivileged user reads the keyrings in it.
  chmod 711 "$throwaway_work" || return 1
  root_sources="$throwaway_work/sources.list"
  root_keyrings=$(archive_keyring_folder "$root_vendor" "$throwaway_work/keyrings") || return 1
  for suite in "$root_release" "$root_release-updates"; do
    if [ -n "$root_ports" ]; then
      echo "deb [arch=amd64] $root_mirror $suite $root_components"
      echo "deb [arch=$(echo "$root_architectures" | sed 's/^amd64,//')] $root_ports $suite $root_components"
    else
      echo "deb [arch=$root_architectures] $root_mirror $suite $root_components"
    fi
  done >"$root_sources"
  # The checkout's files, no build folders and no git metadata.
  tar -C "$checkout" --exclude='./build*' --exclude=./.git -cf "$throwaway_work/checkout.tar" . || return 1
  mkdir "$throwaway_work/root" || return 1

  echo "$root_label: making a root of $root_release ($root_architectures) from $root_mirror${root_ports:+ and $root_ports}, $(echo $root_packages | wc -w) packages and what they need"
  root_log="$throwaway_work/root.log"
  root_started=$(date +%s)
  # --kill-child: should unshare itself be killed, the namespace dies with it.
  unshare --mount --pid --fork --kill-child mmdebstrap --mode=root --variant=minbase \
    --architectures="$root_architectures" --keyring="$root_keyrings" \
    --include="$(echo $root_packages | tr ' ' ',')" \
    --customize-hook='printf "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
    --customize-hook='echo "== $(chroot "$1" dpkg-query -W | wc -l) packages in the root"' \
    --customize-hook='mkdir -p "$1/root/dbupdate"' \
    --customize-hook="tar-in $throwaway_work/checkout.tar /root/dbupdate" \
    --customize-hook="chroot \"\$1\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp /root/dbupdate/$root_command" \
    "$root_release" "$throwaway_work/root" "$root_sources" >"$root_log" 2>&1 </dev/null &
  throwaway_pid=$!

  root_seconds=0
  while kill -0 "$throwaway_pid" 2>/dev/null; do
    sleep 1
    root_seconds=$((root_seconds + 1))
    if [ $((root_seconds % 15)) -eq 0 ]; then
      root_doing=$(grep -E "^(I: |$root_label: |[ 0-9]+/[0-9]+ Test)" "$root_log" | tail -n 1 | cut -c 1-100)
      echo "$root_label: $(($(date +%s) - root_started)) s: ${root_doing:-starting}"
    fi
  done
  root_status=0
  wait "$throwaway_pid" || root_status=$?
  throwaway_pid=""
  if [ "$root_status" -ne 0 ]; then
    echo "$root_label: failed (exit status $root_status); the root's output:" >&2
    cat "$root_log" >&2
    return 1
  fi
  # The results that the command and CTest report.
  grep -E '^(== |[0-9]+% tests passed|Total Test time)' "$root_log" || true
  echo "$root_label: done in $(($(date +%s) - root_started)) s"
}
