#!/bin/sh
# Runs inside a fresh root of a release, as root, with the source packages in
# /srv/packages: builds the package as that release's developer would, and
# checks it with that release's lintian. First with "prepare", which installs
# from the archive what the build needs, then with "build", which needs no
# network.
#   native   builds source and binary as the ordinary user builder (tests
#            included, unless "untested"); with "twice", once more without
#            the tests in another folder, which must give the same .deb byte
#            for byte; packages the first build again as the earlier version
#            whose change log the second source package has; runs lintian on
#            the .changes
#   arm64    cross-builds the binary package for arm64 (profiles cross and
#            nocheck), as Debian cross-builds
# The feed URL comes from DBUPDATE_FEED_URL. The results go to /srv/packages/out.
#
# usage: build-packages.sh prepare|build native|arm64 SOURCE.dsc EARLIER.dsc [twice] [untested]
set -eu
stage=$1 what=$2 dsc=/srv/packages/$3 earlier=/srv/packages/$4
shift 4
flags=" $* "
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8
apt_get() { apt-get -q -y -o DPkg::Lock::Timeout=600 --no-install-recommends "$@"; }
out=/srv/packages/out
mkdir -p "$out"
id builder >/dev/null 2>&1 || useradd --create-home builder
as_builder() { runuser -u builder -- env DBUPDATE_FEED_URL="$DBUPDATE_FEED_URL" "$@"; }

# unpack FOLDER DSC: the source package DSC unpacked in FOLDER, owned by builder.
unpack() {
  install -d -o builder "$1"
  (cd "$1" && as_builder dpkg-source -x "$2" source >/dev/null)
}

# for_this_release TREE: the change log names Debian's unstable; a build for
# Ubuntu names the Ubuntu release it is for, as lintian of Ubuntu asks, with
# the same version and date.
for_this_release() {
  . /etc/os-release
  [ "$ID" = ubuntu ] || return 0
  sed -i "1s/) [a-z-]*;/) $VERSION_CODENAME;/" "$1/debian/changelog"
  head -n 1 "$1/debian/changelog"
}

# prepare_native, prepare_arm64: the build's tools and dependencies, and the
# source unpacked for the build.
prepare_native() {
  apt_get install build-essential lintian
  unpack /home/builder/first "$dsc"
  for_this_release /home/builder/first/source
  apt_get build-dep /home/builder/first/source
}

prepare_arm64() {
  dpkg --add-architecture arm64
  apt_get update
  # dpkg-shlibdeps reads what the arm64 libraries are from their packages:
  # the cross compiler's own libstdc++ is no package of arm64.
  apt_get install build-essential crossbuild-essential-arm64 libstdc++6:arm64
  unpack /home/builder/arm64 "$dsc"
  apt_get build-dep -a arm64 -P cross,nocheck /home/builder/arm64/source
}

build_native() {
  first_options=""
  case $flags in
    *" untested "*)
      echo "== build without the tests, which ran on this release already"
      first_options=nocheck
      ;;
    *) echo "== build with the tests" ;;
  esac
  (cd /home/builder/first/source && DEB_BUILD_OPTIONS=$first_options as_builder dpkg-buildpackage -us -uc -j"$(nproc)")
  case $flags in *" twice "*)
    echo "== build without the tests, in another folder"
    unpack /home/builder/second "$dsc"
    for_this_release /home/builder/second/source
    (cd /home/builder/second/source && DEB_BUILD_OPTIONS=nocheck as_builder dpkg-buildpackage -us -uc -b -j"$(nproc)")
    for deb in /home/builder/first/*.deb; do
      if cmp "$deb" "/home/builder/second/${deb##*/}"; then
        echo "reproducible: ${deb##*/} is the same byte for byte from both builds"
      else
        echo "not reproducible: ${deb##*/} differs between the two builds" >&2
        exit 1
      fi
    done
    ;;
  esac
  echo "== the earlier version, for the upgrade: the first build packaged again with its change log"
  unpack /home/builder/earlier "$earlier"
  cp -a /home/builder/first/source /home/builder/earlier/built
  cp /home/builder/earlier/source/debian/changelog /home/builder/earlier/built/debian/changelog
  (cd /home/builder/earlier/built && DEB_BUILD_OPTIONS=nocheck as_builder dpkg-buildpackage -us -uc -b -nc)
  echo "== lintian $(dpkg-query -W -f='${Version}' lintian)"
  status=0
  (cd /home/builder/first && as_builder lintian --fail-on error,warning --display-info ./*.changes) \
    >"$out/lintian.txt" 2>&1 || status=$?
  cat "$out/lintian.txt"
  [ "$status" -eq 0 ] || { echo "lintian: errors or warnings (exit status $status)" >&2; exit 1; }
  cp /home/builder/first/*.deb /home/builder/first/*.changes /home/builder/first/*.buildinfo \
    /home/builder/first/*.dsc /home/builder/first/*.tar.* "$out"
  mkdir -p "$out/earlier"
  cp /home/builder/earlier/*.deb "$out/earlier"
}

build_arm64() {
  (cd /home/builder/arm64/source &&
    DEB_BUILD_OPTIONS=nocheck as_builder dpkg-buildpackage -a arm64 -Pcross,nocheck -us -uc -b -j"$(nproc)")
  deb=$(ls /home/builder/arm64/dbupdate_*_arm64.deb)
  dpkg-deb -f "$deb" Architecture Depends
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/dbupdate >/tmp/dbupdate.arm64
  # The binary is an arm64 one: the ELF machine field, e_machine, is 183.
  machine=$(od -An -tu2 -j18 -N2 /tmp/dbupdate.arm64 | tr -d ' ')
  [ "$machine" = 183 ] || { echo "usr/bin/dbupdate of $deb is for ELF machine $machine, not aarch64 (183)" >&2; exit 1; }
  echo "arm64: ${deb##*/}, an aarch64 binary"
  cp "$deb" "$out"
}

case $stage.$what in
  prepare.native | prepare.arm64)
    apt_get update
    # The servers that the test dependencies bring (MariaDB, Prometheus) stay
    # stopped: the tests start servers of their own, on 127.0.0.1.
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    "prepare_$what"
    ;;
  build.native | build.arm64) "build_$what" ;;
  *) echo "usage: build-packages.sh prepare|build native|arm64 SOURCE.dsc EARLIER.dsc [twice] [untested]" >&2; exit 2 ;;
esac
