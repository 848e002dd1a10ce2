#!/bin/sh
# Runs inside a booted container of a release, as root: autopkgtest's null
# runner tests the installed package with the tests of debian/tests, from the
# source package and the binary package in /srv/packages/out.
#
# The null runner cannot undo what a test does to the system, nor does it
# know that it runs in a container of its own, made for this run and removed
# after it: the tests that break the testbed or want a container or a machine
# of their own run here all the same.
set -eu
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8
cd /srv/packages/out
rm -rf autopkgtest
autopkgtest --output-dir=autopkgtest --ignore-restrictions=breaks-testbed,isolation-container,isolation-machine \
  ./dbupdate_*.dsc ./dbupdate_*_"$(dpkg --print-architecture)".deb -- null
