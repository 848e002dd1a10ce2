#!/bin/bash
# Checks that configuring the product alone (tests off, by either switch) asks
# for neither the JSON library nor GoogleTest, and that with the tests on a
# missing JSON library is told: CMake is made to behave as if neither
# package were installed.
#
# usage: configure-without-tests_test.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1
source_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/dbupdate-configure.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "configure-without-tests_test: $*" >&2
  failures=$((failures + 1))
}
without_packages=(-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

for switch in -DBUILD_TESTING=OFF -DDBUPDATE_BUILD_TESTS=OFF; do
  build="$work/build${switch%%=*}"
  if ! "$cmake" -S "$source_dir" -B "$build" "$switch" "${without_packages[@]}" >"$build.log" 2>&1; then
    cat "$build.log" >&2
    fail "configuring with $switch asks for a package the product does not need"
  fi
done

build="$work/with-tests"
if "$cmake" -S "$source_dir" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >"$build.log" 2>&1; then
  fail "configuring with the tests on succeeds without the JSON library"
elif ! grep -q nlohmann_json "$build.log"; then
  cat "$build.log" >&2
  fail "configuring with the tests on fails without naming the JSON library"
fi

[ "$failures" -eq 0 ] || exit 1
echo "configure-without-tests_test: the product configures without the JSON library and GoogleTest"
