# Sourced by the scripts that make roots of a release: which vendor a release
# is, and the archive, components and keyring to bootstrap it from.
#
# The archives are the ones this machine's apt uses, read from its sources
# (deb822 .sources files and one-line sources.list entries). A machine of one
# vendor names only that vendor's archive; the other vendor's is taken from the
# same host, under /debian where it serves /ubuntu and the other way round, as
# caching mirrors serve both. DEBIAN_MIRROR, UBUNTU_MIRROR and
# UBUNTU_PORTS_MIRROR (Ubuntu's archive of arm64 and the other architectures
# beside amd64) name them where that does not hold. ARCHIVE_APT_DIR names the
# folder read instead of /etc/apt.
#
# The sourcing script sets checkout to the checkout's top folder.

release_vendor() {
  case $1 in
    bookworm | trixie) echo debian ;;
    noble) echo ubuntu ;;
    *) return 1 ;;
  esac
}

# The release this machine runs, as its code name.
host_release() {
  sed -n 's/^VERSION_CODENAME=//p' /etc/os-release | tr -d '"'
}

# "URI SUITE" for every suite of every enabled binary source in the apt
# configuration, in the order apt reads them.
apt_source_suites() {
  apt_dir=${ARCHIVE_APT_DIR:-/etc/apt}
  for apt_file in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
    [ -f "$apt_file" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$apt_file" |
      awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
  done
  for apt_file in "$apt_dir"/sources.list.d/*.sources; do
    [ -f "$apt_file" ] || continue
    # Stanzas are separated by empty lines; a field may go on over lines that
    # start with a space.
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no")
          for (u = 1; u <= split(uris, uri, " "); u++)
            for (s = 1; s <= split(suites, suite, " "); s++) print uri[u], suite[s]
        types = ""; uris = ""; suites = ""; enabled = ""; field = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (field == "uris") uris = uris " " $0; else if (field == "suites") suites = suites " " $0; next }
      {
        field = tolower($1); sub(/:.*/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "enabled") enabled = value
      }
      END { flush() }' "$apt_file"
  done
}

# host_archive NAME: the first archive in this machine's apt sources whose path
# ends in /NAME (debian, ubuntu, ubuntu-ports), security archives left out.
host_archive() {
  apt_source_suites | awk -v name="$1" '
    { uri = $1; sub(/\/+$/, "", uri) }
    $2 !~ /-security$/ && uri ~ ("/" name "$") { print uri; exit }'
}

# archive_mirror VENDOR: the archive to bootstrap a release of VENDOR from.
archive_mirror() {
  case $1 in
    debian) mirror=${DEBIAN_MIRROR:-$(host_archive debian)} other=ubuntu ;;
    ubuntu) mirror=${UBUNTU_MIRROR:-$(host_archive ubuntu)} other=debian ;;
    *) return 1 ;;
  esac
  if [ -z "$mirror" ]; then
    mirror=$(host_archive "$other")
    [ -z "$mirror" ] || mirror="${mirror%/"$other"}/$1"
  fi
  if [ -z "$mirror" ]; then
    echo "$0: no Debian or Ubuntu archive in the apt sources of this machine (${ARCHIVE_APT_DIR:-/etc/apt}); set DEBIAN_MIRROR and UBUNTU_MIRROR" >&2
    return 1
  fi
  echo "$mirror"
}

# The places where Ubuntu's ports archive may be, in the order to try them:
# UBUNTU_PORTS_MIRROR alone when set, else one in the apt sources, then
# /ubuntu-ports beside the Ubuntu archive.
ubuntu_ports_candidates() {
  if [ -n "${UBUNTU_PORTS_MIRROR:-}" ]; then
    echo "$UBUNTU_PORTS_MIRROR"
    return 0
  fi
  host_archive ubuntu-ports
  ubuntu=$(archive_mirror ubuntu) || return 1
  echo "${ubuntu%/ubuntu}/ubuntu-ports"
}

# archive_answers URL RELEASE: whether URL serves RELEASE, asked with apt's own
# downloader, which every machine has.
archive_answers() {
  answer_dir=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-archive.XXXXXX") || return 1
  # As root apt fetches as _apt, who must be able to write there.
  [ "$(id -u)" -ne 0 ] || chown _apt "$answer_dir" 2>/dev/null || true
  answer_status=0
  /usr/lib/apt/apt-helper download-file "$1/dists/$2/Release" "$answer_dir/Release" \
    >"$answer_dir/log" 2>&1 || answer_status=1
  rm -rf "$answer_dir"
  return "$answer_status"
}

# ubuntu_ports_mirror RELEASE: the first candidate that serves RELEASE, or a
# message that names those tried.
ubuntu_ports_mirror() {
  tried=""
  for candidate in $(ubuntu_ports_candidates | awk '!seen[$0]++'); do
    if archive_answers "$candidate" "$1"; then
      echo "$candidate"
      return 0
    fi
    tried="${tried:+$tried, }$candidate"
  done
  echo "$0: Ubuntu's arm64 packages are in its ports archive, and none answers for $1 (tried: ${tried:-nothing}); set UBUNTU_PORTS_MIRROR" >&2
  return 1
}

# The components whose packages the project needs, comma-separated.
archive_components() {
  case $1 in
    debian) echo main ;;
    ubuntu) echo main,universe ;;
  esac
}

# The keyring that signs VENDOR's archive: the installed package's, else, for
# Ubuntu on a release without that package, the copy kept here.
archive_keyring() {
  case $1 in
    debian) echo /usr/share/keyrings/debian-archive-keyring.gpg ;;
    ubuntu)
      if [ -f /usr/share/keyrings/ubuntu-archive-keyring.gpg ]; then
        echo /usr/share/keyrings/ubuntu-archive-keyring.gpg
      else
        echo "$checkout/scripts/keyrings/ubuntu-archive-keyring.gpg"
      fi
      ;;
  esac
}

# archive_keyring_folder VENDOR FOLDER: makes FOLDER hold a copy of VENDOR's
# keyring alone and prints its name, for mmdebstrap's --keyring. apt checks
# signatures as its own unprivileged user, who cannot read the copy kept in a
# checkout under /root or a private home ("InRelease is not signed"): FOLDER
# and the folders above it must let anyone through. Given a folder, apt
# trusts its keyrings and not the machine's own.
archive_keyring_folder() {
  mkdir -p "$2" && chmod 755 "$2" &&
    cp "$(archive_keyring "$1")" "$2/$1-archive-keyring.gpg" &&
    chmod 644 "$2/$1-archive-keyring.gpg" &&
    echo "$2"
}
