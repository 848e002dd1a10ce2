#!/bin/sh
# Checks packaging/check-settings on a table of settings files: each broken
# kind fails with its one line, at priority err, naming the file; a good file
# or a link to one passes without a word.
#
# usage: packaging/check-settings_test.sh packaging/check-settings
set -eu
check=$1
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
failures=0
advice=": install it from /usr/share/doc/dbupdate/examples/dbupdate.env.example (man dbupdate)"

printf 'DB_USER=dbupdate\n' >"$work/good"
: >"$work/empty"
mkdir "$work/directory"
ln -s "$work/good" "$work/good-link"
ln -s "$work/nowhere" "$work/dangling"
printf 'DB_USER=dbupdate\n' >"$work/unreadable"
chmod 000 "$work/unreadable"

# FILE, then the line it gives on standard error (none: it passes).
while read -r name expected; do
  [ -n "$name" ] || continue
  # Root reads a file of mode 000 all the same.
  [ "$name" = unreadable ] && [ "$(id -u)" -eq 0 ] && continue
  status=0
  "$check" "$work/$name" >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ -n "$expected" ]; then
    want="<3>$work/$name $expected$advice"
    [ "$status" -eq 1 ] || { echo "check-settings_test: $name: exit status $status, not 1" >&2; failures=$((failures + 1)); }
  else
    want=""
    [ "$status" -eq 0 ] || { echo "check-settings_test: $name: exit status $status, not 0" >&2; failures=$((failures + 1)); }
  fi
  if [ "$(cat "$work/stderr")" != "$want" ] || [ -s "$work/stdout" ]; then
    echo "check-settings_test: $name: printed '$(cat "$work/stdout" "$work/stderr")', not '$want'" >&2
    failures=$((failures + 1))
  fi
done <<EOF2
good
good-link
missing is missing
dangling is a link to nothing
directory is not a regular file
empty is empty
unreadable cannot be read
EOF2

[ "$failures" -eq 0 ] || exit 1
echo "check-settings_test: every case passed"
