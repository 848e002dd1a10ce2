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

# Packages that dpkg left half-way: unpacked, half-installed or
# half-configured, as "NAME STATUS" lines.
dpkg_half_way() {
  dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' 2>/dev/null | awk 'substr($2, 2, 1) ~ /[UHF]/ { print $1 }'
}

dpkg_configure_all() {
  $sudo env DEBIAN_FRONTEND=noninteractive dpkg --configure -a </dev/null >/dev/null 2>&1 || true
}

# apt_put_back NAME INSTALLED_BEFORE: after dpkg failed, configures what can be
# configured and removes what this install only unpacked (the packages that
# were not installed before it), so that dpkg --audit is empty again and the
# next apt-get works. Says what it did; fails if dpkg is still not sound.
apt_put_back() {
  put_back_name=$1 installed_before=$2
  echo "$put_back_name: dpkg failed; configuring what it can and removing what it only unpacked"
  # No terminal answers here: a package's questions take their defaults, as
  # in the install itself, instead of waiting for ever.
  dpkg_configure_all
  removed=""
  for package in $(dpkg_half_way); do
    case " $installed_before " in
      *" $package "*) ;;
      *) removed="$removed $package" ;;
    esac
  done
  if [ -n "$removed" ]; then
    $sudo dpkg --remove --force-remove-reinstreq $removed >/dev/null 2>&1 || true
    echo "$put_back_name: removed what was only unpacked:$removed"
  fi
  dpkg_configure_all
  audit=$(dpkg --audit 2>&1)
  if [ -n "$audit" ]; then
    echo "$put_back_name: dpkg --audit still lists packages, which this script does not remove since they were installed before:" >&2
    echo "$audit" >&2
    return 1
  fi
  echo "$put_back_name: dpkg --audit is empty again"
}

# apt_install NAME PACKAGE...: updates apt's lists and installs PACKAGE...,
# with "NAME: ..." progress lines and a summary line at the end. Everything is
# resolved and downloaded before dpkg changes anything, so a missing package
# or an archive that fails leaves the system as it was; should dpkg itself
# fail, apt_put_back undoes what it left half-way.
apt_install() {
  apt_name=$1
  shift
  # The download's log has the summary: what is new, its size and its space.
  apt_log=$(mktemp "${TMPDIR:-/tmp}/dbupdate-apt.XXXXXX")
  download_log=$(mktemp "${TMPDIR:-/tmp}/dbupdate-apt.XXXXXX")
  installed_before=$(dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' 2>/dev/null |
    awk 'substr($2, 2, 1) == "i" { printf " %s", $1 }')
  apt_status=0
  if ! run_quietly "$apt_name: apt-get update" "$apt_log" apt_progress apt_get update; then
    echo "$apt_name: apt-get update failed (above); nothing was installed" >&2
    apt_status=1
  elif ! run_quietly "$apt_name: apt-get download" "$download_log" apt_progress \
    apt_get install -y --no-install-recommends --download-only "$@"; then
    echo "$apt_name: resolving or downloading the packages failed (above); nothing was installed" >&2
    apt_status=1
  elif ! run_quietly "$apt_name: apt-get install" "$apt_log" apt_progress \
    apt_get install -y --no-install-recommends "$@"; then
    apt_put_back "$apt_name" "$installed_before" || true
    apt_status=1
  else
    echo "$apt_name: $(apt_summary "$download_log")"
  fi
  rm -f "$apt_log" "$download_log"
  return "$apt_status"
}
