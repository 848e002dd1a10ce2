#!/bin/sh
# Checks run_quietly of progress.sh: a command that succeeds shows nothing of
# its output, which stays in the log; one that fails shows its whole output and
# passes its exit status on.
set -eu
. "$(dirname "$0")/progress.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-progress.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "progress_test: $*" >&2
  exit 1
}

status=0
run_quietly "quiet" "$work/ok.log" no_progress sh -c 'echo first line; echo second line >&2' \
  >"$work/ok.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "a command that succeeded gave status $status"
[ ! -s "$work/ok.out" ] || fail "a command that succeeded showed: $(cat "$work/ok.out")"
[ "$(cat "$work/ok.log")" = "first line
second line" ] || fail "the log of a command that succeeded holds: $(cat "$work/ok.log")"

status=0
run_quietly "loud" "$work/failed.log" no_progress sh -c 'echo what went wrong; exit 3' \
  >"$work/failed.out" 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "a command that exited 3 gave status $status"
[ "$(cat "$work/failed.out")" = "loud failed (exit status 3); its output:
what went wrong" ] || fail "a command that failed showed: $(cat "$work/failed.out")"

echo "progress_test: quiet on success, the whole output on failure"
