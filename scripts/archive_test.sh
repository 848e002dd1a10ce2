#!/bin/bash
# Checks which archives archive.sh finds in sample apt configurations, each a
# folder made here and read through ARCHIVE_APT_DIR: deb822 and one-line
# sources, options, comments, source-only and disabled entries, security
# archives, a machine of either vendor, the overrides, and a machine that
# names no archive at all.
set -euo pipefail
archive="$(cd "$(dirname "$0")" && pwd)/archive.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-archive-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "archive_test: $*" >&2
  failures=$((failures + 1))
}

# Runs FUNCTION ARG of archive.sh against the folder DIR, with the
# environment's mirror variables replaced by ENV (NAME=value words).
ask() {
  local dir=$1 env=$2
  shift 2
  env -u DEBIAN_MIRROR -u UBUNTU_MIRROR -u UBUNTU_PORTS_MIRROR ARCHIVE_APT_DIR="$dir" $env \
    sh -c '. "$1"; shift; "$@"' archive "$archive" "$@" 2>&1
}

# name | file under the folder | its text (\n for new lines) | environment |
# Debian archive | Ubuntu archive | first place tried for Ubuntu's ports
cases='
debian deb822|sources.list.d/debian.sources|Types: deb\nURIs: http://mirror.test/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb\nURIs: http://mirror.test/debian-security\nSuites: bookworm-security\nComponents: main\n||http://mirror.test/debian|http://mirror.test/ubuntu|http://mirror.test/ubuntu-ports
debian one-line with options|sources.list|# deb http://old.test/debian bookworm main\ndeb-src http://src.test/debian bookworm main\ndeb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.test/debian/ bookworm main\n||http://mirror.test/debian|http://mirror.test/ubuntu|http://mirror.test/ubuntu-ports
ubuntu deb822, security first|sources.list.d/ubuntu.sources|Types: deb\nURIs: http://security.test/ubuntu/\nSuites: noble-security\nComponents: main universe\n\n# the archive\nTypes: deb\nURIs: http://archive.test/ubuntu/\nSuites: noble noble-updates noble-backports\nComponents: main universe\n||http://archive.test/debian|http://archive.test/ubuntu|http://archive.test/ubuntu-ports
ubuntu one-line, security first|sources.list|deb http://security.test/ubuntu noble-security main\ndeb http://archive.test/ubuntu noble main universe # the archive\n||http://archive.test/debian|http://archive.test/ubuntu|http://archive.test/ubuntu-ports
disabled and source-only stanzas|sources.list.d/two.sources|Types: deb\nEnabled: no\nURIs: http://off.test/debian\nSuites: trixie\n\nTypes: deb-src\nURIs: http://src.test/debian\nSuites: trixie\n\nTypes: deb deb-src\nURIs:\n http://on.test/debian\nSuites: trixie\n||http://on.test/debian|http://on.test/ubuntu|http://on.test/ubuntu-ports
ubuntu on arm64 names its ports archive|sources.list.d/ubuntu.sources|Types: deb\nURIs: http://ports.test/ubuntu-ports\nSuites: noble\nComponents: main\n||no Debian or Ubuntu archive|no Debian or Ubuntu archive|http://ports.test/ubuntu-ports
overrides win|sources.list|deb http://mirror.test/debian bookworm main\n|DEBIAN_MIRROR=http://d.test/debian UBUNTU_MIRROR=http://u.test/ubuntu UBUNTU_PORTS_MIRROR=http://p.test/ports|http://d.test/debian|http://u.test/ubuntu|http://p.test/ports
only an override|sources.list|deb http://elsewhere.test/repo stable main\n|UBUNTU_MIRROR=http://u.test/ubuntu|no Debian or Ubuntu archive|http://u.test/ubuntu|http://u.test/ubuntu-ports
no archive at all|sources.list|deb https://vendor.test/apt stable main\n||no Debian or Ubuntu archive|no Debian or Ubuntu archive|no Debian or Ubuntu archive
'

count=0
while IFS='|' read -r name file text env debian ubuntu ports; do
  [ -n "$name" ] || continue
  count=$((count + 1))
  dir="$work/$count"
  mkdir -p "$dir/sources.list.d"
  printf '%b' "$text" >"$dir/$file"
  # A folder that answers for no archive says so, exactly.
  missing="archive: no Debian or Ubuntu archive in the apt sources of this machine ($dir); set DEBIAN_MIRROR and UBUNTU_MIRROR"
  for question in "archive_mirror debian|$debian" "archive_mirror ubuntu|$ubuntu" \
    "ubuntu_ports_candidates|$ports"; do
    asked=${question%|*} wanted=${question#*|}
    [ "$wanted" = "no Debian or Ubuntu archive" ] && wanted=$missing
    got=$(ask "$dir" "$env" $asked | head -n 1) || true
    [ "$got" = "$wanted" ] || fail "$name: $asked gives '$got', not '$wanted'"
  done
done <<<"$cases"

[ "$failures" -eq 0 ] || exit 1
echo "archive_test: $count apt configurations, each archive found where it is"
