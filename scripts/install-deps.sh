#!/bin/sh
# Installs the Debian packages that one or more purposes need, and only those
# that are missing, so that a second run costs nothing. Says in one line what
# it installs and why, keeps apt's output in a log that it shows only on
# failure, and prints a line at least every 15 s while apt works.
#
# usage: scripts/install-deps.sh [--list] PURPOSE...
#   --list   print the packages that the purposes need, one a line, and install nothing
#   build    compile the tool: compiler, CMake, client libraries and headers
#   package  build and check the Debian package (with build)
#   demo     run scripts/demo.sh: a throwaway MariaDB and a local TLS feed (with build)
#   test     the native test suite, its package check included (with build, package)
#   bench    bench/run.sh (with build, demo)
#   fuzz     the libFuzzer targets: clang 19 and its runtime (with build)
#   roots    make throwaway roots of a release (scripts/test-arm64.sh), with
#            the Debian archive's keyring, which Ubuntu ships too
# The arm64 cross build installs its own packages inside such a root.
#
# The names exist on Debian 12, Debian 13 and Ubuntu 24.04 (there in
# universe and noble-updates); only -dev packages name libraries, so no
# runtime name that differs between them (libcurl4, libcurl4t64) appears.
set -eu
. "$(dirname "$0")/progress.sh"
. "$(dirname "$0")/apt.sh"

list=no
if [ "${1:-}" = --list ]; then
  list=yes
  shift
fi
if [ $# -eq 0 ]; then
  sed -n 's/^# \{0,1\}//; /^usage:/,/^The arm64/p' "$0" >&2
  exit 2
fi

build="g++ make cmake pkg-config libmariadb-dev libcurl4-openssl-dev zlib1g-dev"
# The tool decodes the feed itself; the tests' fixtures, the fuzz targets'
# reference parser and the benchmarks read JSON with this library.
json="nlohmann-json3-dev"
# dpkg-shlibdeps and dpkg-architecture name the dependencies and the
# architecture; systemd-analyze, groff and man check the units and the manual;
# python3 finds the package check a free port.
package="dpkg-dev file systemd groff-base man-db lintian python3"
servers="mariadb-server-core mariadb-client-core python3 python3-cryptography python3-hypercorn openssl ca-certificates"
# promtool checks and tries the example alert rules. The package holds the
# Prometheus server too, which its installation enables and starts on a booted
# machine. mariadb-server ships the server's ed25519 and parsec plugins and the
# rsync state transfer of a Galera node; galera-4 is the cluster's library.
test="libgtest-dev libgmock-dev $json prometheus mariadb-server galera-4 rsync"
# Debian 12's clang 14 cannot compile the std::expected of g++ 12's library.
fuzz="clang-19 libclang-rt-19-dev $json"
bench="libbenchmark-dev $json"
roots="mmdebstrap debian-archive-keyring"

packages=""
reasons=""
for purpose in "$@"; do
  case $purpose in
    build) packages="$packages $build" why="compiling the tool" ;;
    package) packages="$packages $build $package" why="building and checking the Debian package" ;;
    demo) packages="$packages $build $servers" why="the demo's throwaway MariaDB and local feed" ;;
    test) packages="$packages $build $package $servers $test" why="the tests and their servers" ;;
    bench) packages="$packages $build $servers $bench" why="the benchmarks" ;;
    fuzz) packages="$packages $build $fuzz" why="the fuzz targets" ;;
    roots) packages="$packages $roots" why="making throwaway roots" ;;
    *)
      echo "install-deps: unknown purpose '$purpose' (build, package, demo, test, bench, fuzz, roots)" >&2
      exit 2
      ;;
  esac
  reasons="${reasons:+$reasons, }$purpose ($why)"
done

if [ "$list" = yes ]; then
  printf '%s\n' $packages | awk '!seen[$0]++'
  exit 0
fi

missing=$(missing_packages $packages)
[ -z "$missing" ] && exit 0

if ! apt_privilege; then
  echo "install-deps: $reasons needs packages that are not installed, and this user is neither root nor has sudo." >&2
  echo "install-deps: as root, run:  apt-get install --no-install-recommends$missing" >&2
  echo "install-deps: or, as root:   $0 $*" >&2
  exit 1
fi

echo "install-deps: installing, for $reasons, $(echo $missing | wc -w) packages and what they need:$missing"
apt_install install-deps $missing
