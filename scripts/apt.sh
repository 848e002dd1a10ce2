# Sourced by the installation scripts: which packages are missing, and apt-get
# run as root or through sudo with its output kept quiet (progress.sh).

# missing_packages PACKAGE...: prints, each after a space, those of PACKAGE...
# that are not installed, each once.
missing_packages() {
  missing_seen=" "
  for missing_package in "$@"; do
    case "$missing_seen" in *" $missing_package "*) continue ;; esac
    missing_seen="$missing_seen$missing_package "
    dpkg-query -W -f='${Status}' "$missing_package" 2>/dev/null | grep -q 'install ok installed' ||
      printf ' %s' "$missing_package"
  done
}

# apt_privilege: sets sudo to what runs a command as root: nothing for root,
# sudo where it is installed. Fails for any other user.
apt_privilege() {
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    return 1
  fi
}

apt_get() {
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# apt_install NAME PACKAGE...: updates apt's lists and installs PACKAGE...,
# with "NAME: ..." progress lines and a summary line at the end.
apt_install() {
  apt_name=$1
  shift
  apt_log=$(mktemp "${TMPDIR:-/tmp}/dbupdate-apt.XXXXXX")
  if run_quietly "$apt_name: apt-get update" "$apt_log" apt_progress apt_get update &&
    run_quietly "$apt_name: apt-get install" "$apt_log" apt_progress \
      apt_get install -y --no-install-recommends "$@"; then
    echo "$apt_name: $(apt_summary "$apt_log")"
    rm -f "$apt_log"
  else
    rm -f "$apt_log"
    return 1
  fi
}
