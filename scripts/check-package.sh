#!/bin/sh
# Builds the Debian package from a built build folder and checks it as an
# operator would receive it: the files and their modes, the dependencies, the
# systemd units as systemd reads them, the manual page, and the binary itself
# starting from the example .env. Then checks that a source install into a
# prefix of its own gets the same files, with the service naming that prefix.
# Prints the package's file list and dependencies.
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

if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
fi
set -- "$work"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "check-package: expected one .deb in the cpack output, found: $*" >&2
  exit 1
fi
deb=$1
echo "package: $(basename "$deb")"

# Every file, with its mode and owner; anything missing or extra is an error.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents" | sort >"$work/files"
sort >"$work/expected" <<'EOF'
-rwxr-xr-x root/root ./usr/bin/dbupdate
-rw-r--r-- root/root ./usr/lib/systemd/system/dbupdate.service
-rw-r--r-- root/root ./usr/lib/systemd/system/dbupdate.timer
-rw-r--r-- root/root ./usr/share/doc/dbupdate/examples/dbupdate.env.example
-rw-r--r-- root/root ./usr/share/doc/dbupdate/examples/schema.sql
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

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dbupdate ] || fail "Package is '$(field Package)', not dbupdate"
[ -n "$(field Version)" ] || fail "no Version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
architecture=$(field Architecture)
depends=$(field Depends)
# Names only, one a line: "libc6 (>= 2.34), libcurl4 (>= 7.16.2)" -> libc6, libcurl4.
echo "$depends" | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//' | sort -u >"$work/depends"
for package in libmariadb3 libcurl4 libstdc++6 libc6 ca-certificates; do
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

root="$work/root"
dpkg-deb -x "$deb" "$root"

file -b "$root/usr/bin/dbupdate" | grep -q ', stripped' || fail "usr/bin/dbupdate is not stripped"

# The service must run the packaged binary, not a path of the build machine.
exec_start=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/dbupdate.service")
[ "$exec_start" = /usr/bin/dbupdate ] || fail "ExecStart is '$exec_start', not /usr/bin/dbupdate"

# systemd-analyze reads the units as the service manager would on a machine
# with the package installed: inside the unpacked package, beside this
# machine's own units (the targets ours refer to). It reports unknown settings
# as warnings and still succeeds, so any output at all is a failure.
system_units=$(systemd-path systemd-system-unit)
mkdir -p "$root/lib/systemd"
cp -R "$system_units" "$root/lib/systemd/system"
rm -f "$root"/lib/systemd/system/dbupdate.*
if ! MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" \
    /usr/lib/systemd/system/dbupdate.service /usr/lib/systemd/system/dbupdate.timer \
    >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
  fail "systemd-analyze verify rejects the units:"
  cat "$work/verify.log" >&2
fi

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

# A source install writes the service for its own prefix.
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

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "files:"
sed 's/^/  /' "$work/files"
echo "Depends: $depends"
