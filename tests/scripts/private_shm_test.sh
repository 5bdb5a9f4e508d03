#!/bin/bash
# A test program that can have no shared-memory namespace of its own runs no
# test: it says why, as a skip ctest counts, and makes nothing in /dev/shm.
# The program runs where it may neither make a mount namespace (no
# CAP_SYS_ADMIN) nor a user namespace (a limit of 0), inside a namespace of
# this check's own whose empty /dev/shm stands for the machine's.
#
#   tests/scripts/private_shm_test.sh PROGRAM
# Exits 77 (a skip) where this check cannot make its own namespace.
set -u
program=$1

# The output comes back on a pipe: a file under TMPDIR may be out of sight
# inside, where TMPDIR may lie on /dev/shm.
# shellcheck disable=SC2016
out=$(unshare --user --map-root-user --mount sh -c '
  mount -t tmpfs none /dev/shm && echo 0 > /proc/sys/user/max_user_namespaces || exit 77
  setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin "$1" 2>&1
  echo "status $?"
  echo "left in /dev/shm: $(ls -A /dev/shm)"' check "$program" 2>/dev/null)
case $? in
  0) ;;
  77) echo "skipped: no namespace for this check: unshare --user --mount or the user namespace limit was refused"; exit 77 ;;
  *) echo "FAIL: could not run the check: $out" >&2; exit 1 ;;
esac
fails=0
fail() { echo "FAIL: $*" >&2; fails=1; }
has() { grep -q "$@" <<<"$out"; }
has -F '[  SKIPPED ] every test: no shared-memory namespace of its own (' || fail "no skip with its reason"
has -F '[ RUN' && fail "a test ran"
has -x 'status 0' || fail "not exit status 0"
has -x 'left in /dev/shm: ' || fail "the program made something in /dev/shm"
[ "$fails" = 0 ] || { echo "$out" >&2; exit 1; }
echo "passed: $(head -n 1 <<<"$out")"
