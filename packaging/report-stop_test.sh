#!/bin/sh
# Checks packaging/report-stop on a table of the service manager's results:
# a run ended by the service manager or a signal gets its one line at priority
# err; one that dbupdate or check-settings has told of already gets none.
#
# usage: packaging/report-stop_test.sh packaging/report-stop
set -eu
report=$1
failures=0
# SERVICE_RESULT EXIT_CODE EXIT_STATUS|the line on standard error
while IFS='|' read -r account expected; do
  [ -n "$account" ] || continue
  set -- $account
  out=$(env SERVICE_RESULT="$1" EXIT_CODE="$2" EXIT_STATUS="$3" "$report" 2>&1) || {
    echo "report-stop_test: $account: exit status not 0" >&2
    failures=$((failures + 1))
  }
  if [ "$out" != "$expected" ]; then
    echo "report-stop_test: $account: printed '$out', not '$expected'" >&2
    failures=$((failures + 1))
  fi
done <<'EOF2'
success exited 0|
exit-code exited 1|
timeout killed TERM|<3>The run of dbupdate failed: it ran longer than TimeoutStartSec= allows and was stopped with signal TERM
timeout killed KILL|<3>The run of dbupdate failed: it ran longer than TimeoutStartSec= allows and was stopped with signal KILL
signal killed KILL|<3>The run of dbupdate failed: it was ended by signal KILL
core-dump dumped ABRT|<3>The run of dbupdate failed: it was ended by signal ABRT
oom-kill killed KILL|<3>The run of dbupdate failed: it ran out of the memory that MemoryMax= allows
EOF2
[ "$failures" -eq 0 ] || exit 1
echo "report-stop_test: every case passed"
