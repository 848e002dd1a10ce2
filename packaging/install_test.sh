#!/bin/sh
# Checks what "cmake --install" of a build folder gives: the same files under
# any prefix, the service naming the binary of that prefix; under /usr the
# units in this release's unit folder, where the Debian package takes them.
#
# usage: packaging/install_test.sh BUILD_DIR UNIT_DIR
set -eu
build_dir=$1 unit_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "install_test: $*" >&2
  failures=$((failures + 1))
}

# prefix | the folder of the units
for install_case in "$work/prefix|$work/prefix/lib/systemd/system" "/usr|$unit_dir"; do
  prefix=${install_case%%|*} units=${install_case#*|}
  destdir="$work/destdir"
  rm -rf "$destdir"
  if ! DESTDIR=$destdir cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install --prefix $prefix failed"
    continue
  fi
  (cd "$destdir" && find . -type f | sed 's|^\.||' | sort) >"$work/files"
  sort >"$work/expected" <<FILES
$prefix/bin/dbupdate
$prefix/share/doc/dbupdate/examples/dbupdate.env.example
$prefix/share/doc/dbupdate/examples/schema.sql
$prefix/share/doc/dbupdate/examples/dbupdate.rules.yml
$prefix/libexec/dbupdate/check-settings
$prefix/libexec/dbupdate/report-stop
$prefix/libexec/dbupdate/write-metrics
$prefix/share/man/man1/dbupdate.1.gz
$units/dbupdate.service
$units/dbupdate.timer
FILES
  if ! diff -u "$work/expected" "$work/files" >"$work/diff"; then
    fail "cmake --install --prefix $prefix gives other files (- expected, + installed):"
    cat "$work/diff" >&2
  fi
  exec_start=$(sed -n 's/^ExecStart=//p' "$destdir$units/dbupdate.service" 2>/dev/null || true)
  [ "$exec_start" = "$prefix/bin/dbupdate" ] ||
    fail "after cmake --install --prefix $prefix, ExecStart is '$exec_start', not $prefix/bin/dbupdate"
  # The settings check first, then after the run the failure line and the
  # metrics: the helpers of the same prefix.
  helpers=$(sed -n 's/^\(ExecStartPre\|ExecStopPost\)=[-+]*//p' "$destdir$units/dbupdate.service" 2>/dev/null | paste -sd ' ' -)
  expected_helpers="$prefix/libexec/dbupdate/check-settings $prefix/libexec/dbupdate/report-stop $prefix/libexec/dbupdate/write-metrics"
  [ "$helpers" = "$expected_helpers" ] ||
    fail "after cmake --install --prefix $prefix, the service's helpers are '$helpers', not '$expected_helpers'"
done

[ "$failures" -eq 0 ] || exit 1
echo "install_test: the same files under each prefix, the service naming that prefix's binary and helpers"
