#!/bin/sh
# Installs the given Debian packages, only when some of them are missing.
# Usage: scripts/install-packages.sh PKG...
set -eu
[ "$#" -gt 0 ] || exit 0
missing=
for p in "$@"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
# Other installers may be running at the same time: wait for apt's locks.
apt_get() {
  for try in 1 2 3 4 5 6 7 8 9 10; do
    $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@" && return 0
    echo "apt-get $1 failed (try $try), retrying" >&2
    sleep 10
  done
  return 1
}
apt_get update -qq >&2
# shellcheck disable=SC2086
apt_get install -y -qq --no-install-recommends $missing >&2
