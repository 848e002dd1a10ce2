# Sourced by the scripts that make roots of a release: which vendor a release
# is, and the archive, components and keyring to bootstrap it from.
#
# The archive is this machine's own Debian mirror, read from its apt
# configuration. The same caching host serves Ubuntu's archive under /ubuntu
# where it serves Debian's under /debian; on machines where that does not
# hold, DEBIAN_MIRROR and UBUNTU_MIRROR name the archives.
#
# The sourcing script sets checkout to the checkout's top folder.

release_vendor() {
  case $1 in
    bookworm | trixie) echo debian ;;
    noble) echo ubuntu ;;
    *) return 1 ;;
  esac
}

# The first Debian archive (not its security archive) that apt on this machine
# uses, from deb822 .sources files or one-line sources.list entries.
host_debian_mirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\).*/\2/p'
  } | sed 's,/*$,,' | grep -m 1 '/debian$'
}

# archive_mirror VENDOR: the archive to bootstrap a release of VENDOR from.
archive_mirror() {
  case $1 in
    debian) mirror=${DEBIAN_MIRROR:-$(host_debian_mirror)} ;;
    ubuntu)
      mirror=${UBUNTU_MIRROR:-}
      if [ -z "$mirror" ]; then
        mirror=$(host_debian_mirror) && mirror="${mirror%/debian}/ubuntu"
      fi
      ;;
  esac
  if [ -z "$mirror" ]; then
    echo "$0: no Debian archive in this machine's apt sources; set DEBIAN_MIRROR and UBUNTU_MIRROR" >&2
    return 1
  fi
  echo "$mirror"
}

# The components whose packages the project needs, comma-separated.
archive_components() {
  case $1 in
    debian) echo main ;;
    ubuntu) echo main,universe ;;
  esac
}

# The keyring that signs VENDOR's archive.
archive_keyring() {
  case $1 in
    debian) echo /usr/share/keyrings/debian-archive-keyring.gpg ;;
    ubuntu) echo "$checkout/scripts/keyrings/ubuntu-archive-keyring.gpg" ;;
  esac
}
