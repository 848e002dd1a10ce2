#!/bin/bash
# Checks what each purpose of install-deps.sh installs, through --list: every
# purpose brings what it needs and nothing of the others (the demo no
# compiler for fuzzing, no benchmark or test library), no purpose names a
# runtime library whose name differs between the supported releases, and an
# unknown purpose is refused.
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/install-deps.sh"
failures=0
fail() {
  echo "install-deps_test: $*" >&2
  failures=$((failures + 1))
}

# purpose | packages it must list | packages it must not list
cases="
demo|g++ libmariadb-dev mariadb-server-core mariadb-client-core python3-cryptography python3-hypercorn openssl|clang-19 libclang-rt-19-dev libbenchmark-dev libgtest-dev libgmock-dev lintian dpkg-dev nlohmann-json3-dev mariadb-server galera-4
build|g++ cmake pkg-config libmariadb-dev libcurl4-openssl-dev zlib1g-dev|mariadb-server-core python3 clang-19 libgtest-dev lintian nlohmann-json3-dev prometheus
package|g++ dpkg-dev file systemd groff-base man-db lintian python3|mariadb-server-core clang-19 libgtest-dev nlohmann-json3-dev prometheus
test|g++ libgtest-dev libgmock-dev nlohmann-json3-dev mariadb-server-core python3-hypercorn dpkg-dev lintian prometheus mariadb-server galera-4 rsync|clang-19 libclang-rt-19-dev libbenchmark-dev
bench|g++ libbenchmark-dev nlohmann-json3-dev mariadb-server-core|clang-19 libgtest-dev lintian
fuzz|g++ clang-19 libclang-rt-19-dev nlohmann-json3-dev libmariadb-dev|mariadb-server-core libgtest-dev lintian
roots|mmdebstrap debian-archive-keyring|g++ libmariadb-dev mariadb-server-core qemu-user
"
while IFS='|' read -r purpose wanted unwanted; do
  [ -n "$purpose" ] || continue
  listed=$("$script" --list "$purpose")
  for package in $wanted; do
    grep -qx -- "$package" <<<"$listed" || fail "$purpose does not list $package"
  done
  for package in $unwanted; do
    if grep -qx -- "$package" <<<"$listed"; then fail "$purpose lists $package"; fi
  done
  # libcurl4 is libcurl4t64 on Debian 13 and Ubuntu 24.04; -dev names are the same.
  if grep -qEx 'libcurl4|libcurl4t64' <<<"$listed"; then fail "$purpose names libcurl's runtime package"; fi
  [ "$(sort <<<"$listed" | uniq -d)" = "" ] || fail "$purpose lists a package twice"
done <<<"$cases"

combined=$("$script" --list build test package)
[ "$(sort -u <<<"$combined")" = "$(sort -u <<<"$("$script" --list test)")" ] ||
  fail "build test package does not list what test lists"

status=0
message=$("$script" nonsense 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "an unknown purpose exits $status, not 2"
[ "$message" = "install-deps: unknown purpose 'nonsense' (build, package, demo, test, bench, fuzz, roots)" ] ||
  fail "an unknown purpose says: $message"

[ "$failures" -eq 0 ] || exit 1
echo "install-deps_test: every purpose lists what it needs and nothing of the others"
