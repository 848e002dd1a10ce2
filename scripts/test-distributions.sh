#!/bin/sh
# Tries the project as a new user would on each release given (default: the
# current Debian stable and Ubuntu long-term releases): bootstraps a minimal
# root of it, copies this checkout in, installs the dependencies with the
# project's own script, builds, runs every native test (servers included),
# builds the Debian package and checks it, then boots the root and takes the
# package through its life there (scripts/test-package-lifecycle.sh), and
# removes the root. Releases run one after the other; the step fails if any
# of them fails. Prints a progress line at least every 10 s, a summary table
# and each release's figures at the end, and the log tail of whatever failed.
# Runs as root, through sudo when started by anyone else.
#
# usage: scripts/test-distributions.sh [RELEASE...]    (trixie, noble, bookworm)
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=DEBIAN_MIRROR,UBUNTU_MIRROR,TMPDIR "$0" "$@"
cd "$(dirname "$0")/.."
checkout=$(pwd)
. "$checkout/scripts/bootstrap-root.sh"

[ $# -gt 0 ] || set -- trixie noble
for release in "$@"; do
  release_vendor "$release" >/dev/null || { echo "unknown release: $release" >&2; exit 2; }
done
require_root_tools

work=$(mktemp -d "${TMPDIR:-/var/tmp}/dbupdate-distributions.XXXXXX")
# A root that stayed mounted stays, and so does the folder that holds it.
trap 'if cleanup_roots; then rm -rf --one-file-system "$work"; else exit 1; fi' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The steps inside a root, as one shell script: what a developer types on a
# fresh machine of that release. The build uses every core the step may use;
# most server-backed tests wait on their servers, not on a core.
cat >"$work/inside.sh" <<'EOF'
set -eu
cd /root/dbupdate
phase=$1
case $phase in
  dependencies)
    scripts/install-deps.sh build test package
    ;;
  build)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    cmake --build build -j"$(nproc)"
    ;;
  tests)
    # The package check is a test too; it runs as the next phase, where its
    # report (the package's dependencies) is shown.
    jobs=$(nproc)
    ctest --test-dir build --output-on-failure -j"$((jobs < 4 ? 4 : jobs))" -E '^package$'
    ;;
  package)
    scripts/check-package.sh build
    ;;
  versions)
    echo "compiler: $(g++ --version | head -n 1)"
    dpkg-query -W -f='${Package} ${Version}\n' libmariadb-dev libcurl4-openssl-dev \
      nlohmann-json3-dev libssl-dev zlib1g-dev libgtest-dev cmake systemd \
      mariadb-server-core mariadb-client-core python3 2>/dev/null || true
    ;;
esac
EOF

run_release() {
  release=$1
  root="$work/$release"
  started=$(date +%s)
  echo "== $release: start ($(release_vendor "$release"))"
  failed_phases=""
  for phase in bootstrap dependencies build tests package lifecycle; do
    phase_started=$(date +%s)
    case $phase in
      bootstrap) set -- bootstrap_root "$release" "$root" ;;
      lifecycle) set -- "$checkout/scripts/test-package-lifecycle.sh" --root "$root" "$release" ;;
      *) set -- run_in_root "$root" /bin/sh /root/dbupdate.inside.sh "$phase" ;;
    esac
    phase_log="$work/$release.$phase.log"
    if run_phase "$release: $phase" "$phase_log" "$@"; then
      echo "== $release: $phase done in $(($(date +%s) - phase_started)) s"
    else
      echo "== $release: $phase FAILED after $(($(date +%s) - phase_started)) s"
      failed_phases="$failed_phases $phase"
      # The lifecycle's checks are shown below, each with its result.
      [ "$phase" = lifecycle ] || tail -n 60 "$phase_log" | sed "s/^/  $release| /"
      # The package is built, checked and tried whatever the tests say;
      # nothing goes on without a root, its dependencies or a build.
      case $phase in bootstrap | dependencies | build) break ;; esac
    fi
    if [ "$phase" = lifecycle ]; then
      grep -E '^(== |   (ok|FAILED): )' "$phase_log" | sed "s/^/  $release| /"
    fi
    # Callers test this function's status, which turns "set -e" off in it.
    if [ "$phase" = bootstrap ] && { ! copy_checkout "$checkout" "$root/root/dbupdate" ||
        ! cp "$work/inside.sh" "$root/root/dbupdate.inside.sh"; }; then
      echo "== $release: copying the checkout into the root FAILED"
      failed_phases="$failed_phases copy"
      break
    fi
  done
  if [ -f "$root/root/dbupdate.inside.sh" ]; then
    run_in_root "$root" /bin/sh /root/dbupdate.inside.sh versions >"$work/$release.versions" 2>/dev/null || true
  fi
  seconds=$(($(date +%s) - started))
  if [ -n "$failed_phases" ]; then
    result="FAILED at$failed_phases"
  else
    result=passed
  fi
  echo "== $release: $result, $seconds s"
  # The summary's figures, taken from the logs before the root goes.
  tests=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' \
    "$work/$release.tests.log" 2>/dev/null | tail -n 1)
  [ -z "$tests" ] || tests=$(echo "$tests" | { read -r failed run; echo "$run run, $((run - failed)) passed"; })
  depends=$(sed -n 's/^Depends: //p' "$work/$release.package.log" 2>/dev/null | tail -n 1)
  compiler=$(sed -n 's/^compiler: //p' "$work/$release.versions" 2>/dev/null)
  lifecycle_ok=$(grep -c '^   ok: ' "$work/$release.lifecycle.log" 2>/dev/null || true)
  lifecycle_failed=$(grep -c '^   FAILED: ' "$work/$release.lifecycle.log" 2>/dev/null || true)
  printf '%-8s %-28s %5s s  %s\n' "$release" "$result" "$seconds" "${tests:-none run}" >"$work/$release.row"
  {
    echo "$release: $result, $seconds s"
    echo "  compiler: ${compiler:-?}"
    echo "  tests: ${tests:-none run}"
    echo "  Depends: ${depends:-none built}"
    echo "  package lifecycle: ${lifecycle_ok:-0} checks passed, ${lifecycle_failed:-0} failed"
    grep -v '^compiler: ' "$work/$release.versions" 2>/dev/null | sed 's/^/  /'
  } >"$work/$release.summary"
  remove_root "$root" || return 1
  [ "$result" = passed ]
}

status=0
for release in "$@"; do
  run_release "$release" || status=1
done

echo "== summary"
printf '%-8s %-28s %7s  %s\n' release result time tests
for release in "$@"; do
  cat "$work/$release.row"
done
for release in "$@"; do
  cat "$work/$release.summary"
done
exit "$status"
