#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need.
# Runs apt-get only when something is missing, so a second run costs nothing.
set -eu

# clang-19 and its libFuzzer build the fuzz targets: Debian's default clang 14
# cannot compile the std::expected of g++ 12's standard library.
packages="
  g++ make cmake pkg-config file
  libmariadb-dev libcurl4-openssl-dev nlohmann-json3-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server-core mariadb-client-core
  python3 python3-cryptography python3-hypercorn nghttp2-server openssl ca-certificates
  systemd dpkg-dev groff-base man-db
  clang-19 libclang-rt-19-dev
"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing:$missing"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
