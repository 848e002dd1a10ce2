#!/bin/sh
# Checks packaging/write-metrics without a booted system: systemctl,
# journalctl and the clock are stand-ins on PATH that answer for one run, and
# each case of the table is one run after the one before it, in one textfile
# folder, so that what a run keeps from the last good one shows.
#
# usage: packaging/write-metrics_test.sh packaging/write-metrics
set -eu
writer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "write-metrics_test: $*" >&2
  failures=$((failures + 1))
}

# The stand-ins. The journal answers only a query for this run's invocation
# and unit, and logs its calls, so that the test sees the sync come first.
mkdir "$work/bin"
cat >"$work/bin/systemctl" <<'EOF'
#!/bin/sh
[ "$*" = "show --timestamp=us+utc -P InactiveExitTimestamp dbupdate.service" ] || { echo "systemctl $*" >&2; exit 1; }
echo "$FAKE_BEGAN"
EOF
cat >"$work/bin/journalctl" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE_JOURNAL_CALLS"
[ "$*" = --sync ] && exit 0
case " $* " in
  *" _SYSTEMD_INVOCATION_ID=$FAKE_INVOCATION _SYSTEMD_UNIT=dbupdate.service "*) printf '%s' "$FAKE_REPORT" ;;
esac
EOF
cat >"$work/bin/date" <<'EOF'
#!/bin/sh
[ "$*" = +%s.%N ] && { echo "$FAKE_NOW"; exit 0; }
exec /bin/date "$@"
EOF
chmod +x "$work/bin/"*

good_report='Number of rows affected: 5
Number of rows affected: 0
Number of rows affected: 1
Number of rows affected: 1
Status code:  200
Total number of rows affected: 3
'
# The whole file of a good run, as the node exporter reads it.
cat >"$work/first.expected" <<'EOF'
# HELP dbupdate_last_run_timestamp_seconds When the last run of dbupdate ended, in seconds since the epoch.
# TYPE dbupdate_last_run_timestamp_seconds gauge
dbupdate_last_run_timestamp_seconds 1767225602.250000000
# HELP dbupdate_last_run_success 1 if the last run of dbupdate succeeded, 0 if it failed.
# TYPE dbupdate_last_run_success gauge
dbupdate_last_run_success 1
# HELP dbupdate_last_run_duration_seconds How long the last run of dbupdate took, its settings check included.
# TYPE dbupdate_last_run_duration_seconds gauge
dbupdate_last_run_duration_seconds 2.250000
# HELP dbupdate_feed_status_code The HTTP status code of the feed in the last run, 0 if the run ended before the feed answered.
# TYPE dbupdate_feed_status_code gauge
dbupdate_feed_status_code 200
# HELP dbupdate_last_success_timestamp_seconds When the last successful run of dbupdate ended, 0 if none has.
# TYPE dbupdate_last_success_timestamp_seconds gauge
dbupdate_last_success_timestamp_seconds 1767225602.250000000
# HELP dbupdate_domains_inserted The domains that the last successful run of dbupdate inserted.
# TYPE dbupdate_domains_inserted gauge
dbupdate_domains_inserted 3
EOF

dir=$work/textfiles
mkdir "$dir"
# One run: NAME RESULT EXIT_CODE EXIT_STATUS BEGAN NOW REPORT, then the value
# lines the file must hold afterwards, in its order (run, success, duration,
# status, last success, domains).
run() {
  name=$1
  : >"$work/calls"
  if ! env PATH="$work/bin:$PATH" SERVICE_RESULT="$2" EXIT_CODE="$3" EXIT_STATUS="$4" INVOCATION_ID=0123abcd \
      FAKE_INVOCATION=0123abcd FAKE_BEGAN="$5" FAKE_NOW="$6" FAKE_REPORT="$7" FAKE_JOURNAL_CALLS="$work/calls" \
      "$writer" "$dir" >"$work/out" 2>&1; then
    fail "$name: write-metrics failed: $(cat "$work/out")"
    return
  fi
  [ -s "$work/out" ] && fail "$name: write-metrics printed: $(cat "$work/out")"
  [ "$(head -n 1 "$work/calls")" = --sync ] || fail "$name: the journal was read before its streams were synced"
  shift 7
  printf '%s\n' "$@" >"$work/expected"
  grep -v '^#' "$dir/dbupdate.prom" >"$work/values"
  if ! diff -u "$work/expected" "$work/values" >"$work/diff"; then
    fail "$name: the file's values differ (- expected, + written):"
    cat "$work/diff" >&2
  fi
  [ "$(stat -c %a "$dir/dbupdate.prom")" = 644 ] || fail "$name: the file's mode is $(stat -c %a "$dir/dbupdate.prom"), not 644"
  left=$(find "$dir" -mindepth 1 ! -name dbupdate.prom)
  [ -z "$left" ] && return
  fail "$name: left in the folder: $left"
}

# Before any good run, a failed one says so and has nothing to keep.
run "a failed first run" exit-code exited 1 "Thu 2026-01-01 00:00:00.000000 UTC" 1767225600.500000000 \
  "2026/01/01 00:00:00 Error 1045 (28000): Access denied" \
  "dbupdate_last_run_timestamp_seconds 1767225600.500000000" "dbupdate_last_run_success 0" \
  "dbupdate_last_run_duration_seconds 0.500000" "dbupdate_feed_status_code 0" \
  "dbupdate_last_success_timestamp_seconds 0" "dbupdate_domains_inserted 0"
run "a good run" success exited 0 "Thu 2026-01-01 00:00:00.000000 UTC" 1767225602.250000000 "$good_report" \
  "dbupdate_last_run_timestamp_seconds 1767225602.250000000" "dbupdate_last_run_success 1" \
  "dbupdate_last_run_duration_seconds 2.250000" "dbupdate_feed_status_code 200" \
  "dbupdate_last_success_timestamp_seconds 1767225602.250000000" "dbupdate_domains_inserted 3"
diff -u "$work/first.expected" "$dir/dbupdate.prom" >&2 || fail "the file of a good run is not the expected one"
run "a run ended by its timeout" timeout killed TERM "Thu 2026-01-01 06:00:00.000000 UTC" 1767250800.000000000 \
  "$(printf 'Number of rows affected: 3\nNumber of rows affected: 0\nNumber of rows affected: 1\nNumber of rows affected: 1\nStatus code:  200\n')" \
  "dbupdate_last_run_timestamp_seconds 1767250800.000000000" "dbupdate_last_run_success 0" \
  "dbupdate_last_run_duration_seconds 3600.000000" "dbupdate_feed_status_code 200" \
  "dbupdate_last_success_timestamp_seconds 1767225602.250000000" "dbupdate_domains_inserted 3"
run "a run whose feed answered 503 and failed" exit-code exited 1 "Thu 2026-01-01 12:00:00.000000 UTC" 1767268801.000000000 \
  "$(printf 'Status code:  503\n2026/01/01 12:00:01 the feed'"'"'s body holds no JSON value\n')" \
  "dbupdate_last_run_timestamp_seconds 1767268801.000000000" "dbupdate_last_run_success 0" \
  "dbupdate_last_run_duration_seconds 1.000000" "dbupdate_feed_status_code 503" \
  "dbupdate_last_success_timestamp_seconds 1767225602.250000000" "dbupdate_domains_inserted 3"
# A feed that answers [] is a good run with no domain: the count drops to 0.
run "a good run of an empty feed" success exited 0 "Thu 2026-01-01 18:00:00.000000 UTC" 1767290401.000000000 \
  "$(printf 'Number of rows affected: 5\nNumber of rows affected: 0\nNumber of rows affected: 1\nNumber of rows affected: 1\nStatus code:  200\nTotal number of rows affected: 0\n')" \
  "dbupdate_last_run_timestamp_seconds 1767290401.000000000" "dbupdate_last_run_success 1" \
  "dbupdate_last_run_duration_seconds 1.000000" "dbupdate_feed_status_code 200" \
  "dbupdate_last_success_timestamp_seconds 1767290401.000000000" "dbupdate_domains_inserted 0"
# A run that exited 0 but that the service manager counts as failed (a hook
# that failed, say) is a failed run.
run "a run with status 0 and a failed result" exit-code exited 0 "Thu 2026-01-02 00:00:00.000000 UTC" 1767312001.000000000 \
  "$good_report" \
  "dbupdate_last_run_timestamp_seconds 1767312001.000000000" "dbupdate_last_run_success 0" \
  "dbupdate_last_run_duration_seconds 1.000000" "dbupdate_feed_status_code 200" \
  "dbupdate_last_success_timestamp_seconds 1767290401.000000000" "dbupdate_domains_inserted 0"

# Without the folder, nothing is written and nothing is asked.
: >"$work/calls"
if ! env PATH="$work/bin:$PATH" SERVICE_RESULT=success EXIT_CODE=exited EXIT_STATUS=0 INVOCATION_ID=0123abcd \
    FAKE_JOURNAL_CALLS="$work/calls" "$writer" "$work/absent" >"$work/out" 2>&1; then
  fail "without the folder: write-metrics failed: $(cat "$work/out")"
fi
[ -e "$work/absent" ] && fail "without the folder: write-metrics made $work/absent"
[ -s "$work/calls" ] && fail "without the folder: write-metrics read the journal"

[ "$failures" -eq 0 ] || exit 1
echo "write-metrics_test: every case passed"
