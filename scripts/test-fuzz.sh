#!/bin/sh
# Builds the libFuzzer targets under fuzz/ with clang in build-fuzz and runs
# each for a fixed time, starting from its seed corpus in fuzz/corpus/. Fails
# on any crash, sanitizer report, leak or hang; an input that failed is kept in
# build-fuzz/findings/. Prints each target's executions.
#
# usage: scripts/test-fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -eu
cd "$(dirname "$0")/.."
. scripts/progress.sh

seconds=${1:-30}
targets="environment_parser connection_string domain_list_decoder gzip_decoder"
build=build-fuzz
mkdir -p "$build"
run_quietly "fuzz: configure" "$build/configure.log" no_progress \
  cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-19
run_quietly "fuzz: build" "$build/build.log" build_progress cmake --build "$build" -j"$(nproc)"

findings="$build/findings"
rm -rf "$findings" "$build/runs"
mkdir -p "$findings"

# Runs one target in the background; its log goes to runs/TARGET.log. New
# inputs go to a corpus of this run, so fuzz/corpus/ holds only the seeds.
start() {
  target=$1
  mkdir -p "$build/runs/$target"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks=1 -error_exitcode=77 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$build/runs/$target" "fuzz/corpus/$target" \
    >"$build/runs/$target.log" 2>&1 &
  echo $! >"$build/runs/$target.pid"
  echo "fuzz: $target started, for $seconds s"
}

# Targets that outnumber the cores would share them and each find less, so
# they run in turns of as many as there are cores.
parallel=$(nproc)
running=""
stop_running() {
  for target in $running; do kill "$(cat "$build/runs/$target.pid")" 2>/dev/null || true; done
}
trap 'stop_running; exit 143' TERM INT HUP
failed=0
finish() {
  # A line every 15 s while the turn runs, so that a long turn is not silent.
  waited=0
  for target in $running; do
    while kill -0 "$(cat "$build/runs/$target.pid")" 2>/dev/null; do
      sleep 1
      waited=$((waited + 1))
      if [ $((waited % 15)) -eq 0 ]; then echo "fuzz: $waited s of $seconds s:$running"; fi
    done
  done
  for target in $running; do
    if ! wait "$(cat "$build/runs/$target.pid")"; then
      echo "fuzz: $target failed:" >&2
      tail -60 "$build/runs/$target.log" >&2
      failed=1
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/runs/$target.log")
    echo "fuzz: $target: ${executions:-?} executions in $seconds s"
  done
  running=""
}
count=0
for target in $targets; do
  start "$target"
  running="$running $target"
  count=$((count + 1))
  if [ "$count" -ge "$parallel" ]; then
    finish
    count=0
  fi
done
finish

if [ "$failed" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz: failing inputs are in $findings:" >&2
  ls "$findings" >&2
  exit 1
fi
