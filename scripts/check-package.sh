#!/bin/sh
# Checks the Debian package as an operator would receive it. From the source
# and settings of a configured build folder (its toolchain, compiler and build
# type) it builds the package twice, in two folders, the second from a copy of
# the source and later, and the two must be the same byte for byte. Then it
# checks the first: the files and their modes, the dependencies, the
# maintainer scripts, lintian, the systemd units as this release's systemd
# reads them, the manual page, and the binary itself starting from the example
# .env. It also checks that the build folder itself refuses to make a package
# with the feed URL that points nowhere, and that a source install gets the
# same files, with the service naming its prefix. Prints the package's file
# list and dependencies.
#
# usage: scripts/check-package.sh BUILD_DIR
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP

failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }

source_dir=$(cached CMAKE_HOME_DIRECTORY)
unit_dir=$(cached DBUPDATE_SYSTEMD_UNIT_DIR)
feed_url=$(cached FEED_URL)
[ -n "$unit_dir" ] || fail "the build folder has no DBUPDATE_SYSTEMD_UNIT_DIR"

# A build with the default feed URL makes no package, and says why.
case $feed_url in
  https://*.invalid/* | https://invalid/*)
    if cpack --config "$build_dir/CPackConfig.cmake" -B "$work/refused" >"$work/refused.log" 2>&1; then
      fail "cpack made a package of a build whose feed URL is $feed_url"
    elif ! tr -s ' \n' '  ' <"$work/refused.log" | grep -qF "dbupdate: the feed URL built into this build is $feed_url, which points nowhere, so no package is made of it. Configure the build with -DFEED_URL=https://<feed API host>/v2/all and build it again."; then
      fail "cpack refused the feed URL $feed_url without saying why:"
      cat "$work/refused.log" >&2
    fi
    ;;
esac

# package NAME SOURCE_DIR: configures and builds SOURCE_DIR in $work/NAME as
# the build folder is configured, with a feed URL of its own, and packages it
# into $work/NAME/out. Returns non-zero after showing the log on failure.
package() {
  # A relative toolchain file is the build folder's or else the source's, as
  # CMake looks for it; one of the source is taken from the source built here.
  toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
  case $toolchain in
    "" | /*) ;;
    *) if [ -f "$build_dir/$toolchain" ]; then toolchain=$build_dir/$toolchain; else toolchain=$source_dir/$toolchain; fi ;;
  esac
  case $toolchain in
    "$source_dir"/*) toolchain=$2${toolchain#"$source_dir"} ;;
  esac
  arm64_dev=$(cached DBUPDATE_ARM64_MARIADB_DEV)
  if ! cmake -S "$2" -B "$work/$1" -DDBUPDATE_BUILD_TESTS=OFF -DFEED_URL=https://feed.test/v2/all \
        -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" \
        ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
        ${arm64_dev:+-DDBUPDATE_ARM64_MARIADB_DEV="$arm64_dev"} >"$work/$1.log" 2>&1 ||
      ! cmake --build "$work/$1" -j"$(nproc)" >>"$work/$1.log" 2>&1 ||
      ! cpack --config "$work/$1/CPackConfig.cmake" -B "$work/$1/out" >>"$work/$1.log" 2>&1; then
    cat "$work/$1.log" >&2
    echo "check-package: building the package in $work/$1 failed" >&2
    return 1
  fi
}

# The first package takes its time stamps from the commit; the second, built
# from a copy of the source without the repository, from SOURCE_DATE_EPOCH.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)}
if [ -z "$epoch" ]; then
  epoch=$(date +%s)
  export SOURCE_DATE_EPOCH="$epoch"
fi
package first "$source_dir" || exit 1
mkdir "$work/source"
(cd "$source_dir" && tar -cf - --exclude=./.git --exclude='./build*' .) | tar -xf - -C "$work/source"
SOURCE_DATE_EPOCH=$epoch package second "$work/source" || exit 1

set -- "$work"/first/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "check-package: expected one .deb in the cpack output, found: $*" >&2
  exit 1
fi
deb=$1
echo "package: $(basename "$deb")"
second=$work/second/out/$(basename "$deb")
if ! cmp -s "$deb" "$second"; then
  fail "two builds of the same source in two folders give different packages:"
  for part in -c -I; do
    dpkg-deb "$part" "$deb" >"$work/first$part"
    dpkg-deb "$part" "$second" >"$work/second$part" 2>&1 || true
    diff -u "$work/first$part" "$work/second$part" >&2 || true
  done
  for deb_file in "$deb" "$second"; do
    dpkg-deb --fsys-tarfile "$deb_file" | tar -xOf - ./usr/bin/dbupdate | md5sum >&2
  done
fi

# Every file, with its mode, owner and time; anything missing or extra is an
# error, and every time is the commit's.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents" | sort >"$work/files"
sort >"$work/expected" <<EOF
-rwxr-xr-x root/root ./usr/bin/dbupdate
-rw-r--r-- root/root .$unit_dir/dbupdate.service
-rw-r--r-- root/root .$unit_dir/dbupdate.timer
-rw-r--r-- root/root ./usr/share/doc/dbupdate/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/dbupdate/copyright
-rw-r--r-- root/root ./usr/share/doc/dbupdate/examples/dbupdate.env.example
-rw-r--r-- root/root ./usr/share/doc/dbupdate/examples/schema.sql
-rw-r--r-- root/root ./usr/share/doc/dbupdate/examples/dbupdate.rules.yml
-rwxr-xr-x root/root ./usr/libexec/dbupdate/check-settings
-rwxr-xr-x root/root ./usr/libexec/dbupdate/report-stop
-rwxr-xr-x root/root ./usr/libexec/dbupdate/write-metrics
-rw-r--r-- root/root ./usr/share/man/man1/dbupdate.1.gz
EOF
if ! diff -u "$work/expected" "$work/files" >"$work/files.diff"; then
  fail "package files differ from the expected list (- expected, + packaged):"
  cat "$work/files.diff" >&2
fi
awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }' "$work/contents" >"$work/bad-dirs"
if [ -s "$work/bad-dirs" ]; then
  fail "directories not root/root 0755:"
  cat "$work/bad-dirs" >&2
fi
commit_time=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M')
TZ=UTC0 dpkg-deb -c "$deb" | awk -v t="$commit_time" '$4 " " $5 != t' >"$work/bad-times"
if [ -s "$work/bad-times" ]; then
  fail "entries not dated at the commit ($commit_time UTC):"
  cat "$work/bad-times" >&2
fi

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dbupdate ] || fail "Package is '$(field Package)', not dbupdate"
[ -n "$(field Version)" ] || fail "no Version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
architecture=$(field Architecture)
depends=$(field Depends)
# Names only, one a line: "libc6 (>= 2.34), libcurl4 (>= 7.16.2)" -> libc6, libcurl4.
echo "$depends" | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//' | sort -u >"$work/depends"
# libcurl's runtime package is libcurl4t64 on Debian 13 and Ubuntu 24.04.
for package in libmariadb3 'libcurl4\(t64\)\{0,1\}' libstdc++6 libc6 zlib1g ca-certificates; do
  grep -qx "$package" "$work/depends" || fail "Depends lacks $package: $depends"
done
# The MariaDB client loads these authentication plugins at run time, so no
# library dependency shows them: the package that ships them must be a
# dependency of its own.
multiarch=$(dpkg-architecture -a "$architecture" -qDEB_HOST_MULTIARCH 2>/dev/null)
for plugin in caching_sha2_password sha256_password; do
  path="/usr/lib/$multiarch/libmariadb3/plugin/$plugin.so"
  owner=$(dpkg-query -S "$path" 2>/dev/null | sed 's/[:,].*//') || true
  if [ -z "$owner" ]; then
    fail "no installed package ships $path"
  elif ! grep -qx "$owner" "$work/depends"; then
    fail "$path comes from $owner, which is not in Depends: $depends"
  fi
done

# The maintainer scripts are the ones of packaging/debian, executable.
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  if ! cmp -s "$work/control/$script" "$source_dir/packaging/debian/$script"; then
    fail "the package's $script is not packaging/debian/$script"
  elif [ "$(stat -c %a "$work/control/$script")" != 755 ]; then
    fail "the package's $script has mode $(stat -c %a "$work/control/$script"), not 755"
  fi
done

# lintian finds no error and no warning (its information tags are shown).
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian rejects the package:"
  grep -v '^running with root privileges' "$work/lintian.log" >&2
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"

file -b "$root/usr/bin/dbupdate" | grep -q ', stripped' || fail "usr/bin/dbupdate is not stripped"

# The service must run the packaged binary, not a path of the build machine.
exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit_dir/dbupdate.service")
[ "$exec_start" = /usr/bin/dbupdate ] || fail "ExecStart is '$exec_start', not /usr/bin/dbupdate"

# systemd-analyze reads the units as the service manager would on a machine
# with the package installed: inside the unpacked package, beside this
# machine's own units (the targets ours refer to), in the folder where this
# release's systemd looks for them. It reports unknown settings as warnings
# and still succeeds, so any output at all is a failure.
system_units=$(systemd-path systemd-system-unit)
(cd "$system_units" && tar -cf - --exclude='./dbupdate.*' .) | tar -xf - -C "$root$unit_dir"
if ! MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" \
    "$unit_dir/dbupdate.service" "$unit_dir/dbupdate.timer" \
    >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
  fail "systemd-analyze verify rejects the units:"
  cat "$work/verify.log" >&2
fi

# The service's helpers are the packaged ones, named by their paths under
# /usr: the settings check first, then after the run the failure line and the
# metrics.
helpers=$(sed -n 's/^\(ExecStartPre\|ExecStopPost\)=[-+]*//p' "$root$unit_dir/dbupdate.service" | paste -sd ' ' -)
expected_helpers="/usr/libexec/dbupdate/check-settings /usr/libexec/dbupdate/report-stop /usr/libexec/dbupdate/write-metrics"
[ "$helpers" = "$expected_helpers" ] || fail "the service's helpers are '$helpers', not '$expected_helpers'"
for helper in $helpers; do
  cmp -s "$root$helper" "$source_dir/packaging/$(basename "$helper")" ||
    fail "the package's $helper is not packaging/$(basename "$helper")"
done

# The manual page must render without a single warning.
if ! gzip -dc "$root/usr/share/man/man1/dbupdate.1.gz" | groff -man -ww -z -Tutf8 >"$work/man.log" 2>&1 ||
    [ -s "$work/man.log" ]; then
  fail "the manual page does not render cleanly:"
  cat "$work/man.log" >&2
fi

# The packaged binary starts, loads the example .env and gets as far as the
# database. The environment wins over the file, so a port on which nothing
# listens makes the connection fail at once; the fatal line then must carry the
# client's error, not the .env error, and the exit status must be 1. The
# password of the file shows nowhere.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/run"
cp "$root/usr/share/doc/dbupdate/examples/dbupdate.env.example" "$work/run/.env"
password=$(sed -n "s/^DB_PASS='\(.*\)'\$/\1/p" "$work/run/.env")
[ -n "$password" ] || fail "the example .env has no DB_PASS='...' line"
status=0
(cd "$work/run" && DB_HOST=127.0.0.1 DB_PORT=$port ${DBUPDATE_EMULATOR:-} "$root/usr/bin/dbupdate") \
  >"$work/run/stdout" 2>"$work/run/stderr" || status=$?
if [ "$status" -ne 1 ] || [ -s "$work/run/stdout" ] ||
    ! grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .' "$work/run/stderr" ||
    grep -q 'Error loading .env file' "$work/run/stderr" ||
    grep -qF -- "$password" "$work/run/stdout" "$work/run/stderr"; then
  fail "the packaged binary, run with the example .env and no server, exited $status with:"
  cat "$work/run/stdout" "$work/run/stderr" >&2
fi

# A source install writes the service for its own prefix, under
# lib/systemd/system there; one under /usr puts the units where the package
# does.
prefix="$work/prefix"
if ! DESTDIR="" cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install failed"
else
  for file in bin/dbupdate share/man/man1/dbupdate.1.gz lib/systemd/system/dbupdate.service \
      lib/systemd/system/dbupdate.timer share/doc/dbupdate/examples/dbupdate.env.example \
      share/doc/dbupdate/examples/schema.sql; do
    [ -f "$prefix/$file" ] || fail "cmake --install gave no $file"
  done
  exec_start=$(sed -n 's/^ExecStart=//p' "$prefix/lib/systemd/system/dbupdate.service")
  [ "$exec_start" = "$prefix/bin/dbupdate" ] ||
    fail "after cmake --install --prefix $prefix, ExecStart is '$exec_start'"
fi
if ! DESTDIR="$work/usr-install" cmake --install "$build_dir" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install --prefix /usr failed"
elif [ ! -f "$work/usr-install$unit_dir/dbupdate.service" ] ||
    [ ! -f "$work/usr-install$unit_dir/dbupdate.timer" ]; then
  fail "cmake --install --prefix /usr put no units in $unit_dir"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "files:"
sed 's/^/  /' "$work/files"
echo "Depends: $depends"
echo "reproducible: two builds in two folders, the second from a copy of the source, give the same package"
