#!/bin/sh
# Checks that debian/rules refuses to configure a package build without a
# feed URL, or with one whose host is under .invalid, and says why.
#
# usage: packaging/feed_url_test.sh SOURCE_DIR
set -eu
source_dir=$1
failures=0
fail() {
  echo "feed_url_test: $*" >&2
  failures=$((failures + 1))
}
remedy='build with DBUPDATE_FEED_URL=https://<feed API host>/v2/all in the environment'

# DBUPDATE_FEED_URL | what the build says
while IFS='|' read -r url expected; do
  [ -n "$expected" ] || continue
  status=0
  # make's own lines about the failed recipe are left out; make run from a
  # package build inherits that build's make settings, which are not wanted.
  said=$(cd "$source_dir" && DBUPDATE_FEED_URL=$url env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS \
    make --no-print-directory -s -f debian/rules override_dh_auto_configure 2>&1) || status=$?
  said=$(printf '%s\n' "$said" | grep -v '^make\(\[[0-9]*\]\)\{0,1\}: ' || true)
  [ "$status" -ne 0 ] || fail "DBUPDATE_FEED_URL='$url': the build went on"
  [ "$said" = "$expected" ] || fail "DBUPDATE_FEED_URL='$url': the build said: $said"
done <<CASES
|dbupdate: no feed URL: $remedy
https://feed.invalid/v2/all|dbupdate: the feed URL https://feed.invalid/v2/all points nowhere, so no package is made of it: $remedy
https://bob@mirror.invalid:8443/v2/all|dbupdate: the feed URL https://bob@mirror.invalid:8443/v2/all points nowhere, so no package is made of it: $remedy
https://invalid/v2/all|dbupdate: the feed URL https://invalid/v2/all points nowhere, so no package is made of it: $remedy
not a URL|dbupdate: the feed URL not a URL points nowhere, so no package is made of it: $remedy
CASES

[ "$failures" -eq 0 ] || exit 1
echo "feed_url_test: no package build without a feed URL that points somewhere"
