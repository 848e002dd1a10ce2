# Sourced by the scripts: runs a long command with its output kept in a log,
# so that a person sees a short line every 15 s instead of hundreds of lines,
# and the whole log only when the command fails.

# run_quietly LABEL LOG PROGRESS COMMAND [ARG...]
# Runs COMMAND with its output in LOG. Every 15 s prints "LABEL: N s" and what
# PROGRESS (a function given LOG) tells of it. On failure prints LOG and returns
# COMMAND's status.
run_quietly() {
  quiet_label=$1
  quiet_log=$2
  quiet_progress=$3
  shift 3
  "$@" >"$quiet_log" 2>&1 &
  quiet_pid=$!
  quiet_seconds=0
  while kill -0 "$quiet_pid" 2>/dev/null; do
    sleep 1
    quiet_seconds=$((quiet_seconds + 1))
    if [ $((quiet_seconds % 15)) -eq 0 ]; then
      echo "$quiet_label: $quiet_seconds s$($quiet_progress "$quiet_log")"
    fi
  done
  quiet_status=0
  wait "$quiet_pid" || quiet_status=$?
  if [ "$quiet_status" -ne 0 ]; then
    echo "$quiet_label failed (exit status $quiet_status); its output:" >&2
    cat "$quiet_log" >&2
  fi
  return "$quiet_status"
}

no_progress() { :; }

# apt-get prints "Setting up NAME ..." once for each package it has installed.
apt_progress() {
  fetched=$(grep -c '^Get:' "$1" || true)
  set_up=$(grep -c '^Setting up ' "$1" || true)
  echo ", $fetched downloaded, $set_up set up"
}

# "N newly installed" and "Need to get N MB" from apt-get's log.
apt_summary() {
  sed -n 's/^[0-9]* upgraded, \([0-9]* newly installed\).*/\1/p; s/^Need to get \([^ ]* [kMG]*B\).*/\1 downloaded/p; s/^After this operation, \([^ ]* [kMG]*B\) of additional disk space will be used./\1 on disk/p' "$1" |
    paste -sd, - | sed 's/,/, /g'
}

# The build tools print "[ 42%]" as they go.
build_progress() {
  percent=$(grep -o '^\[ *[0-9]*%\]' "$1" | tail -1 | tr -d '[] ')
  [ -n "$percent" ] && echo ", $percent built"
  return 0
}
