#!/bin/sh
# The test command: builds the project and runs every test, step by step. Each
# step installs the packages it needs as it starts (scripts/install-deps.sh),
# says what it does and about how long it takes on 2 cores, and ends with its
# result and time; a table of all of them ends the run. A failed step does not
# stop the later ones; the exit status is 1 if any failed.
#
# usage: scripts/test.sh [STEP...]   (default: every step, in the order below)
set -eu
cd "$(dirname "$0")/.."
. scripts/progress.sh

native() {
  scripts/install-deps.sh build test
  jobs=$(nproc)
  mkdir -p build
  run_quietly "native: configure" build/configure.log no_progress \
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  run_quietly "native: build" build/build.log build_progress cmake --build build -j"$jobs"
  # Most server-backed tests wait on their servers, not on a core.
  ctest --test-dir build --output-on-failure -j"$((jobs < 4 ? 4 : jobs))"
}

sanitizers() {
  scripts/install-deps.sh build test
  scripts/test-sanitizers.sh
}

fuzz() {
  scripts/install-deps.sh fuzz
  scripts/test-fuzz.sh
}

arm64() {
  scripts/test-arm64.sh
}

# Once the native step has passed, every test has run on this machine's
# release: its package is then built without them.
releases() {
  case $results in
    *"native passed "*) scripts/test-distributions.sh --tested-here ;;
    *) scripts/test-distributions.sh ;;
  esac
}

steps_given=" $* "
results=""
any_failed=0
# step NAME WHAT ABOUT COMMAND [ARG...]: runs COMMAND as the step NAME, unless
# steps were named on the command line and NAME is not one of them.
step() {
  name=$1
  what=$2
  about=$3
  shift 3
  if [ "$steps_given" != "  " ] && [ "${steps_given#* "$name" }" = "$steps_given" ]; then
    return 0
  fi
  echo "== $name: $what (about $about on 2 cores)"
  started=$(date +%s)
  # The step runs in a subshell of its own under "set -e": the first command
  # that fails ends the step, not the test command.
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    result=passed
  else
    result=failed
    any_failed=1
  fi
  seconds=$(($(date +%s) - started))
  echo "== $name: $result in $seconds s"
  results="$results$name $result $seconds
"
}

summary() {
  echo "== summary"
  printf '%-12s %-7s %6s\n' step result time
  total=0
  while read -r name result seconds; do
    [ -n "$name" ] || continue
    printf '%-12s %-7s %4s s\n' "$name" "$result" "$seconds"
    total=$((total + seconds))
  done <<EOF
$results
EOF
  printf '%-12s %-7s %4s s\n' total "$([ "$any_failed" -eq 0 ] && echo passed || echo failed)" "$total"
  exit "$any_failed"
}

# The steps are the lines below that start with "step".
steps_known=$(sed -n 's/^step \([^ ]*\) .*/\1/p' scripts/test.sh | paste -sd ' ' -)
for name in $steps_given; do
  case " $steps_known " in
    *" $name "*) ;;
    *) echo "test: no step '$name'; the steps are: $steps_known" >&2; exit 2 ;;
  esac
done

# One line a step, in the order they run; the summary comes last.
step native "native build and every test" "3 min" native
step sanitizers "the same tests under AddressSanitizer and UBSan" "3 min" sanitizers
step fuzz "the fuzz targets, 30 s each" "1.5 min" fuzz
step arm64 "arm64 cross build, every test under qemu, in a throwaway root" "4 min" arm64
step installs "failed installations leave dpkg sound, in a throwaway root" "1 min" scripts/test-install-failures.sh
step releases "the Debian package built and tested by Debian's tools (dpkg-buildpackage, lintian, piuparts, autopkgtest) in clean roots of Debian 12, Debian 13 and Ubuntu 24.04, and its arm64 cross build on Debian 13" "12 min" releases
summary
